// Savestates of the classic models: payload layout, save -> load -> save in
// mid-activity, the zstd command line as a witness of the compressed form,
// and damaged payloads refused with the machine untouched.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "support/paths.hpp"
#include "z80/cpu_state.hpp"

namespace machines {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes of the file before the payload. The tests read byte 16 as the model's marker and byte 17
// as the compression flag, 0 for raw and 1 for zstd; every payload offset has this added to it.
constexpr std::size_t kHeader = 18;
// Address of `loop` in the ROM below: `di` takes 1 byte, each of the two 16-bit loads 3 and `xor
// a` 1, so 1 + 3 + 3 + 1 = 8. An instruction added before the label moves it, and the breakpoint
// test would then watch the wrong address.
constexpr std::uint16_t kLoop = 0x0008;

// Writes a changing border and attributes forever.
const Bytes& rom() {
    // Assembled once and shared. The byte at 0x3fff stretches the image to a full 16384 bytes.
    // `and 7` keeps A a legal border colour, and `inc l` wraps inside 0x5800 to 0x58FF, so the
    // loop writes nothing but attributes. Interrupts stay off, so execution never leaves the loop.
    static const Bytes image = test_support::assemble(R"(
        org 0
        di
        ld sp,0x7f00
        ld hl,0x5800
        xor a
loop:   inc a
        and 7
        out (0xfe),a
        ld (hl),a
        inc l
        jr loop
        org 0x3fff
        db 0
    )");
    return image;
}

std::filesystem::path tape_file() {
    // A static initialised by a lambda: the file is written on the first call and later calls
    // return the same path, so all machines of one run name the same tape in their states.
    static const std::filesystem::path path = [] {
        Bytes tap;
        // Two TAP blocks, flag 0x00 as on a header and 0xFF as on data.
        for (const std::uint8_t flag : {0x00, 0xFF}) {
            const Bytes body(40, static_cast<std::uint8_t>(flag ^ 0x5A));
            // The length word of a TAP block counts the flag and the checksum but not itself: 40 +
            // 2 = 42, stored low byte first as 2A 00.
            const auto length = static_cast<std::uint16_t>(body.size() + 2);
            tap.insert(tap.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), flag});
            tap.insert(tap.end(), body.begin(), body.end());
            tap.push_back(flag);  // checksum as stored; not checked here
        }
        const auto file = test_support::scratch_dir("classic_state_tape") / "game.tap";
        test_support::write_file(file, tap);
        return file;
    }();
    return path;
}

spectrum::DiskImage disk() {
    // Two tracks of nine sectors. Size code 2 stands for 128 << 2 = 512 bytes, which must match
    // the data given. Each sector is filled with its own value, track 1 sector 9 with 0x19, so no
    // two hold the same bytes.
    std::vector<spectrum::Track> tracks(2);
    for (std::uint8_t c = 0; c < 2; ++c) {
        for (std::uint8_t r = 1; r <= 9; ++r) {
            tracks[c].sectors.push_back({c, 0, r, 2, 0, 0, Bytes(512, static_cast<std::uint8_t>(c * 16 + r))});
        }
    }
    return spectrum::DiskImage(std::move(tracks), 1, true);
}

// Plus2A and Plus3 are the same class built with a different flag, so code that needs to tell them
// apart must ask the bus at run time.
enum class Model { S16K, S48K, S128K, Plus2A, Plus3 };

// Calls f(make) with a factory of fresh machines of the model's class.
template <class F>
void with_model(Model model, F&& f) {
    // Each case passes a factory of another type, so `f` has to be a generic lambda, instantiated
    // once per class, and must return void. A failed ASSERT inside such a lambda leaves only that
    // call; a loop around with_model goes on with its next row.
    const std::array<RomImage, 4> roms{rom(), rom(), rom(), rom()};
    switch (model) {
        case Model::S16K: return f([] { return std::make_unique<Spectrum16K>(rom()); });
        case Model::S48K: return f([] { return std::make_unique<Spectrum48K>(rom()); });
        case Model::S128K: return f([] { return std::make_unique<Spectrum128K>(rom(), rom()); });
        case Model::Plus2A: return f([roms] { return std::make_unique<SpectrumPlus2A>(roms, false); });
        case Model::Plus3: return f([roms] { return std::make_unique<SpectrumPlus2A>(roms, true); });
    }
}

