// The Next's two SD slots: lenient attach and strict mount, cards from
// memory, eject, and the status the debug server and the desktop read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"

namespace spectrum_next_test {
namespace {

namespace fs = std::filesystem;

// Checks how the two SD slots take, share and release cards. attach_sd falls back to a
// copy-on-write card when an image cannot be written, whereas mount_sd refuses that fallback and
// leaves the slot as it was. attach_sd_image makes a card from bytes in memory, which also reports
// itself read-only. Results are read from the card objects, from the JSON of sd_status through jq,
// and from sd_slot_info. Copy-on-write changes live in the card's overlay and go with it, so tests
// inspect them before the card is dropped.
constexpr const char* kMedia = "machines::spectrum_next::media";
constexpr const char* kLifecycle = "machines::spectrum_next::lifecycle";

// An image of `bytes` whose partition entry 0 has this status byte, type 0C,
// start 1 and count 1.
std::vector<std::uint8_t> image_with_entry(std::size_t bytes, std::uint8_t status) {
    // The image must be at least 512 bytes long, as the writes below reach offset 511.
    std::vector<std::uint8_t> image(bytes, 0);
    // Partition entry 0 starts at offset 446, with its type at +4, its first sector at +8 and its
    // sector count at +12, the last two little-endian.
    image[446] = status;
    image[450] = 0x0C;
    common::write_u32le(image, 454, 1);
    common::write_u32le(image, 458, 1);
    // 55 AA in the last two bytes of the sector is the MBR signature.
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) text += fmt::format("{}{:02X}", text.empty() ? "" : " ", b);
    return text;
}

// The CRC7 byte of each CSD's first 15 bytes by an independent python3
// computation, in upper-case hex.
std::vector<std::string> python_crc7_bytes(const std::vector<std::array<std::uint8_t, 16>>& csds) {
    std::string args;
    // Each CSD becomes one quoted argument. Byte 15 is left out because it holds the CRC to be
    // checked, and bytes.fromhex accepts the spaces between the pairs.
    for (const auto& csd : csds) args += " '" + hex(std::span(csd).first(15)) + "'";
    std::string out;
    // The script feeds in the bits from the top down with the polynomial x^7 + x^3 + 1, whose low
    // bits are 09. It then shifts the 7-bit result up by one and sets bit 0, the end bit that is
    // always 1 in a CSD.
    const int status = test_support::run_command(
        "python3 -c 'import sys\nfor arg in sys.argv[1:]:\n    crc = 0\n"
        "    for x in bytes.fromhex(arg):\n        for i in range(8):\n"
        "            top = ((x >> (7 - i)) & 1) ^ ((crc >> 6) & 1)\n"
        "            crc = ((crc << 1) & 0x7F) ^ (0x09 if top else 0)\n"
        "    print(\"%02X\" % ((crc << 1) | 1))'" + args,
        &out);
    EXPECT_EQ(status, 0);
    std::vector<std::string> bytes;
    // Each line of output is two digits and a newline, hence the step of 3. The bound needs only
    // the two digits, so a last line without a newline would still count.
    for (std::size_t at = 0; at + 2 <= out.size(); at += 3) bytes.push_back(out.substr(at, 2));
    return bytes;
}

// A jq filter that must hold for the JSON text.
bool jq_holds(const nlohmann::json& value, const std::string& filter) {
    const fs::path file = test_support::scratch_dir("next-sd-jq") / "status.json";
    test_support::write_text(file, value.dump());
    // With -e, jq exits with 0 only if its last result is neither false nor null, so the filter's
    // truth becomes the exit status. A filter that jq cannot parse also counts as not holding.
    return run("jq -e " + quoted(filter) + " " + quoted(file.string()) + " >/dev/null").status == 0;
}

class NextSdSlots : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::scratch_dir("next-sd-slots");
        raw = make_partitioned_image(dir, 4);
    }

    // A container holding a copy of the raw image.
    fs::path packed(const std::string& kind) {
        const fs::path copy = dir / "inner.img";
        // The copy has the same name for each kind, so a test that packs several in turn must
        // overwrite the previous one. The raw image itself stays untouched.
        fs::copy_file(raw, copy, fs::copy_options::overwrite_existing);
        const std::string inner = quoted(copy.string());
        if (kind == "zip") {
            EXPECT_EQ(run("cd " + quoted(dir.string()) + " && zip -q card.zip inner.img").status, 0);
            return dir / "card.zip";
        }
        if (kind == "gzip") {
            // -k keeps inner.img and -f replaces an archive left by an earlier call.
            EXPECT_EQ(run("gzip -kf " + inner).status, 0);
            return dir / "inner.img.gz";
        }
        EXPECT_EQ(run("zstd -qf " + inner).status, 0);
        return dir / "inner.img.zst";
    }

    fs::path dir, raw;
};

