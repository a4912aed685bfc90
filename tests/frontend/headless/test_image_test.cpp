// Image kinds, Intel HEX as binutils writes it (z80-unknown-coff-objcopy -O
// ihex) and hand-made records, the place of a flat image, and the writes on a Next.

#include "frontend/headless/test_image.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machines/spectrum_next/machine_interface.hpp"
#include "support/paths.hpp"

namespace frontend::headless {
namespace {

// The conversion to unsigned bytes keeps the bit pattern, so text with bytes above 0x7F, such as
// the UTF-8 cases below, passes through unchanged.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// ":" count, address, type, data and checksum, as upper-case hex pairs.
std::string record(std::uint16_t address, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    // The address goes high byte first. The count is a single byte, so `data` must stay at or
    // below 255 bytes; the longest here is 32.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The checksum is the two's complement of the byte sum, which makes all bytes of a record add
    // up to 0 modulo 256. For address 0x8000 and data AB CD the sum 02+80+00+00+AB+CD is 0x1FA,
    // kept as 0xFA, and the checksum is 06: `:02800000ABCD06`.
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string text = ":";
    for (const std::uint8_t b : bytes) text += fmt::format("{:02X}", b);
    return text;
}

// The end-of-file record: no data, address 0, type 01, and checksum FF because 01 + FF is 0 modulo
// 256. It has no line feed; callers add one where they need it.
const std::string kEnd = ":00000001FF";

// Assembles `source` at origin 0 and writes it as Intel HEX with the extra
// objcopy options.
std::string objcopy_hex(const std::string& source, const std::string& options) {
    // Gives each call a directory of its own, so a test that converts two sources does not
    // overwrite the first.
    static int counter = 0;
    const auto dir = test_support::scratch_dir("ihex-" + std::to_string(counter++));
    test_support::write_text(dir / "prog.s", source + "\n");
    const std::string obj = (dir / "prog.o").string();
    const std::string hex = (dir / "prog.hex").string();
    std::string log;
    // `&&` keeps objcopy from running on an object that was not made, and both commands send
    // stderr to the log, so a failure shows the message of the tool that caused it.
    const int status = test_support::run_command("z80-unknown-coff-as -march=z80n -o " + obj + " " +
                                                     (dir / "prog.s").string() + " 2>&1 && z80-unknown-coff-objcopy -O ihex " +
                                                     options + " " + obj + " " + hex + " 2>&1",
                                                 &log);
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(status, 0) << log;
    const auto bytes = test_support::read_file(hex);
    return {bytes.begin(), bytes.end()};
}

// The extension is what follows the last dot of the last path component: `a.b.hex` is Intel HEX,
// but `dir.hex/prog` has none and `.hex` is a name that merely starts with a dot. Whatever is not
// recognised counts as flat, including extensions with non-ASCII characters or bytes that are not
// valid UTF-8, which must not make the lookup fail.
TEST(ImageKind, ComesFromTheExtensionInAnyCase) {
    struct Case {
        const char* path;
        ImageKind kind;
    } cases[] = {
        {"prog.hex", ImageKind::IntelHex},  {"dir/prog.HEX", ImageKind::IntelHex}, {"prog.ihx", ImageKind::IntelHex},
        {"prog.bin", ImageKind::Flat},      {"prog", ImageKind::Flat},             {".hex", ImageKind::Flat},
        {"a.b.hex", ImageKind::IntelHex},   {"hex.bin", ImageKind::Flat},          {"prog.hexx", ImageKind::Flat},
        {"game.NEX", ImageKind::Snapshot},  {"s.sna", ImageKind::Snapshot},        {"s.snx", ImageKind::Snapshot},
        {"s.Z80", ImageKind::Snapshot},     {"m.fxi", ImageKind::Fxi},             {"dir.hex/prog", ImageKind::Flat},
        {"prog.", ImageKind::Flat},         {"prog.h\xC3\xA9x", ImageKind::Flat},  {"prog.\xFF\xFE\xFD", ImageKind::Flat},
    };
    for (const Case& c : cases) EXPECT_EQ(image_kind(c.path), c.kind) << c.path;
}

// The six bytes fit in one data record: 3E 01 is `ld a,1`, 76 is `halt`, then the three data
// bytes. The end-of-file record ends the parse and is not returned, hence a size of 1.
TEST(IntelHex, ReadsWhatObjcopyWrites) {
    const std::string hex = objcopy_hex(" .org 0\n ld a,1\n halt\n .db 1,2,3", "");
    auto records = parse_intel_hex(bytes_of(hex));
    ASSERT_TRUE(records.ok()) << records.error().to_string();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0], (HexRecord{0x0000, {0x3E, 0x01, 0x76, 0x01, 0x02, 0x03}}));
}