// Tape playing, AY sounding, paging changed, joystick set, a disk in the +3's
// drive with a command half sent; stopped mid-frame.
template <class M>
void make_busy(M& m) {
    m.set_kempston_enabled(true);
    m.set_joystick_interface(3);
    m.set_joystick1({false, false, true, false, true, false, true, false});
    // ASSERT_TRUE needs a function returning void, and on failure it leaves make_busy alone: the
    // caller carries on with a machine that is only partly set up.
    ASSERT_TRUE(m.insert_tape(tape_file()));
    m.set_tape_mode(1);
    m.set_tape_playing(true);
    auto& bus = m.bus();
    // The `requires` tests are settled at compile time for each machine class, so one function
    // serves buses with and without ULAplus, AY, paging or a disk controller.
    if constexpr (requires { bus.ulaplus; }) {
        bus.ulaplus.palette[5] = 0x5A;
        bus.ulaplus.index = 5;
    }
    if constexpr (requires { bus.ay; }) {
        // Register 0 and 1 give channel A a tone period of 0x140, 0x3E in the mixer enables that
        // tone alone, and 8 sets its volume to 15. Registers 11 and 13 start the envelope, so its
        // step and volume are live state too. Each write needs its register selected first, which
        // leaves 13 selected.
        for (const auto& [reg, value] : {std::pair{0, 0x40}, {1, 1}, {7, 0x3E}, {8, 15}, {11, 0x20}, {13, 0x0E}}) {
            bus.ay.select_register(static_cast<std::uint8_t>(reg));
            bus.ay.write_register(static_cast<std::uint8_t>(value));
        }
    }
    // 0x13 pages RAM bank 3 at 0xC000 and selects the other ROM, with the lock bit clear. The
    // program survives the ROM change because every ROM slot holds the same image.
    if constexpr (requires { bus.memory.port_7ffd(); }) bus.memory.write_7ffd(0x13);
    if constexpr (requires { bus.fdc; }) {
        // Bit 2 is the high ROM select bit and bit 0, special paging, stays clear, so the ROM loop
        // remains mapped at address 0.
        bus.memory.write_1ffd(0x04);
        if (bus.is_plus3) {
            bus.fdc.write_motor(0x08);
            bus.fdc.insert_disk(disk());
            // The two missing bytes leave the controller in its command phase with one byte of
            // three received. The damaged-payload row with a command count of 4 relies on this
            // length of 3.
            bus.fdc.write_data(0x0F);  // SEEK, first of three bytes
        }
    }
    for (int i = 0; i < 3; ++i) m.run_frame();
    // A pass of the loop is six instructions and 45 T-states, so 777 instructions take roughly
    // 5,800 T-states, far short of a frame (69,888 on the 48K). The machine therefore stops with a
    // frame open.
    for (int i = 0; i < 777; ++i) m.step_instruction();
}

// Saves uncompressed, so that states can be compared byte by byte and patched at known offsets. A
// failed save is recorded as a test failure and yields an empty vector, which keeps the caller
// from reading a missing result.
Bytes saved(Machine& m) {
    auto bytes = m.save_state(false);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes ? *bytes : Bytes{};
}

