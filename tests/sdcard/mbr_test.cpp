/*
 * Builds tiny disk images in memory and checks what the partition code reports about them and
 * whether it accepts the first table entry as FAT. A layout's defaults describe a sound card, and
 * a case changes only the fields it is about before the layout is turned into bytes. One test
 * passes those bytes through a sector-reading callback and compares the resulting log lines in
 * order; the other hands over just the first sector. In both, the image size is a separate number,
 * so two real sectors can stand for a much larger card.
 */
#include "sdcard/mbr.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "common/little_endian.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image with an MBR whose entry 0 is (status, type, lba, count) and a FAT
// boot sector at lba.
struct ImageLayout {
    std::uint8_t status = 0x00, type = 0x0C;
    // The partition covers sectors 1 to 100, so an image has to claim at least 101 sectors to
    // contain it.
    std::uint32_t lba = 1, count = 100;
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint32_t total_sectors = 100;
    std::uint32_t fat_size = 1;
    // Must point to at least 8 bytes, since exactly 8 are copied; shorter names are padded with
    // spaces.
    const char* label = "FAT32   ";
};

// Needs at least two sectors, one for the MBR and one for the boot sector.
Bytes make_image(const ImageLayout& layout, std::size_t sectors = 2) {
    Bytes image(sectors * 512);
    image[510] = 0x55;
    image[511] = 0xAA;
    image[446] = layout.status;
    image[446 + 4] = layout.type;
    common::write_u32le(image, 446 + 8, layout.lba);
    common::write_u32le(image, 446 + 12, layout.count);
    // The boot sector stays in sector 1 whatever the entry says, so only an lba of 1 leads to it.
    const std::size_t boot = 512;
    common::write_u16le(image, boot + 11, layout.bytes_per_sector);
    image[boot + 13] = layout.sectors_per_cluster;
    common::write_u16le(image, boot + 14, 32);  // reserved
    image[boot + 16] = 2;         // FATs
    // The 16-bit total and FAT size fields stay zero, which in FAT means the 32-bit ones written
    // here apply.
    common::write_u32le(image, boot + 32, layout.total_sectors);
    common::write_u32le(image, boot + 36, layout.fat_size);
    std::memcpy(image.data() + boot + 82, layout.label, 8);
    return image;
}

// The size is what the diagnostics are told, while reads are bounded by the bytes really present.
std::vector<std::string> diagnose(const Bytes& image, std::uint64_t size) {
    const auto read = [&image](std::uint64_t offset, std::span<std::uint8_t, 512> buffer) {
        // With the default two sectors, LBA 5 asks for bytes 2560 to 3071 of 1024 and fails, which
        // yields the "could not read" line.
        if (offset + 512 > image.size()) return false;
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), 512, buffer.begin());
        return true;
    };
    std::vector<std::string> texts;
    for (const auto& line : sdcard::partition_diagnostics(read, size)) {
        // Any level other than info becomes "W", so a warning and an error look alike here.
        texts.push_back((line.level == spdlog::level::info ? "I " : "W ") + line.text);
    }
    return texts;
}