TEST(IntelHex, RejectsObjcopysStartAndSegmentRecords) {
    // --change-addresses adds a start address (type 03); data past 0xFFFF
    // needs an extended segment address (type 02).
    const std::string start = objcopy_hex(" .org 0\n ld a,1", "--change-addresses 0x8000");
    const std::string segment = objcopy_hex(" .org 0\n .fill 32,1,0xAA", "--change-addresses 0xFFF0");
    auto with_start = parse_intel_hex(bytes_of(start));
    ASSERT_FALSE(with_start.ok());
    EXPECT_EQ(with_start.error().to_string(), "line 2: record type 03 is not data or end of file");
    auto with_segment = parse_intel_hex(bytes_of(segment));
    ASSERT_FALSE(with_segment.ok());
    EXPECT_EQ(with_segment.error().to_string(), "line 2: record type 02 is not data or end of file");
}

// Each case must parse and give exactly the listed records. The parser does not sort, merge or
// drop anything: a record without data is returned with empty contents, and one that runs past
// 0xFFFF keeps its 32 bytes, leaving the wrap to whoever writes it. Input after the end-of-file
// record is not examined, so even `rubbish` there does no harm. C2 A0 and E3 80 80 are the
// no-break and the ideographic space.
TEST(IntelHex, AcceptsTheLooseFormsOfARecord) {
    const std::string data = record(0x8000, 0x00, {0xAB, 0xCD});
    std::string lower = data;
    // The text is a colon and hex digits, all ASCII, so tolower gets no negative char; the colon
    // stays as it is.
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    struct Case {
        const char* what;
        std::string text;
        std::vector<HexRecord> records;
    } cases[] = {
        {"count-0 record writes nothing", ":0080000080\n" + kEnd, {{0x8000, {}}}},
        {"trailing spaces, tabs and CR", data + "  \t\r\n" + kEnd + "\r\n", {{0x8000, {0xAB, 0xCD}}}},
        {"leading spaces", "   " + data + "\n", {{0x8000, {0xAB, 0xCD}}}},
        {"Unicode white space around", "\xC2\xA0" + data + "\xE3\x80\x80\n", {{0x8000, {0xAB, 0xCD}}}},
        {"lower-case digits", lower + "\n", {{0x8000, {0xAB, 0xCD}}}},
        {"no end-of-file record", data, {{0x8000, {0xAB, 0xCD}}}},
        {"empty text", "", {}},
        {"records after the end are ignored", data + "\n" + kEnd + "\n" + record(0x9000, 0, {1}) + "\n:zz\nrubbish",
         {{0x8000, {0xAB, 0xCD}}}},
        {"a record running past 0xFFFF stays one record", record(0xFFF0, 0x00, std::vector<std::uint8_t>(32, 0x5A)),
         {{0xFFF0, std::vector<std::uint8_t>(32, 0x5A)}}},
        {"records in file order", record(0x9000, 0, {1}) + "\n" + record(0x8000, 0, {2}) + "\n" + kEnd,
         {{0x9000, {1}}, {0x8000, {2}}}},
    };
    for (const Case& c : cases) {
        auto records = parse_intel_hex(bytes_of(c.text));
        ASSERT_TRUE(records.ok()) << c.what << ": " << records.error().to_string();
        EXPECT_EQ(*records, c.records) << c.what;
    }
}