TEST(ClassicSavestate, PayloadLayoutOfFreshMachines) {
    // Sizes in bytes of the encoded elements. A sequence is preceded by its 8-byte count, so an
    // empty tape queue still takes 8.
    constexpr std::size_t cpu = 102, ula = 12, counters = 27, ulaplus = 66, ay = 74, empty_queue = 8;
    // Eight buttons of a byte each, the Kempston flag, and the interface as a 4-byte index.
    constexpr std::size_t joystick = 8 + 1 + 4, frame_tstate = 4;
    // In the order of kTapeFields: player, name, path, mode, playing flag and the two 8-byte
    // T-state counts. Name and path take one byte each because a fresh deck has neither, and an
    // absent option is just its tag.
    constexpr std::size_t tape = 51 + 1 + 1 + 4 + 1 + 8 + 8;
    constexpr std::size_t empty_fdc = 4 + 9 + 2 + 7 + 2 + 2 + 1 + 1 + 8 + 8 + 1 + 12 + 1 + 3;
    // ROM and RAM with their counts, then three paging bytes. The 128K has the same 65536-byte ROM
    // block as the +2A although it is built from two images.
    constexpr std::size_t banked = (8 + 65536) + (8 + 131072) + 3;
    // The sums hold for fresh machines only, since a tape name or an inserted disk makes the
    // payload longer. For the 16K: 102 + 2 * 16392 + 12 + 27 + 8 + 13 + 4 = 32950.
    const struct {
        Model model;
        std::uint8_t marker;
        std::size_t payload;
    } rows[] = {
        {Model::S16K, 1, cpu + 2 * (8 + 16384) + ula + counters + empty_queue + joystick + frame_tstate},
        {Model::S48K, 2,
         cpu + (8 + 16384) + (8 + 49152) + ula + counters + ulaplus + empty_queue + joystick + frame_tstate + tape},
        {Model::S128K, 3, cpu + banked + ula + counters + ulaplus + ay + empty_queue + joystick + frame_tstate + tape},
        {Model::Plus2A, 4,
         cpu + banked + ula + counters + ay + empty_queue + joystick + empty_fdc + frame_tstate + 1 + tape + 1},
        {Model::Plus3, 5,
         cpu + banked + ula + counters + ay + empty_queue + joystick + empty_fdc + frame_tstate + 1 + tape + 1},
    };
    for (const auto& row : rows) {
        with_model(row.model, [&](auto make) {
            auto m = make();
            const Bytes file = saved(*m);
            ASSERT_GT(file.size(), kHeader);
            EXPECT_EQ(file[16], row.marker) << m->name();
            EXPECT_EQ(file[17], 0) << m->name() << ": raw";
            EXPECT_EQ(file.size() - kHeader, row.payload) << m->name();
            // The ROM block's count follows the processor element.
            std::uint64_t rom_count = 0;
            // The count is little-endian, so it is gathered from the highest byte down: 00 40
            // followed by six zeros gives 0x4000 = 16384.
            for (int i = 7; i >= 0; --i) rom_count = rom_count << 8 | file[kHeader + cpu + static_cast<std::size_t>(i)];
            EXPECT_EQ(rom_count, m->bus().memory.rom.size()) << m->name();
        });
    }
}

