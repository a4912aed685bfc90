/*
 * Builds FAT card images, damages some of them on purpose and checks the report that
 * open_card_volume returns for each. Healthy content is put in with mtools through run and
 * put_file, while change_volume mounts the partition to create folders or overwrite directory
 * entries in place. Each change is finished and unmounted before the scan opens the image by its
 * path. The tests cover totals, volumes that cannot be mounted, the depth limit, unreadable
 * folders and cycles.
 */
#include "sdcard/volume_scan.hpp"

#include <gtest/gtest.h>

#include "sdcard/fat_layout.hpp"
#include "sdcard/fat_test_support.hpp"
#include "sdcard/partition_window.hpp"

namespace {

using fat_test::make_card_image;
using fat_test::quoted;
using fat_test::run;
using fat_test::write_mbr;
using sdcard::open_card_volume;
using sdcard::fat::Volume;
namespace fs = std::filesystem;

constexpr std::uint32_t card_megabytes = 48;
// The partition starts at sector 2048 and fills the rest of the card: 48 * 2048 - 2048 = 96256
// sectors.
constexpr std::uint32_t partition_sectors = card_megabytes * 2048 - 2048;

// Runs `change` on the mounted FAT volume of a card image.
template <typename Change>
void change_volume(const fs::path& image, Change change) {
    auto file = sdcard::ImageFile::open(image, sdcard::ImageFile::Mode::read_write);
    ASSERT_TRUE(file.ok());
    // The window starts 1 MiB into the image, the same place that the mtools commands address as
    // @@1M, so offsets given to it count from the start of the partition.
    sdcard::PartitionWindow window(*file, 2048 * 512, std::uint64_t{partition_sectors} * 512);
    auto volume = Volume::mount(window);
    ASSERT_TRUE(volume.ok()) << volume.error().to_string();
    change(*volume, window);
    // An ASSERT inside the callback leaves only the callback, so the unmount still runs after a
    // failed change.
    ASSERT_TRUE(volume->unmount().ok());
}

// The source file next to the image is overwritten on each call, and card_path is taken from the
// root of the card without a leading slash.
void put_file(const fs::path& image, const std::string& card_path, std::size_t size) {
    const auto source = image.parent_path() / "source";
    test_support::write_file(source, std::vector<std::uint8_t>(size, 'x'));
    auto copied = run("mcopy -i " + quoted(image.string() + "@@1M") + " " + quoted(source.string()) + " " +
                      quoted("::" + card_path));
    ASSERT_EQ(copied.status, 0) << copied.output;
}

TEST(VolumeScan, CountsFilesFoldersAndBytesOfAHealthyCard) {
    const auto image = make_card_image(test_support::scratch_dir("scan-healthy"), card_megabytes);
    ASSERT_EQ(run("mmd -i " + quoted(image.string() + "@@1M") + " ::Folder").status, 0);
    put_file(image, "one.txt", 10);
    put_file(image, "A longer name.bin", 20);
    put_file(image, "three", 30);
    put_file(image, "Folder/four", 40);
    put_file(image, "Folder/five", 5000);

    const auto report = open_card_volume(image);
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.files, 5u);
    EXPECT_EQ(report.folders, 1u);
    // The total adds up file sizes, not the space of whole clusters: 10 + 20 + 30 + 40 + 5000 =
    // 5100.
    EXPECT_EQ(report.bytes, 5100u);
    EXPECT_TRUE(report.healthy);
}

TEST(VolumeScan, ImagesWithoutAReadableVolumeGiveOneProblem) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& image);
        std::string problem;
    };
    // Each case breaks a different stage, from opening the file to mounting the volume. The
    // partition past the end is too long by one sector: 2048 + 96257 = 98305, while the card has
    // 98304.
    const Case cases[] = {
        {"empty file", [](const fs::path& image) { fs::resize_file(image, 0); },
         "image has no MBR/boot signature (0x55AA)"},
        {"missing file", [](const fs::path& image) { fs::remove(image); }, "opening SD image <path>"},
        {"bare volume", [](const fs::path& image) { write_mbr(image, 0, 0, 0); },
         "no FAT partition in MBR (entry 0 type=0x00, lba=0, count=0)"},
        {"partition past the end", [](const fs::path& image) { write_mbr(image, 0x0C, 2048, partition_sectors + 1); },
         "no FAT partition in MBR (entry 0 type=0x0C, lba=2048, count=96257)"},
        {"bad boot sector",
         [](const fs::path& image) {
             // Opening with both in and out keeps the existing content; out alone would truncate
             // the image to nothing.
             std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
             // Byte 510 of the partition's first sector is the first of the two signature bytes,
             // and clearing one is enough to fail the check.
             file.seekp(2048 * 512 + 510);
             file.put(0);
         },
         "mounting FAT volume: boot sector has no 0x55AA signature"},
        {"bad FsInfo",
         [](const fs::path& image) {
             std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(2049 * 512 + 484);  // structure signature of the FsInfo sector
             file.put(0);
         },
         "mounting FAT volume: FsInfo sector has bad signatures"},
    };
    const auto dir = test_support::scratch_dir("scan-broken");
    for (const Case& c : cases) {
        // The image is made anew for every case, so the damage from one case, even a deleted file,
        // does not carry over to the next.
        const auto image = make_card_image(dir, card_megabytes);
        c.prepare(image);
        std::string problem = c.problem;
        // The image path is known only at run time, so the table holds a placeholder that is
        // replaced here.
        if (problem == "opening SD image <path>") problem = "opening SD image " + image.string();
        const auto report = open_card_volume(image);
        EXPECT_EQ(report.problems, std::vector<std::string>{"cannot read a FAT filesystem: " + problem}) << c.what;
        EXPECT_EQ(report.files + report.folders + report.bytes, 0u) << c.what;
        EXPECT_FALSE(report.healthy) << c.what;
    }
}