// Several inputs have more than one fault, which fixes the order of the checks. The whole text
// must be UTF-8 before lines are counted, so that error names no line. Then come the colon, the
// digits, the length and the checksum: `:00zz` is too short as well, but is reported as not
// hexadecimal. Digits are read in pairs, so a single character left at the end is a length fault
// even when it is an `x`.
TEST(IntelHex, NamesTheLineAndTheFirstFaultInCheckOrder) {
    const std::string data = record(0x8000, 0x00, {0xAB, 0xCD});
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"not UTF-8", data + "\n\xFF", "not a text file"},
        {"blank lines are counted", data + "\n\n   \n\r\nx" + data, "line 5: no `:`"},
        {"colon alone", ":", "line 1: record length does not match its count"},
        {"one character", ":0", "line 1: record length does not match its count"},
        {"bad digit in a short record", ":00zz", "line 1: not hexadecimal"},
        {"bad digit", ":02800000ABCG", "line 1: not hexadecimal"},
        {"non-ASCII character in a pair", ":02800000AB\xC3\xA9" "00", "line 1: not hexadecimal"},
        {"dangling character", data + "0", "line 1: record length does not match its count"},
        {"dangling non-digit", data + "x", "line 1: record length does not match its count"},
        {"shorter than 11", ":00800000", "line 1: record length does not match its count"},
        {"count larger than the data", ":03800000ABCDA3", "line 1: record length does not match its count"},
        {"count smaller than the data", ":01800000ABCDA3", "line 1: record length does not match its count"},
        {"checksum", ":02800000ABCD00", "line 1: checksum mismatch"},
        {"extended linear address", record(0, 0x04, {0, 1}), "line 1: record type 04 is not data or end of file"},
        {"type in upper-case hex", record(0, 0xAB, {}), "line 1: record type AB is not data or end of file"},
        {"space inside", ":02800000 ABCD", "line 1: not hexadecimal"},
    };
    for (const Case& c : cases) {
        auto records = parse_intel_hex(bytes_of(c.text));
        ASSERT_FALSE(records.ok()) << c.what;
        EXPECT_EQ(records.error().to_string(), c.error) << c.what;
    }
}

// The rule is origin + size <= 0x10000, so the last byte may lie at 0xFFFF. 0x8000 + 32768 is
// exactly 0x10000 and fits; from 0x8001 the same image ends one byte too far. An image that fits
// gets its origin back unchanged.
TEST(FlatImage, MustHaveAnOriginAndEndAtOrBelow0xFFFF) {
    EXPECT_EQ(*flat_image_origin("prog.bin", 32768, 0x8000), 0x8000);
    // An empty image fits even at the last address, and the next lines test the limit with one
    // byte at the top and with all 65536 bytes from 0.
    EXPECT_EQ(*flat_image_origin("prog.bin", 0, 0xFFFF), 0xFFFF);
    EXPECT_EQ(*flat_image_origin("prog.bin", 1, 0xFFFF), 0xFFFF);
    EXPECT_EQ(*flat_image_origin("prog.bin", 65536, 0), 0);

    auto past_end = flat_image_origin("dir/prog.bin", 32768, 0x8001);
    ASSERT_FALSE(past_end.ok());
    EXPECT_EQ(past_end.error().to_string(), "dir/prog.bin is 32768 bytes and does not fit at 0x8001");
    // One byte more than the address space is refused even at origin 0. The message gives the
    // origin as four hex digits.
    auto too_long = flat_image_origin("prog", 65537, 0);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().to_string(), "prog is 65537 bytes and does not fit at 0x0000");
    auto no_origin = flat_image_origin("prog.bin", 10, std::nullopt);
    ASSERT_FALSE(no_origin.ok());
    EXPECT_EQ(no_origin.error().to_string(),
              "prog.bin is a flat image with no load address: give it with --image-org");
}

// Records what the loader asks of the machine, in order.
struct FakeMachine {
    // One line of text for each call. Because the order is kept, a test can tell that the slots
    // were set before the first write.
    std::vector<std::string> calls;
    // When set, both loaders still record the call and then fail with this text. set_mmu_slot and
    // write_memory cannot fail.
    std::optional<std::string> loader_error;

    void set_mmu_slot(std::uint8_t slot, std::uint8_t page) { calls.push_back(fmt::format("slot {} page {}", slot, page)); }
    void write_memory(std::uint16_t address, std::span<const std::uint8_t> bytes) {
        // Keeps the address and length but not the data; the tests on a real SpectrumNextMachine
        // further down check the contents.
        calls.push_back(fmt::format("write {:04X} {}", address, bytes.size()));
    }
    common::Result<void> load_snapshot(std::string_view extension, std::span<const std::uint8_t> bytes) {
        calls.push_back(fmt::format("snapshot {} {}", extension, bytes.size()));
        if (loader_error) return common::Error(*loader_error);
        return {};
    }
    common::Result<void> load_fxi(std::span<const std::uint8_t> bytes, bool default_mapping) {
        calls.push_back(fmt::format("fxi {} {}", bytes.size(), default_mapping));
        if (loader_error) return common::Error(*loader_error);
        return {};
    }
};