TEST(ClassicSavestate, SaveLoadSaveIsIdenticalInMidActivity) {
    for (const Model model : {Model::S16K, Model::S48K, Model::S128K, Model::Plus2A, Model::Plus3}) {
        with_model(model, [&](auto make) {
            auto original = make();
            make_busy(*original);
            const Bytes first = saved(*original);

            // Restoring into a fresh machine means that anything the payload lacks stays at its
            // power-on value, and shows up in the comparisons below if it matters.
            auto restored = make();
            ASSERT_TRUE(restored->load_state(first)) << restored->name();
            EXPECT_EQ(saved(*restored), first) << restored->name();
            EXPECT_EQ(restored->frame_count(), original->frame_count());
            // The border changes recorded earlier in the open frame are not carried over: a load
            // leaves one entry, at T-state 0, with the border colour then in force. The picture of
            // the frame being finished can differ for that reason.
            ASSERT_EQ(restored->border_changes().size(), 1u);
            EXPECT_EQ(restored->border_changes()[0], (BorderChange{0, original->bus().ula.border}));

            // Both run on alike; from the second frame on the pictures agree too.
            for (int i = 0; i < 2; ++i) {
                // The first call finishes the open frame, the second runs a whole one, and only
                // the second picture is compared.
                original->run_frame();
                restored->run_frame();
            }
            EXPECT_EQ(saved(*restored), saved(*original)) << restored->name();
            EXPECT_TRUE(std::equal(restored->framebuffer().begin(), restored->framebuffer().end(),
                                   original->framebuffer().begin(), original->framebuffer().end()))
                << restored->name();

            // Breakpoints set before a load still apply after it.
            auto watched = make();
            // The breakpoint is set before the load on purpose. The program passes kLoop every 45
            // T-states or so, so one run_frame is enough to reach it.
            watched->set_breakpoints_active(true);
            watched->add_breakpoint({debugger::BreakKind::Execute, 0, kLoop, 0});
            ASSERT_TRUE(watched->load_state(first));
            watched->run_frame();
            EXPECT_TRUE(watched->take_break_hit().has_value()) << watched->name();

            // Loading into the machine that saved puts it back at the saved instant.
            ASSERT_TRUE(original->load_state(first));
            EXPECT_EQ(saved(*original), first) << original->name();
        });
    }
}

TEST(ClassicSavestate, CompressedPayloadIsTheRawPayloadForTheZstdTool) {
    for (const Model model : {Model::S48K, Model::Plus3}) {
        with_model(model, [&](auto make) {
            auto m = make();
            make_busy(*m);
            const Bytes raw = saved(*m);
            auto packed = m->save_state(true);
            ASSERT_TRUE(packed);
            EXPECT_EQ((*packed)[17], 1);
            // Repeated ROM images and largely untouched RAM compress well, so a packed file over a
            // quarter of the raw size suggests the payload was not compressed.
            EXPECT_LT(packed->size(), raw.size() / 4);

            const auto dir = test_support::scratch_dir("classic_state_zstd");
            // Only the payload is compressed, so the header is cut off to leave a stream the tool
            // accepts.
            test_support::write_file(dir / "payload.zst", Bytes(packed->begin() + kHeader, packed->end()));
            // Needs `zstd` on the search path. `-f` lets a second model overwrite an output file
            // left by the first.
            ASSERT_EQ(test_support::run_command("zstd -q -d -f " + (dir / "payload.zst").string() + " -o " +
                                                (dir / "payload").string()),
                      0);
            EXPECT_EQ(test_support::read_file(dir / "payload"), Bytes(raw.begin() + kHeader, raw.end()));

            auto restored = make();
            ASSERT_TRUE(restored->load_state(*packed));
            EXPECT_EQ(saved(*restored), raw);
        });
    }
}

// File offsets of the payload's elements, by the names of the records' fields.
template <class M>
std::map<std::string, std::size_t> element_offsets(M& m, const std::vector<std::string>& names) {
    // Encodes the machine's state a second time, in the order of a savestate, and notes the
    // payload's length before each field. The offsets thus follow the real sizes, which vary with
    // the tape's name and path.
    Bytes payload;
    StateEncoder out(payload);
    std::vector<std::size_t> starts{0};
    // The processor comes first and is not written through `mark`, which is why `starts` already
    // holds 0 for it.
    m.cpu().serialize(out.writer(), m.bus().int_line, m.bus().clock);
    const auto mark = [&](const auto& field) {
        starts.push_back(payload.size());
        out.put(field);
    };
    // The comma fold visits the tuple's fields strictly left to right, so `starts` ends up in file
    // order.
    std::apply([&](const auto&... field) { (mark(field), ...); }, m.bus().saved_fields(m.bus()));
    // The names for the 16K include no tape fields, so tape_mode() has to test false there and
    // true on the other models.
    if (m.tape_mode()) std::apply([&](const auto&... field) { (mark(field), ...); }, TapeDeck::saved_fields(m.tape()));
    if constexpr (requires { m.bus().is_plus3; }) mark(m.bus().is_plus3);
    // Catches a field added or removed without its name. Two swapped fields keep the count equal
    // and would go unnoticed here, with rows then damaging the wrong element.
    EXPECT_EQ(starts.size(), names.size()) << m.name();
    std::map<std::string, std::size_t> offsets;
    // Turned into an offset in the file: on the 48K "memory" follows the 102 processor bytes, at
    // 18 + 102 = 120.
    for (std::size_t i = 0; i < names.size() && i < starts.size(); ++i) offsets[names[i]] = kHeader + starts[i];
    return offsets;
}

