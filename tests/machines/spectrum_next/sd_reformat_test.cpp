// Reformatting the image behind an SD slot: the MBR sfdisk reads back, a
// volume fsck.fat accepts, and the failures with the slot they leave.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"

namespace spectrum_next_test {
namespace {

namespace fs = std::filesystem;

// Runs reformat_sd on image files behind a slot and checks both the bytes on disk and the card the
// slot ends up with. A successful reformat ejects the card, writes a partition table and a FAT
// volume, and attaches the image again as writable. Refusals decided before the eject leave the
// card in place, while failures after it leave the slot empty. blank_file makes the zeroed images
// by extending an empty file; a second call with the same directory and name replaces the earlier
// image.
fs::path blank_file(const fs::path& dir, std::uintmax_t bytes, const std::string& name = "blank.img") {
    const fs::path path = dir / name;
    test_support::write_file(path, {});
    fs::resize_file(path, bytes);
    return path;
}

// sfdisk's line for partition 1, spaces removed: "start=2048,size=...,type=c".
std::string sfdisk_partition(const fs::path& image) {
    const auto dumped = run("sfdisk -d " + quoted(image.string()));
    EXPECT_EQ(dumped.status, 0) << dumped.output;
    const std::size_t at = dumped.output.find("start=");
    // Without a partition the whole sfdisk output is returned, so the caller's failed comparison
    // shows what sfdisk said.
    if (at == std::string::npos) return dumped.output;
    std::string line = dumped.output.substr(at, dumped.output.find('\n', at) - at);
    std::erase(line, ' ');
    return line;
}

TEST(NextSdReformat, WritesOnePartitionFromSector2048AndACleanVolume) {
    struct Case {
        const char* name;
        std::uintmax_t bytes;
    };
    // The second size ends in 100 bytes that fill no sector. They must stay in the file, yet add
    // nothing to the partition.
    for (const Case c : {Case{"64 MiB", 64u << 20}, Case{"64 MiB and a part-sector", (64u << 20) + 100}}) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test_support::scratch_dir("next-sd-reformat");
        const fs::path image = blank_file(dir, c.bytes);
        auto m = blank_next();
        ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(512, 0)));
        const sdcard::SdCard* boot_card = m->spi.sd0.get();
        ASSERT_TRUE(m->attach_sd(1, image, false));

        // The capture opens after both attaches, so the exact list below holds only the lines of
        // the reformat.
        test_support::LogCapture log({"machines::spectrum_next::media", "sdcard::fat"}, spdlog::level::info);
        ASSERT_TRUE(m->reformat_sd(1));
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"ejected SD slot 1",
                                                         "[sdcard] reformatted image " + image.string(),
                                                         "reformatted SD slot 1 (" + image.string() + ")"}));
        // Comparing the pointer shows that slot 0 still has the same card object, not merely an
        // equal one.
        EXPECT_EQ(m->spi.sd0.get(), boot_card) << "slot 0 untouched";
        ASSERT_NE(m->spi.sd1, nullptr);
        EXPECT_FALSE(m->spi.sd1->read_only);
        EXPECT_TRUE(m->spi.sd1->has_fat_partition);
        m->eject_sd(1);

        EXPECT_EQ(fs::file_size(image), c.bytes);
        // 64 MiB are 131072 sectors; less the 2048 before the partition, 129024 remain.
        EXPECT_EQ(sfdisk_partition(image), "start=2048,size=129024,type=c");
        const fs::path partition = dir / "partition.img";
        // Skipping one block of 1 MiB lands on sector 2048, and 63 blocks are the 129024 sectors
        // of the partition. The checker thus gets the bare volume, without the MBR in front.
        ASSERT_EQ(run("dd status=none bs=1M skip=1 count=63 if=" + quoted(image.string()) + " of=" +
                      quoted(partition.string()))
                      .status,
                  0);
        fat_test::expect_clean(partition);
    }
}

