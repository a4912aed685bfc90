/*
 * Formats image files with format_fat32 and has the result judged twice: by mounting it with the
 * library's own Volume, and by fsck.fat and mtools, which read the image by its path. What the
 * library writes must therefore be flushed before the tools run. Other tests check that the
 * formatter stays inside its window and how its errors read.
 */
#include "sdcard/format.hpp"

#include <gtest/gtest.h>

#include "sdcard/fat_test_support.hpp"
#include "sdcard/partition_window.hpp"

namespace {

using fat_test::expect_clean;
using fat_test::pattern_bytes;
using fat_test::quoted;
using fat_test::run;
using sdcard::PartitionWindow;
using sdcard::fat::Volume;
namespace fs = std::filesystem;

// The name goes into both the scratch folder and the test's name, so it must be unique and made of
// letters, digits or underscores. cluster_size is the expected outcome, not an input to the
// formatter.
struct FormatCase {
    const char* what;
    std::uint64_t megabytes;
    std::uint32_t cluster_size;
};

class Fat32Format : public testing::TestWithParam<FormatCase> {};

TEST_P(Fat32Format, MakesVolumesDosfstoolsAndMtoolsAccept) {
    const FormatCase& c = GetParam();
    const auto dir = test_support::scratch_dir(std::string("fat-format-") + c.what);
    const auto image = dir / "card.img";
    test_support::write_file(image, {});
    // Growing the empty file gives zeros without writing them: 64 << 20 is 67108864 bytes.
    fs::resize_file(image, c.megabytes << 20);
    auto file = sdcard::ImageFile::open(image, sdcard::ImageFile::Mode::read_write);
    ASSERT_TRUE(file.ok());
    PartitionWindow window(*file, 0, c.megabytes << 20);
    auto formatted = sdcard::format::format_fat32(window);
    ASSERT_TRUE(formatted.ok()) << formatted.error().to_string();
    {
        // The inner block ends the volume and its file before the outside tools open the image.
        auto volume = Volume::mount(window);
        ASSERT_TRUE(volume.ok()) << volume.error().to_string();
        EXPECT_EQ(volume->type(), sdcard::fat::FatType::Fat32);
        EXPECT_EQ(volume->cluster_size(), c.cluster_size);
        // A volume with fewer than 65525 clusters counts as FAT16 or FAT12. This is why 64 MiB
        // needs clusters of 512 bytes: with 4096 there would be at most 16384.
        EXPECT_GE(volume->cluster_count(), 65525u);
        // On FAT32 the root directory is an ordinary cluster chain, so a new volume has one
        // cluster in use.
        EXPECT_EQ(*volume->free_clusters(), volume->cluster_count() - 1);
        auto file = volume->open_file("First file.bin");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write(pattern_bytes(20000, 7)).ok());
        ASSERT_TRUE(file->flush().ok());
    }
    expect_clean(image);
    auto typed = run("mtype -i " + quoted(image.string()) + " " + quoted("::First file.bin"));
    EXPECT_EQ(std::vector<std::uint8_t>(typed.output.begin(), typed.output.end()), pattern_bytes(20000, 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Fat32Format,
                         testing::Values(FormatCase{"64MiB", 64, 512}, FormatCase{"300MiB", 300, 4096}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Fat32FormatWindow, WritesOnlyInsideItsWindow) {
    const auto dir = test_support::scratch_dir("fat-format-window");
    const auto image = dir / "card.img";
    constexpr std::uint64_t start = 1 << 20;
    constexpr std::uint64_t length = 40 << 20;
    // The window of 40 MiB has a guard of 0xAA bytes on both sides, 1 MiB before it and 4096 bytes
    // after it.
    test_support::write_file(image, std::vector<std::uint8_t>(start + length + 4096, 0xAA));
    auto file = sdcard::ImageFile::open(image, sdcard::ImageFile::Mode::read_write);
    ASSERT_TRUE(file.ok());
    PartitionWindow window(*file, start, length);
    ASSERT_TRUE(sdcard::format::format_fat32(window).ok());
    const std::array<std::uint8_t, 2> bytes{1, 2};
    // Two bytes at the last position of the window: one would fit and one would not, so the write
    // must fail.
    auto past_end = window.write(length - 1, bytes);
    ASSERT_FALSE(past_end.ok());
    EXPECT_EQ(past_end.error().to_string(), "failed to write whole buffer");

    // Read after the refused write, so the guard behind the window also shows that no byte of it
    // spilled over.
    const auto after = test_support::read_file(image);
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + start, [](auto b) { return b == 0xAA; }));
    EXPECT_TRUE(std::all_of(after.end() - 4096, after.end(), [](auto b) { return b == 0xAA; }));
    // "@@1M" tells mtools that the volume starts 1 MiB into the file, the same place as start.
    auto listed = run("mdir -i " + quoted(image.string() + "@@1M") + " ::");
    EXPECT_EQ(listed.status, 0) << listed.output;
}

TEST(Fat32FormatErrors, TooSmallRegionIsRefused) {
    // A device of 512 bytes is one sector, the count named in the message.
    fat_test::MemoryDevice one_sector(std::vector<std::uint8_t>(512, 0));
    auto refused = sdcard::format::format_fat32(one_sector);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(sdcard::format::format_context(refused.error()).to_string(),
              "formatting FAT32 volume: 1 sectors are too few for a FAT32 volume");
    EXPECT_EQ(sdcard::format::locked_context("/img/card.img", std::make_error_code(std::errc::resource_unavailable_try_again))
                  .to_string(),
              "/img/card.img is in use (locked): Resource temporarily unavailable");
}

}  // namespace