const std::vector<std::string> kTapeFields{"tape_player", "tape_name",       "tape_path",         "tape_mode",
                                          "tape_playing", "elapsed_tstates", "tape_start_tstates"};

std::vector<std::string> element_names(Model model) {
    // The names must stand in the order in which the bus saves its fields, because element_offsets
    // pairs them by position alone.
    std::vector<std::string> names;
    switch (model) {
        case Model::S16K:
            return {"cpu",      "memory",           "ula",                "counters",    "tape_queue",
                    "joystick", "kempston_enabled", "joystick_interface", "frame_tstate"};
        case Model::S48K:
            names = {"cpu",        "memory",   "ula",          "counters",           "ulaplus",
                     "tape_queue", "joystick", "kempston_enabled", "joystick_interface", "frame_tstate"};
            break;
        case Model::S128K:
            names = {"cpu",        "memory",   "ula",          "counters",           "ulaplus",     "ay",
                     "tape_queue", "joystick", "kempston_enabled", "joystick_interface", "frame_tstate"};
            break;
        case Model::Plus2A:
        case Model::Plus3:
            names = {"cpu",      "memory",           "ula",                "counters", "ay",           "tape_queue",
                     "joystick", "kempston_enabled", "joystick_interface", "fdc",      "frame_tstate", "last_data_bus"};
            break;
    }
    // The 16K has returned already. For the rest the tape follows the bus, and the +3 flag closes
    // the payload.
    names.insert(names.end(), kTapeFields.begin(), kTapeFields.end());
    if (model == Model::Plus2A || model == Model::Plus3) names.push_back("is_plus3");
    return names;
}