TEST(NextSdReformat, FailuresAfterTheEjectLeaveTheSlotEmpty) {
    const fs::path dir = test_support::scratch_dir("next-sd-reformat-fail");
    struct Case {
        const char* name;
        std::uintmax_t bytes;
        std::string error_start;
    };
    // 2048 sectors are 1048576 bytes, so 1049088 leaves exactly one sector for the partition: the
    // size check passes and the formatter fails. One byte less fails the size check itself.
    const Case cases[] = {
        {"one sector of partition", 1049088, "formatting FAT32 volume: "},
        {"smaller than 1 MiB and a sector", 1049087, "image too small to hold a partition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = blank_file(dir, c.bytes);
        auto m = blank_next();
        // The card has to be writable, as a read-only one is refused before the eject and would
        // stay in the slot.
        ASSERT_TRUE(m->attach_sd(0, image, false));
        auto result = m->reformat_sd(0);
        ASSERT_FALSE(result);
        // rfind from position 0 tests for a prefix, so the formatter's own wording after the colon
        // is left open.
        EXPECT_EQ(result.error().to_string().rfind(c.error_start, 0), 0u) << result.error().to_string();
        EXPECT_EQ(m->spi.sd0, nullptr);
    }
}

TEST(NextSdReformat, ALockHeldElsewhereFailsAfterTheRetries) {
    const fs::path dir = test_support::scratch_dir("next-sd-reformat-lock");
    const fs::path image = blank_file(dir, 2u << 20);
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd(0, image, false));
    // Another holder locks the file that is at the image's path by now.
    const fs::path replacement = blank_file(dir, 2u << 20, "other.img");
    const int holder = ::open(replacement.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // The lock belongs to the open file and not to its name, so the rename brings it to the
    // image's path. The attached card still has the former file open; the reformat meets the lock
    // only when it opens the path anew.
    fs::rename(replacement, image);

    const auto start = std::chrono::steady_clock::now();
    auto result = m->reformat_sd(0);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(holder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              image.string() + " is in use (locked): " + std::error_code(EWOULDBLOCK, std::system_category()).message());
    // The lower bound shows that the reformat waited and tried again instead of failing at once;
    // the upper bound keeps the retries finite.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(m->spi.sd0, nullptr);
}

TEST(NextSdReformat, CardsThatMustNotBeWrittenAreRefusedAndStay) {
    const fs::path dir = test_support::scratch_dir("next-sd-reformat-ro");
    const fs::path image = blank_file(dir, 2u << 20);
    const fs::path zipped = dir / "card.zip";
    ASSERT_EQ(run("cd " + quoted(dir.string()) + " && zip -q card.zip blank.img").status, 0);
    // The first card is read-only by request; the zipped one is read-only although a writable
    // attach was asked for.
    for (const auto& [path, read_only] : {std::pair{image, true}, std::pair{zipped, false}}) {
        auto m = blank_next();
        ASSERT_TRUE(m->attach_sd(0, path, read_only));
        const sdcard::SdCard* card = m->spi.sd0.get();
        auto result = m->reformat_sd(0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "SD slot 0 is read-only — not reformatting " + path.string());
        // The same card object is still there, so the refusal came before any eject.
        EXPECT_EQ(m->spi.sd0.get(), card);
    }
    // The image began as 2 MiB of zeros, so a file of zeros is enough to show that nothing was
    // written to it.
    test_support::write_file(dir / "zeros", std::vector<std::uint8_t>(2u << 20, 0));
    EXPECT_TRUE(same_file(image, dir / "zeros"));
}

TEST(NextSdReformat, NothingToReformatWithoutAnImageFile) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd_image(1, std::vector<std::uint8_t>(2u << 20, 0)));
    // Slot 0 is empty, slot 1 has a card from memory with no file behind it, and slot 2 does not
    // exist; all three get the same answer.
    for (std::uint8_t slot : {0, 1, 2}) {
        auto result = m->reformat_sd(slot);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), fmt::format("SD slot {} is empty — nothing to reformat", slot));
    }
    EXPECT_NE(m->spi.sd1, nullptr);
}

}  // namespace
}  // namespace spectrum_next_test