TEST(PartitionDiagnostics, ReportWhatTheTableAndBootSectorSay) {
    const auto with = [](auto change) {
        ImageLayout layout;
        change(layout);
        return make_image(layout);
    };
    // Clusters are the total less 32 reserved sectors and two FATs, divided by the cluster size:
    // by default (100 - 32 - 2) / 1 = 66.
    const struct {
        const char* name;
        Bytes image;
        std::uint64_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {"blank", Bytes(1024), 1024,
         {"W [sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank"}},
        {"shorter than a sector", Bytes(100), 100,
         {"W [sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank"}},
        {"unused entry", with([](ImageLayout& s) { s.type = 0; }), 1024,
         {"W [sdcard] partition 0 is empty/unused (type=0x00)"}},
        {"zero count", with([](ImageLayout& s) { s.count = 0; }), 1024,
         {"W [sdcard] partition 0 is empty/unused (type=0x0C)"}},
        {"past the end, boot sector missing", with([](ImageLayout& s) { s.lba = 5; }), 1024,
         {"W [sdcard] partition 0 (LBA 5, 100 sectors) extends past end of image",
          "W [sdcard] could not read partition boot sector (LBA 5)"}},
        {"odd sector size", with([](ImageLayout& s) { s.bytes_per_sector = 4096; }), 101 * 512,
         {"W [sdcard] partition reports 4096 bytes/sector (expected 512)"}},
        {"no sectors per cluster", with([](ImageLayout& s) { s.sectors_per_cluster = 0; }), 101 * 512,
         {"W [sdcard] invalid BPB: 0 sectors per cluster"}},
        {"small FAT12 by count", with([](ImageLayout&) {}), 101 * 512,
         {"I [sdcard] partition 0: type=0x0C @LBA1, fs=\"FAT32\", 1 sec/clus, 66 clusters (FAT12 by count)",
          "I [sdcard] note: volume declares FAT32 but has 66 clusters (< 65525 FAT32 minimum); a strict "
          "cluster-count check would read it as FAT12. This is the official borderline image — valid."}},
        {"borderline FAT32", with([](ImageLayout& s) { s.total_sectors = 32 + 2 + 65524; }), 101 * 512,
         {"I [sdcard] partition 0: type=0x0C @LBA1, fs=\"FAT32\", 1 sec/clus, 65524 clusters (FAT16 by count)",
          "I [sdcard] note: volume declares FAT32 but has 65524 clusters (< 65525 FAT32 minimum); a strict "
          "cluster-count check would read it as FAT16. This is the official borderline image — valid."}},
        {"real FAT32, invalid label bytes",
         with([](ImageLayout& s) {
             // 132282 sectors less 32 and 1200 leave 131050, or 65525 clusters of 2, the smallest
             // count that is FAT32.
             s.total_sectors = 32 + 2 * 600 + 65525 * 2;
             s.fat_size = 600;
             s.sectors_per_cluster = 2;
             // The literal is split because \xFFAB would be read as a single hex escape. The
             // expected text has U+FFFD for the bad byte and no trailing spaces.
             s.label = "\xFF" "AB     ";
         }),
         101 * 512,
         {"I [sdcard] partition 0: type=0x0C @LBA1, fs=\"\xEF\xBF\xBD" "AB\", 2 sec/clus, 65525 clusters (FAT32 by "
          "count)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagnose(c.image, c.size), c.lines);
    }
}

// The end of the partition is lba + count: 1 + 100 = 101 sectors fit in 101 * 512 bytes but not in
// 100 * 512. The huge entry ends at sector 8589934590, which no longer fits in 32 bits.
TEST(PartitionDiagnostics, FatPartitionRule) {
    const struct {
        const char* name;
        ImageLayout layout;
        std::uint64_t image_bytes;
        bool fat;
    } cases[] = {
        {"FAT32 LBA", {}, 101 * 512, true},
        {"active", {.status = 0x80}, 101 * 512, true},
        {"bad status", {.status = 0x01}, 101 * 512, false},
        {"FAT16", {.type = 0x06}, 101 * 512, true},
        {"NTFS", {.type = 0x07}, 101 * 512, false},
        {"starts at 0", {.lba = 0}, 101 * 512, false},
        {"no sectors", {.count = 0}, 101 * 512, false},
        {"one sector past the end", {}, 100 * 512, false},
        {"huge entry in 64 bits", {.lba = 0xFFFFFFFF, .count = 0xFFFFFFFF}, ~std::uint64_t{0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = make_image(c.layout);
        EXPECT_EQ(sdcard::has_fat_partition(std::span<const std::uint8_t, 512>(image.data(), 512), c.image_bytes),
                  c.fat);
    }
    // The entry is valid and 1 MiB has room for its 101 sectors, so the broken signature alone
    // decides the result.
    Bytes unsigned_image = make_image({});
    unsigned_image[511] = 0;
    EXPECT_FALSE(sdcard::has_fat_partition(std::span<const std::uint8_t, 512>(unsigned_image.data(), 512), 1 << 20));
}

}  // namespace
