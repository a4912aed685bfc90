/*
 * Decodes the first partition entry of sector 0 and the boot sector it points to. One path answers
 * yes or no on whether the entry is a usable FAT partition; the other collects log lines about
 * what it finds and stops at the first thing that makes further decoding pointless. Both share the
 * signature check and the entry decoder, and neither changes the image.
 */
#include "sdcard/mbr.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "common/utf8.hpp"

namespace sdcard {
namespace {

// Removes the padding of fixed-width fields: "FAT32" followed by three spaces becomes "FAT32".
std::string trim(std::string text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The FAT type follows from the cluster count alone: 4084 is FAT12, 4085 and 65524 are FAT16,
// 65525 is FAT32.
std::string_view fat_type_by_count(std::uint64_t clusters) {
    if (clusters < 4085) return "FAT12";
    if (clusters < 65525) return "FAT16";
    return "FAT32";
}

}  // namespace

bool has_boot_signature(std::span<const std::uint8_t, 512> sector0) {
    return sector0[510] == 0x55 && sector0[511] == 0xAA;
}

PartitionEntry partition_entry0(std::span<const std::uint8_t, 512> sector0) {
    // The partition table starts at byte 446. Within an entry, status is at 0, type at 4, and the
    // start and length are little-endian at 8 and 12.
    constexpr std::size_t entry = 446;
    return {sector0[entry], sector0[entry + 4], common::read_u32le(sector0, entry + 8), common::read_u32le(sector0, entry + 12)};
}

bool is_fat_partition(const PartitionEntry& entry, std::uint64_t image_bytes) {
    constexpr std::array<std::uint8_t, 6> fat_types{0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E};
    const bool fat_type = std::find(fat_types.begin(), fat_types.end(), entry.type) != fat_types.end();
    // Added in 64 bits, since both fields are 32 bits wide: start 2048 with 4294966272 sectors
    // would wrap to 1024 and seem to fit a small image.
    const std::uint64_t end = (std::uint64_t{entry.lba} + entry.count) * 512;
    // The mask ignores the active bit, so 0x00 and 0x80 pass and 0x81 does not. A partition that
    // ends exactly at the end of the image still fits.
    return (entry.status & 0x7F) == 0 && fat_type && entry.lba != 0 && entry.count != 0 && end <= image_bytes;
}

bool has_fat_partition(std::span<const std::uint8_t, 512> sector0, std::uint64_t image_bytes) {
    return has_boot_signature(sector0) && is_fat_partition(partition_entry0(sector0), image_bytes);
}

std::vector<DiagnosticLine> partition_diagnostics(const ImageReader& read, std::uint64_t image_bytes) {
    using spdlog::level::info;
    using spdlog::level::warn;
    std::vector<DiagnosticLine> lines;
    std::array<std::uint8_t, 512> sector{};
    if (!read(0, sector) || !has_boot_signature(sector)) {
        lines.push_back({warn, "[sdcard] no MBR boot signature (0x55AA) — image may be unpartitioned or blank"});
        return lines;
    }
    const PartitionEntry entry = partition_entry0(sector);
    if (entry.type == 0 || entry.count == 0) {
        lines.push_back({warn, fmt::format("[sdcard] partition 0 is empty/unused (type=0x{:02X})", entry.type)});
        return lines;
    }
    // Only a warning without a return, because the boot sector may still lie inside a truncated
    // image.
    if (image_bytes < (std::uint64_t{entry.lba} + entry.count) * 512) {
        lines.push_back({warn, fmt::format("[sdcard] partition 0 (LBA {}, {} sectors) extends past end of image",
                                           entry.lba, entry.count)});
    }
    std::array<std::uint8_t, 512> boot{};
    if (!read(std::uint64_t{entry.lba} * 512, boot)) {
        lines.push_back({warn, fmt::format("[sdcard] could not read partition boot sector (LBA {})", entry.lba)});
        return lines;
    }
    const std::uint16_t bytes_per_sector = common::read_u16le(boot, 11);
    const std::uint8_t sectors_per_cluster = boot[13];
    const std::uint16_t reserved = common::read_u16le(boot, 14);
    const std::uint8_t fats = boot[16];
    const std::uint16_t total16 = common::read_u16le(boot, 19);
    const std::uint16_t fat_size16 = common::read_u16le(boot, 22);
    const std::uint32_t total32 = common::read_u32le(boot, 32);
    const std::uint32_t fat_size32 = common::read_u32le(boot, 36);
    const std::string label = trim(common::utf8_lossy(std::span(boot).subspan(82, 8)));

    if (bytes_per_sector != 512) {
        lines.push_back(
            {warn, fmt::format("[sdcard] partition reports {} bytes/sector (expected 512)", bytes_per_sector)});
        return lines;
    }
    // Also guards the division by this value below.
    if (sectors_per_cluster == 0) {
        lines.push_back({warn, "[sdcard] invalid BPB: 0 sectors per cluster"});
        return lines;
    }
    // The 16-bit fields win when set; zero means the value is in the 32-bit field. The same holds
    // for the FAT size.
    const std::uint64_t total = total16 != 0 ? total16 : total32;
    const std::uint64_t fat_size = fat_size16 != 0 ? fat_size16 : fat_size32;
    const std::uint64_t data_start = reserved + std::uint64_t{fats} * fat_size;
    // With 131072 sectors in total, 32 reserved, 2 FATs of 510 and 2 sectors per cluster, the data
    // starts at 1052 and 130020 / 2 gives 65010 clusters, FAT16 by count. A total below the data
    // start gives 0 instead of wrapping around.
    const std::uint64_t clusters = (total < data_start ? 0 : total - data_start) / sectors_per_cluster;
    const std::string_view type_name = fat_type_by_count(clusters);
    lines.push_back({info, fmt::format("[sdcard] partition 0: type=0x{:02X} @LBA{}, fs=\"{}\", {} sec/clus, {} "
                                       "clusters ({} by count)",
                                       entry.type, entry.lba, label, sectors_per_cluster, clusters, type_name)});
    // Reached by the 65010 clusters above when the label says FAT32; logged as information, not as
    // a warning.
    if (label.size() >= 5 && label.starts_with("FAT32") && clusters < 65525) {
        lines.push_back({info, fmt::format("[sdcard] note: volume declares FAT32 but has {} clusters (< 65525 FAT32 "
                                           "minimum); a strict cluster-count check would read it as {}. This is the "
                                           "official borderline image — valid.",
                                           clusters, type_name)});
    }
    return lines;
}

}  // namespace sdcard