TEST(VolumeScan, StopsBelowDepthLimitAndCountsWhatIsAbove) {
    const auto image = make_card_image(test_support::scratch_dir("scan-deep"), card_megabytes);
    put_file(image, "top.txt", 7);
    std::string path;
    std::string too_deep;
    change_volume(image, [&](Volume& volume, auto&) {
        for (int depth = 1; depth <= 70; ++depth) {
            // The path grows by one level per pass, d, then d/d, so the parent of each new folder
            // exists from the pass before.
            path += (path.empty() ? "" : "/") + std::string("d");
            if (depth == 65) too_deep = path;
            ASSERT_TRUE(volume.create_dir(path).ok()) << depth;
        }
    });
    const auto report = open_card_volume(image);
    EXPECT_EQ(report.problems,
              std::vector<std::string>{"/" + too_deep + " is more than 64 levels deep; the tree is cyclic or corrupt"});
    // The folder at level 65 is counted and reported but not entered, so levels 66 to 70 add
    // nothing.
    EXPECT_EQ(report.folders, 65u);
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.bytes, 7u);
}

TEST(VolumeScan, UnreadableDirectoryIsReportedAndSiblingsStillScanned) {
    const auto image = make_card_image(test_support::scratch_dir("scan-unreadable"), card_megabytes);
    ASSERT_EQ(run("mmd -i " + quoted(image.string() + "@@1M") + " ::Broken ::Good").status, 0);
    put_file(image, "Good/kept.bin", 99);
    change_volume(image, [](Volume& volume, sdcard::PartitionWindow& window) {
        auto root = volume.read_dir("");
        ASSERT_TRUE(root.ok());
        for (const auto& entry : *root) {
            if (entry.name != "Broken") continue;
            // The bytes are little-endian, so F0 0F is stored for the high half 0x0FF0.
            std::array<std::uint8_t, 2> high{0xF0, 0x0F};  // cluster 0x0FF0xxxx: past the end of the volume
            ASSERT_TRUE(window.write(entry.entry_offset + sdcard::fat::layout::entry_cluster_high, high).ok());
        }
    });
    const auto report = open_card_volume(image);
    ASSERT_EQ(report.problems.size(), 1u);
    // rfind with position 0 tests for a prefix. The cluster number that follows is left out of the
    // comparison, because its low half is whatever the folder was given when it was created.
    EXPECT_EQ(report.problems[0].rfind("reading /Broken: invalid directory cluster ", 0), 0u) << report.problems[0];
    // The unreadable folder still counts as a folder; only its content is absent from the totals.
    EXPECT_EQ(report.folders, 2u);
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.bytes, 99u);
}

TEST(VolumeScan, ADirectoryLinkingBackIsFoundByItsCluster) {
    const auto image = make_card_image(test_support::scratch_dir("scan-cyclic"), card_megabytes);
    // Two directories that are the root again: every level doubles.
    change_volume(image, [](Volume& volume, sdcard::PartitionWindow& window) {
        ASSERT_TRUE(volume.create_dir("A").ok());
        ASSERT_TRUE(volume.create_dir("B").ok());
        auto root = volume.read_dir("");
        ASSERT_TRUE(root.ok());
        for (const auto& entry : *root) {
            // Little-endian 2, the low half of the cluster number that makes the entry point to
            // the root.
            std::array<std::uint8_t, 2> root_cluster{2, 0};
            ASSERT_TRUE(window.write(entry.entry_offset + sdcard::fat::layout::entry_cluster_low, root_cluster).ok());
        }
    });
    const auto report = open_card_volume(image);
    // Both folders are recognised at the first level. A depth limit alone would end each branch,
    // but only after the number of branches had doubled at level after level.
    EXPECT_EQ(report.problems, (std::vector<std::string>{"/A is a folder met before; the tree is cyclic",
                                                         "/B is a folder met before; the tree is cyclic"}));
    EXPECT_EQ(report.folders, 2u);
}

}  // namespace