// The same pages as the default slots of kDefinitions in the test file run tests. The index is the
// slot number.
constexpr std::array<std::uint8_t, 8> kPages = {255, 255, 10, 11, 4, 5, 0, 1};

// Puts the eight slot calls, in slot order, in front of the expected writes. The order is part of
// the check: writes go through the mapping, so with the slots set afterwards the bytes would land
// in other pages.
std::vector<std::string> with_pages(std::vector<std::string> writes) {
    std::vector<std::string> calls;
    for (std::size_t slot = 0; slot < 8; ++slot) calls.push_back(fmt::format("slot {} page {}", slot, kPages[slot]));
    calls.insert(calls.end(), writes.begin(), writes.end());
    return calls;
}

// Hex and flat images get the test's pages and then their writes. A snapshot or FXI file goes
// whole to its loader with no slot call. The snapshot loader gets the extension in lower case
// without its dot, `nex` for `prog.NEX`, and the origin given with it has no effect. Hex records
// carry their own addresses, so they need no origin, and the record at FFF0 arrives as one write
// of 32 bytes.
TEST(LoadTestImage, PicksTheLoaderByKindAndAppliesPagesOnlyToHexAndFlat) {
    const std::string hex = record(0x9000, 0, {1, 2, 3}) + "\n" + record(0xFFF0, 0, std::vector<std::uint8_t>(32, 0)) + "\n" + kEnd;
    const std::vector<std::uint8_t> flat(32768, 0xAA);
    struct Case {
        const char* path;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint16_t> origin;
        std::vector<std::string> calls;
    } cases[] = {
        {"prog.hex", bytes_of(hex), std::nullopt, with_pages({"write 9000 3", "write FFF0 32"})},
        {"prog.bin", flat, 0x8000, with_pages({"write 8000 32768"})},
        {"prog.NEX", {1, 2}, 0x8000, {"snapshot nex 2"}},
        {"prog.ihx", bytes_of(hex), std::nullopt, with_pages({"write 9000 3", "write FFF0 32"})},
        {"prog.fxi", {1, 2}, std::nullopt, {"fxi 2 true"}},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so that its call list starts empty.
        FakeMachine machine;
        auto loaded = load_test_image(machine, c.path, c.bytes, c.origin, kPages);
        ASSERT_TRUE(loaded.ok()) << c.path << ": " << loaded.error().to_string();
        EXPECT_EQ(machine.calls, c.calls) << c.path;
    }
}

// The first case has a valid record ahead of the bad line: the text has to be parsed to the end
// before the first record is written, or memory would be left half loaded. Errors from the parser
// and the loaders get the image path in front; those about a flat image's place already contain
// it.
TEST(LoadTestImage, FailsBeforeWritingAnything) {
    struct Case {
        const char* path;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint16_t> origin;
        std::optional<std::string> loader_error;
        std::string error;
    } cases[] = {
        {"dir/prog.hex", bytes_of(":0080000080\nrubbish"), std::nullopt, std::nullopt, "dir/prog.hex: line 2: no `:`"},
        {"prog.bin", std::vector<std::uint8_t>(32768), 0x8001, std::nullopt,
         "prog.bin is 32768 bytes and does not fit at 0x8001"},
        {"prog.bin", {1}, std::nullopt, std::nullopt,
         "prog.bin is a flat image with no load address: give it with --image-org"},
        {"m.FXI", {1}, std::nullopt, "not an FXI file", "m.FXI: not an FXI file"},
        {"g.nex", {}, std::nullopt, "truncated", "g.nex: truncated"},
        {"dir/s.z80", {1}, std::nullopt, "Z80 file too short", "dir/s.z80: Z80 file too short"},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.loader_error = c.loader_error;
        auto loaded = load_test_image(machine, c.path, c.bytes, c.origin, kPages);
        ASSERT_FALSE(loaded.ok()) << c.path;
        EXPECT_EQ(loaded.error().to_string(), c.error) << c.path;
        // rfind with position 0 matches only at the start of the string, so this looks for calls
        // that begin with `write`. Slot and loader calls are allowed, as a failing loader is
        // recorded too.
        for (const std::string& call : machine.calls) EXPECT_EQ(call.rfind("write", 0), std::string::npos) << c.path;
    }
}

}  // namespace
}  // namespace frontend::headless