// Little-endian bytes of `value`: le(455, 2) gives C7 01. `width` may be at most 8, since a wider
// one would shift a 64-bit value by 64 or more.
Bytes le(std::uint64_t value, std::size_t width) {
    Bytes out(width);
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

TEST(ClassicSavestate, DamagedPayloadsAreRefusedAndTheMachineIsUnchanged) {
    // Offset of the paging bytes behind ROM and RAM: the lock flag is at +1 and the 0x1FFD value
    // at +2.
    constexpr std::size_t kBanked = 8 + 65536 + 8 + 131072;
    const std::string bool2 = "invalid value 2 for a boolean (expected 0 or 1)";
    const auto variant = [](int index, int count) {
        return "invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
               std::to_string(count);
    };
    // Offsets count from the element's start, so 8 + 16384 in a 48K memory skips the ROM block and
    // lands on the RAM's count. Cutting 100 bytes into that RAM leaves 49152 - 100 = 49052
    // missing. Offset 9 in the tape name skips the option tag and the 8-byte length to reach the
    // first character.
    const struct {
        const char* what;
        Model model;
        std::string element;
        std::size_t offset;  // within the element
        Bytes bytes;         // written there; empty: the file ends there
        std::string error;
    } rows[] = {
        {"48K RAM block one short", Model::S48K, "memory", 8 + 16384, le(49151, 8),
         "expected 49152 elements, got 49151"},
        {"16K RAM block one short", Model::S16K, "memory", 8 + 16384, le(16383, 8),
         "expected 16384 elements, got 16383"},
        {"128K ROM block one short", Model::S128K, "memory", 0, le(65535, 8), "expected 65536 elements, got 65535"},
        {"+3 RAM block one long", Model::Plus3, "memory", 8 + 65536, le(131073, 8),
         "expected 131072 elements, got 131073"},
        {"payload ends inside the RAM", Model::S48K, "memory", 8 + 16384 + 8 + 100, {},
         "unexpected end of input: 49052 more bytes needed"},
        {"payload ends inside the last field", Model::S48K, "tape_start_tstates", 4, {},
         "unexpected end of input: 4 more bytes needed"},
        {"payload ends before the +3 flag", Model::Plus3, "is_plus3", 0, {},
         "unexpected end of input: 1 more bytes needed"},
        {"EAR output not a bool", Model::S16K, "ula", 2, {2}, bool2},
        {"border colour 8", Model::S48K, "ula", 0, {8}, "border colour 8 is out of range (0 to 7)"},
        {"another model's line length", Model::S48K, "counters", 8, le(455, 2),
         "ULA timing 455/311/122/0/60/128 is not this model's 447/311/122/0/60/128"},
        {"interrupt position of the 128K on the +2A", Model::Plus2A, "counters", 12, le(134, 2),
         "ULA timing 455/310/134/1/64/136 is not this model's 455/310/126/1/64/136"},
        {"ULAplus mode not a bool", Model::S48K, "ulaplus", 65, {2}, bool2},
        {"joystick button not a bool", Model::S128K, "joystick", 7, {2}, bool2},
        {"Kempston flag not a bool", Model::Plus2A, "kempston_enabled", 0, {2}, bool2},
        {"joystick interface 4", Model::S16K, "joystick_interface", 0, le(4, 4), variant(4, 4)},
        {"0x1FFD paging on the 128K", Model::S128K, "memory", kBanked + 2, {0x04},
         "port 0x1FFD value 4 on a model without that port (expected 0)"},
        {"paging lock not a bool", Model::Plus2A, "memory", kBanked + 1, {2}, bool2},
        {"AY register index 16", Model::S128K, "ay", 16, {16}, "AY register index 16 is out of range (0 to 15)"},
        {"AY envelope step 32", Model::Plus3, "ay", 37, {32}, "AY envelope step 32 is out of range (0 to 31)"},
        {"AY envelope volume 32", Model::S128K, "ay", 38, {32}, "AY envelope volume 32 is out of range (0 to 31)"},
        {"FDC phase 5", Model::Plus3, "fdc", 0, le(5, 4), variant(5, 5)},
        {"FDC command length 10", Model::Plus3, "fdc", 13, {10}, "FDC command length 10 is out of range (0 to 9)"},
        {"FDC command count past its length", Model::Plus3, "fdc", 14, {4},
         "FDC command count 4 is beyond the command length 3"},
        {"FDC result length 8", Model::Plus3, "fdc", 22, {8}, "FDC result length 8 is out of range (0 to 7)"},
        {"FDC result index past its length", Model::Plus2A, "fdc", 22, {7, 8},
         "FDC result index 8 is beyond the result length 7"},
        {"tape mode 2", Model::S48K, "tape_mode", 0, le(2, 4), variant(2, 2)},
        {"tape playing flag 2", Model::Plus2A, "tape_playing", 0, {2}, bool2},
        {"tape name tag 2", Model::S128K, "tape_name", 0, {2}, "invalid option tag 2, expected 0..=1"},
        {"tape name not UTF-8", Model::S48K, "tape_name", 9, {0xFF}, "invalid UTF-8: 0 valid bytes, error length 1"},
        {"tape edge level not a bool", Model::S48K, "tape_player", 16, {2}, bool2},
        {"+3 flag on a +2A", Model::Plus2A, "is_plus3", 0, {1},
         "savestate's +3 flag is set, but the current machine is ZX Spectrum +2A"},
        {"+3 flag clear on a +3", Model::Plus3, "is_plus3", 0, {0},
         "savestate's +3 flag is clear, but the current machine is ZX Spectrum +3"},
    };
    for (const auto& row : rows) {
        with_model(row.model, [&](auto make) {
            auto m = make();
            // Several rows depend on this activity: a fresh machine has no tape name to spoil and
            // no command pending in the controller.
            make_busy(*m);
            const Bytes before = saved(*m);
            const auto offsets = element_offsets(*m, element_names(row.model));
            ASSERT_TRUE(offsets.contains(row.element)) << row.what;
            const std::size_t at = offsets.at(row.element) + row.offset;
            // Keeps the patch inside the file; for a truncating row it makes sure the resize below
            // can only shrink it.
            ASSERT_LE(at + row.bytes.size(), before.size()) << row.what;

            Bytes damaged = before;
            if (row.bytes.empty()) {
                damaged.resize(at);
            } else {
                std::copy(row.bytes.begin(), row.bytes.end(), damaged.begin() + static_cast<std::ptrdiff_t>(at));
            }
            const auto status = m->load_state(damaged);
            // Has to be fatal, because the next line reads the error, which exists only after a
            // refusal.
            ASSERT_FALSE(status) << row.what;
            EXPECT_EQ(status.error().message(), row.error) << row.what;
            // Any saved field that the refused load altered shows here, also when the damage sits
            // in the last element, after everything else has been decoded.
            EXPECT_EQ(saved(*m), before) << row.what << ": machine changed";
        });
    }
}

TEST(ClassicSavestate, TrailingBytesAreRefused) {
    for (const Model model : {Model::S48K, Model::Plus3}) {
        with_model(model, [&](auto make) {
            auto m = make();
            Bytes longer = saved(*m);
            // One surplus byte is enough, even a zero: the decoder must use up the payload
            // exactly, and the message gives the number of bytes left over.
            longer.push_back(0);
            const auto status = m->load_state(longer);
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().message(), "1 bytes after the end of the " + m->name() + "'s state");
        });
    }
}