// A refused strict mount leaves the slot as it was, the card of the same
// image with its changes included. A file without write permission counts
// for root too, whom the system lets write it.
TEST_F(NextSdSlots, ImagesThatCannotBeWrittenAttachCopyOnWriteAndFailTheStrictMount) {
    for (const std::string kind : {"zip", "gzip", "zstd", "flock", "mode 0444"}) {
        SCOPED_TRACE(kind);
        fs::path path = raw;
        // -1 means that no lock is held, so only the flock case has something to close at the end.
        int holder = -1;
        std::string cause;
        if (kind == "flock") {
            holder = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
            // flock ties the lock to this open file, so it also shuts out a second open of the
            // image within the same process, which is how the card meets it.
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
            cause = "already in use by another process";
        } else if (kind == "mode 0444") {
            path = dir / "locked.img";
            // The mode is changed on a copy, which leaves the raw image writable for the other
            // tests of this fixture's kind.
            fs::copy_file(raw, path, fs::copy_options::overwrite_existing);
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            cause = "cannot be written: its mode 0444 allows no writing";
        } else {
            path = packed(kind);
            cause = fmt::format("a {} image, which is only read", kind);
        }
        auto m = blank_next();
        test_support::LogCapture log({kLifecycle, kMedia, "sdcard"}, spdlog::level::info);
        ASSERT_TRUE(m->attach_sd(0, path, false));
        EXPECT_TRUE(m->spi.sd0->read_only);
        EXPECT_TRUE(log.has(spdlog::level::info,
                            fmt::format("attached SD slot 0 (read-only: {}; copy-on-write: the Next's writes are kept "
                                        "in memory): {}",
                                        cause, path.string())));
        // Only the missing write permission brings an extra warning from the card code.
        if (kind == "mode 0444") {
            EXPECT_TRUE(log.has(spdlog::level::warn, "sdcard",
                                fmt::format("[sdcard] {} cannot be written (its mode 0444 allows no writing) — opening "
                                            "read-only (copy-on-write; the Next's writes are kept in memory)",
                                            path.string())));
        }

        const sdcard::SdCard* before = m->spi.sd1.get();
        // Slot 1 gets a card from memory so that the refused mount has something to keep. The
        // error then says \"its card from memory\", where a card with a file is named by its path.
        ASSERT_TRUE(m->attach_sd_image(1, std::vector<std::uint8_t>(512, 0)));
        before = m->spi.sd1.get();
        auto mounted = m->mount_sd(1, path, false);
        ASSERT_FALSE(mounted);
        const std::string refused = fmt::format(
            "writable SD policy unavailable for {} ({}); SD slot 1 keeps its card from memory", path.string(), cause);
        EXPECT_EQ(mounted.error().to_string(), refused);
        EXPECT_TRUE(log.has(spdlog::level::warn, kMedia,
                            refused + ": the copy-on-write card opened in its place is closed again"));
        EXPECT_EQ(m->spi.sd1.get(), before) << "the slot keeps its card";

        std::array<std::uint8_t, 512> block{};
        // Three different sectors make an overlay of three entries. If the refused mount below
        // replaced the card with a fresh one for the same image, the count would drop to 0.
        for (std::uint32_t sector = 0; sector < 3; ++sector) ASSERT_TRUE(m->spi.sd0->write_block(sector, block));
        before = m->spi.sd0.get();
        mounted = m->mount_sd(0, path, false);
        ASSERT_FALSE(mounted);
        EXPECT_EQ(mounted.error().to_string(),
                  fmt::format("writable SD policy unavailable for {} ({}); SD slot 0 keeps {}", path.string(), cause,
                              path.string()));
        EXPECT_EQ(m->spi.sd0.get(), before) << "the card of the same image stays";
        EXPECT_EQ(m->spi.sd0->write_overlay.size(), 3u);

        // This succeeds while slot 0 still holds the same image, and even under the foreign lock,
        // because no write access is asked for.
        EXPECT_TRUE(m->mount_sd(1, path, true)) << "a read-only request is never refused";
        // Closing the descriptor releases the lock.
        if (holder >= 0) ::close(holder);
    }
}