namespace frontend::headless {
namespace {

using machines::spectrum_next::SpectrumNext;
using machines::spectrum_next::SpectrumNextMachine;

// Reads a RAM page by its number and not through the slots, so it shows where the bytes really
// went whatever is mapped. The page must exist, since the result is dereferenced unchecked, and
// offset + count must stay within the 8192 bytes of a page.
std::vector<std::uint8_t> page_bytes(const SpectrumNextMachine& machine, std::uint8_t page, std::uint16_t offset,
                                     std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(*machine.read_ram_page(page, static_cast<std::uint16_t>(offset + i)));
    return bytes;
}

// A record at 0xFFF0 of 32 bytes: 16 through slot 7, 16 through slot 0
// (dropped when slot 0 shows ROM).
TEST(LoadTestImageOnTheNext, WritesWrapThroughSlotsSevenAndZeroIntoRamOnly) {
    // Values 1 to 32 are all different and none is 0, so a swapped half or a write that never
    // happened cannot pass for the right one.
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    const std::string hex = record(0xFFF0, 0, data) + "\n" + kEnd + "\n";
    const std::vector<std::uint8_t> first(data.begin(), data.begin() + 16);
    const std::vector<std::uint8_t> second(data.begin() + 16, data.end());
    const std::vector<std::uint8_t> zeros(16, 0);
    // With 0x20 in slot 0 the second half must arrive at the start of that page. With 0xFF the
    // slot shows ROM, and page 0x20, now mapped nowhere, must still hold zeros.
    struct Case {
        std::uint8_t slot0;
        std::vector<std::uint8_t> in_slot0_page;
    } cases[] = {{0x20, second}, {0xFF, zeros}};
    for (const Case& c : cases) {
        SpectrumNextMachine machine(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
        const std::array<std::uint8_t, 8> pages = {c.slot0, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x30};
        auto loaded = load_test_image(machine, "prog.hex", bytes_of(hex), std::nullopt, pages);
        ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
        // Slot 7 starts at 0xE000, so address 0xFFF0 is offset 0x1FF0 of its page, 16 bytes before
        // the end.
        EXPECT_EQ(page_bytes(machine, 0x30, 0x1FF0, 16), first);
        EXPECT_EQ(page_bytes(machine, 0x20, 0, 16), c.slot0 == 0x20 ? second : zeros);
        // Next registers 0x50 to 0x57 hold the pages of slots 0 to 7; the first and last show that
        // the test's mapping is still in place after the load.
        EXPECT_EQ(machine.next().nextregs[0x50], c.slot0);
        EXPECT_EQ(machine.next().nextregs[0x57], 0x30);
        // RAM page 0 begins at 0x40000 in the physical memory, so the scan covers everything below
        // it. This is where a write through the ROM in slot 0 would show.
        const auto& physical = machine.next().memory.ram;
        EXPECT_TRUE(std::all_of(physical.begin(), physical.begin() + 0x40000, [](std::uint8_t b) { return b == 0; }))
            << "nothing below RAM page 0 (ROMs, DivMMC, multiface) was written";
    }
}

TEST(LoadTestImageOnTheNext, FlatImageFillsTheTopHalfThroughTheTestsPages) {
    std::vector<std::uint8_t> image(32768);
    // Numbers the 8 KiB blocks: bytes 0 to 8191 are 1, the next 8192 are 2, and so on up to 4.
    // Each block should fill one slot from 4 to 7, which are pages 0x40 to 0x43.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 8192 + 1);
    SpectrumNextMachine machine(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    const std::array<std::uint8_t, 8> pages = {0xFF, 0xFF, 0x0A, 0x0B, 0x40, 0x41, 0x42, 0x43};
    ASSERT_TRUE(load_test_image(machine, "prog.bin", image, 0x8000, pages).ok());
    // Looks at the first and last byte of each page, where a block shifted by even one byte would
    // show its neighbour's number.
    for (std::uint8_t k = 0; k < 4; ++k) {
        EXPECT_EQ(page_bytes(machine, static_cast<std::uint8_t>(0x40 + k), 0, 1), std::vector<std::uint8_t>{static_cast<std::uint8_t>(k + 1)});
        EXPECT_EQ(page_bytes(machine, static_cast<std::uint8_t>(0x40 + k), 0x1FFF, 1), std::vector<std::uint8_t>{static_cast<std::uint8_t>(k + 1)});
    }
}

}  // namespace
}  // namespace frontend::headless