TEST(ClassicSavestate, ContainerRefusesAnotherModelsSavestate) {
    // The +2A and +3 share a class and a payload layout, so their two rows rest on the marker in
    // the header, 4 against 5. The flag inside the payload is covered by the damaged rows above,
    // where the marker is the right one.
    const std::array<RomImage, 4> roms{rom(), rom(), rom(), rom()};
    Spectrum48K s48(rom());
    Spectrum128K s128(rom(), rom());
    SpectrumPlus2A plus2a(roms, false);
    SpectrumPlus2A plus3(roms, true);
    make_busy(s128);
    make_busy(plus2a);
    // The rows hold references, so the same four machines serve throughout and `before` is taken
    // anew for each row.
    const struct {
        Machine& from;
        Machine& into;
        std::string file_machine;
        std::string current_machine;
    } rows[] = {
        {s48, s128, "Spectrum 48K", "Spectrum 128K"},
        {plus3, plus2a, "Spectrum +3", "Spectrum +2A"},
        {plus2a, plus3, "Spectrum +2A", "Spectrum +3"},
    };
    for (const auto& row : rows) {
        const Bytes before = saved(row.into);
        const auto status = row.into.load_state(saved(row.from));
        ASSERT_FALSE(status);
        // The container's message uses the short names, without the "ZX" that appears in the +3
        // flag's message.
        EXPECT_EQ(status.error().message(), "savestate is for " + row.file_machine +
                                                " (created by Quorlan 1.0.0-rc3), but the current machine is " +
                                                row.current_machine);
        EXPECT_EQ(saved(row.into), before);
    }
}

TEST(ClassicSavestate, TapePathThatIsNotUtf8CannotBeSaved) {
    Spectrum48K m(rom());
    // 0xFF occurs nowhere in valid UTF-8. The path is set on the deck directly, so no such file
    // has to exist, and the save must report an error instead of storing an altered path.
    m.tape().tape_path = std::filesystem::path(std::string("tapes/\xFF.tap"));
    const auto file = m.save_state(false);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace machines