// Attaching the card a slot holds again (a re-attach, a read-only switch
// turned off) keeps it writable; the other slot cannot write it too.
TEST_F(NextSdSlots, TheImageASlotHoldsStaysWritableThereAndIsLockedForTheOtherSlot) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd(0, raw, true));
    ASSERT_TRUE(m->spi.sd0->read_only);
    ASSERT_TRUE(m->attach_sd(0, raw, false));
    EXPECT_FALSE(m->spi.sd0->read_only);
    // The slot's own card already has the image open for writing. Were its lock counted against
    // the new card, this attach would fall back to read-only.
    ASSERT_TRUE(m->attach_sd(0, raw, false));
    EXPECT_FALSE(m->spi.sd0->read_only);
    // Slot 0 holds the lock, so the strict mount fails and slot 1 stays empty; the lenient attach
    // below takes the image copy-on-write instead.
    EXPECT_FALSE(m->mount_sd(1, raw, false));
    EXPECT_EQ(m->spi.sd1, nullptr);
    ASSERT_TRUE(m->attach_sd(1, raw, false));
    EXPECT_TRUE(m->spi.sd1->read_only);
    m->eject_sd(1);
    m->eject_sd(0);
    // Both ejects have to come first: only once slot 0 lets go of the image can slot 1 open it for
    // writing.
    ASSERT_TRUE(m->attach_sd(1, raw, false));
    EXPECT_FALSE(m->spi.sd1->read_only);
}

TEST_F(NextSdSlots, SlotTwoIsRefusedAndEjectsAreLogged) {
    auto m = blank_next();
    test_support::LogCapture log({kMedia}, spdlog::level::info);
    const std::string refused = "invalid SD slot 2 (must be 0 or 1)";
    EXPECT_EQ(m->attach_sd(2, raw, true).error().to_string(), refused);
    EXPECT_EQ(m->mount_sd(2, raw, true).error().to_string(), refused);
    EXPECT_EQ(m->attach_sd_image(2, std::vector<std::uint8_t>(512, 0)).error().to_string(), refused);
    // The result of this eject is not looked at, so the empty log is what shows that slot 2 was
    // ignored. Ejecting slot 1 is logged even though it is empty.
    m->eject_sd(2);
    EXPECT_TRUE(log.texts().empty());
    m->eject_sd(1);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ejected SD slot 1"});
    // 700 bytes are one sector and 188 bytes over. An empty image is refused with the same
    // message, although 0 is a multiple of 512.
    EXPECT_EQ(m->attach_sd_image(0, std::vector<std::uint8_t>(700, 0)).error().to_string(),
              "SD image must contain whole 512-byte sectors");
    EXPECT_EQ(m->attach_sd_image(0, {}).error().to_string(), "SD image must contain whole 512-byte sectors");
}

TEST(NextSdMemoryCard, CsdCarriesTheSizeAndAnIndependentCrc7) {
    struct Case {
        std::size_t bytes;
        const char* csd;
    };
    // Bytes 7 to 9 hold the size as the number of 512 KiB units less one: 512 KiB gives 0 and 1
    // MiB gives 1. A single sector is less than one unit and also gives 0, so the first two CSDs
    // are equal, CRC included.
    const Case cases[] = {
        {512, "40 0E 00 32 5B 59 00 00 00 00 7F 80 0A 40 00 23"},
        {512 * 1024, "40 0E 00 32 5B 59 00 00 00 00 7F 80 0A 40 00 23"},
        {1024 * 1024, "40 0E 00 32 5B 59 00 00 00 01 7F 80 0A 40 00 57"},
    };
    std::vector<std::array<std::uint8_t, 16>> csds;
    for (const Case& c : cases) {
        auto m = blank_next();
        ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(c.bytes, 0)));
        csds.push_back(m->spi.sd0->csd);
        EXPECT_EQ(hex(csds.back()), c.csd) << c.bytes;
    }
    const auto crcs = python_crc7_bytes(csds);
    ASSERT_EQ(crcs.size(), csds.size());
    for (std::size_t i = 0; i < csds.size(); ++i) EXPECT_EQ(fmt::format("{:02X}", csds[i][15]), crcs[i]) << i;
}

TEST(NextSdMemoryCard, PartitionStatusByteDecidesValidity) {
    struct Case {
        std::uint8_t status;
        bool valid;
    };
    // An MBR entry is marked 00 for inactive or 80 for active; 01 is neither and makes the card
    // invalid. The entry's one sector at 1 just fits in the 1024 bytes, so only the status differs
    // between the cases.
    for (const Case c : {Case{0x00, true}, Case{0x80, true}, Case{0x01, false}}) {
        auto m = blank_next();
        ASSERT_TRUE(m->attach_sd_image(0, image_with_entry(1024, c.status)));
        EXPECT_EQ(m->sd_slot_info().first->valid, c.valid) << int(c.status);
    }
}

TEST(NextSdStatus, EmptyAndMemorySlots) {
    auto m = blank_next();
    EXPECT_TRUE(jq_holds(m->sd_status(), ".supported == true and .slots == [null, null]"));
    EXPECT_FALSE(m->sd_slot_info().first || m->sd_slot_info().second);

    ASSERT_TRUE(m->attach_sd_image(1, image_with_entry(2048, 0x80)));
    // jq compares objects without regard to key order, so the sorted order of the keys is tested
    // separately with keys_unsorted.
    EXPECT_TRUE(jq_holds(m->sd_status(),
                         ".slots[0] == null and .slots[1] == {bytes: 2048, dirty: false, overlay_sectors: 0, path: "
                         "null, read_only: true, reads: 0, slot: 1, valid: true, write_policy: \"read_only_overlay\", "
                         "writes: 0} and (.slots[1] | keys_unsorted == keys) and (keys_unsorted == keys)"));
    const auto info = m->sd_slot_info().second;
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (machines::SdSlotInfo{"", 0, 0, true, false, true}));
}

TEST_F(NextSdSlots, StatusOfAWritableCardAndOfACopyOnWriteWrite) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd(0, raw, false));
    EXPECT_TRUE(jq_holds(m->sd_status(), fmt::format(".slots[0] | .path == \"{}\" and .write_policy == \"writable\" "
                                                     "and .bytes == {} and .valid and (.read_only | not)",
                                                     raw.string(), 4 << 20)));
    // Slot 1 gets a file of its own, because the writable card in slot 0 holds the raw image.
    const fs::path pristine = dir / "pristine.img";
    fs::copy_file(raw, pristine);
    ASSERT_TRUE(m->attach_sd(1, pristine, true));
    std::array<std::uint8_t, 512> block{};
    block.fill(0x5A);
    ASSERT_TRUE(m->spi.sd1->write_block(9, block));
    EXPECT_TRUE(jq_holds(m->sd_status(), ".slots[1] | .dirty and .overlay_sectors == 1 and .writes == 1"));
    // Compared with the untouched memory card above, the one write turns the third value to 1 and
    // the fifth to true. The name is shown without its directory.
    EXPECT_EQ(*m->sd_slot_info().second, (machines::SdSlotInfo{"pristine.img", 0, 1, true, true, true}));
    m->eject_sd(1);
    // The write to sector 9 went only to the overlay, so after the eject the copy still equals the
    // raw image.
    EXPECT_TRUE(same_file(raw, pristine));
}

// A copy-on-write card's changes are told, with their count and the card,
// when the machine ends (exit, machine switch) or the card is ejected or
// replaced; a writable card or one without changes goes quietly.
TEST_F(NextSdSlots, DiscardedCopyOnWriteChangesAreTold) {
    const std::string told = fmt::format("SD slot 0 ({}): discarding 2 changed sectors of the copy-on-write card; "
                                         "they were never written to the image",
                                         raw.string());
    struct Case {
        const char* what;
        bool read_only;
        int writes;
        // The callback gets the owning pointer itself, so that a case can destroy the machine and
        // not just act on it.
        std::function<void(std::unique_ptr<SpectrumNext>&)> drop;
        bool tells;
    } const cases[] = {
        {"machine ends", true, 2, [](auto& m) { m.reset(); }, true},
        {"eject", true, 2, [](auto& m) { m->eject_sd(0); }, true},
        {"another card", true, 2, [](auto& m) { ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(512))); },
         true},
        {"no changes", true, 0, [](auto& m) { m.reset(); }, false},
        {"writable card", false, 2, [](auto& m) { m.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = blank_next();
        ASSERT_TRUE(m->attach_sd(0, raw, c.read_only));
        std::array<std::uint8_t, 512> block{};
        // Two writes go to sectors 20 and 21, two different ones, which matches the count of 2 in
        // the message.
        for (int i = 0; i < c.writes; ++i) ASSERT_TRUE(m->spi.sd0->write_block(20 + i % 2, block));
        // Opened after the attach and the writes, the capture sees only what dropping the card
        // logs.
        test_support::LogCapture log({kMedia}, spdlog::level::warn);
        c.drop(m);
        EXPECT_EQ(log.texts(), c.tells ? std::vector<std::string>{told} : std::vector<std::string>{});
    }
}

TEST_F(NextSdSlots, NonUtf8PathIsShownWithReplacementCharacters) {
    // The byte FF never occurs in valid UTF-8, though a Linux file name may contain it.
    const fs::path odd = dir / "card\xff.img";
    fs::copy_file(raw, odd);
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd(0, odd, true));
    // The JSON text must be valid UTF-8, as dump() throws by default on anything else. The path
    // therefore has to be converted before it enters the status.
    EXPECT_TRUE(jq_holds(m->sd_status(), ".slots[0].path | endswith(\"card\\ufffd.img\")"));
    // EF BF BD is U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(m->sd_slot_info().first->file_name, "card\xEF\xBF\xBD.img");
}

}  // namespace
}  // namespace spectrum_next_test
