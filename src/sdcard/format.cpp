/*
 * Lays an empty FAT32 volume onto a block device and builds the error texts that go with it. The
 * formatter first settles the geometry (cluster size, FAT size, cluster count), and the sector
 * builders then turn those numbers into boot and FsInfo images. Writes go from zeroed metadata to
 * FAT heads to boot sectors, and the first one that fails ends the run with its error. Nothing is
 * rolled back, so a failed run leaves the device partly overwritten.
 */
#include "sdcard/format.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "common/little_endian.hpp"
#include "sdcard/fat_layout.hpp"

namespace sdcard::format {

using common::Error;
using common::Result;
namespace lay = fat::layout;

namespace {

constexpr std::uint32_t reserved_sectors = 32;
constexpr std::uint32_t fat_copies = 2;
constexpr std::uint32_t fs_info_sector = 1;
// The FsInfo copy follows at 6 + 1 = 7, so both pairs must stay below reserved_sectors or they
// would overlap the first FAT.
constexpr std::uint32_t backup_boot_sector = 6;
constexpr std::uint32_t root_cluster = 2;
constexpr std::uint64_t min_clusters = 2;  // the root directory and one more

// Sectors per cluster by volume size, as the common FAT32 tables choose them.
std::uint32_t cluster_sectors_for(std::uint64_t total_sectors) {
    if (total_sectors <= 532480) return 1;      // up to 260 MB: 512 bytes
    if (total_sectors <= 16777216) return 8;    // up to 8 GB: 4 KB
    if (total_sectors <= 33554432) return 16;   // up to 16 GB: 8 KB
    if (total_sectors <= 67108864) return 32;   // up to 32 GB: 16 KB
    return 64;                                  // 32 KB
}

std::array<std::uint8_t, fat::sector_size> boot_sector(std::uint32_t total, std::uint32_t per_cluster,
                                                       std::uint32_t fat_sectors) {
    // Fields not set below stay zero, and FAT32 relies on that for root_entries, total_sectors_16
    // and fat_sectors_16.
    std::array<std::uint8_t, fat::sector_size> boot{};
    constexpr std::array<std::uint8_t, 11> jump_and_oem = {0xEB, 0x58, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1'};
    std::copy(jump_and_oem.begin(), jump_and_oem.end(), boot.begin());
    common::write_u16le(boot, lay::bytes_per_sector, fat::sector_size);
    boot[lay::sectors_per_cluster] = static_cast<std::uint8_t>(per_cluster);
    common::write_u16le(boot, lay::reserved_sectors, reserved_sectors);
    boot[lay::fat_count] = fat_copies;
    boot[lay::media] = 0xF8;
    common::write_u16le(boot, lay::sectors_per_track, 63);
    common::write_u16le(boot, lay::heads, 255);
    common::write_u32le(boot, lay::total_sectors_32, total);
    common::write_u32le(boot, lay::fat_sectors_32, fat_sectors);
    common::write_u32le(boot, lay::root_cluster, root_cluster);
    common::write_u16le(boot, lay::fs_info_sector, fs_info_sector);
    common::write_u16le(boot, lay::backup_boot_sector, backup_boot_sector);
    boot[lay::fat32_drive_number] = 0x80;
    boot[lay::fat32_boot_signature] = 0x29;
    common::write_u32le(boot, lay::fat32_volume_id, static_cast<std::uint32_t>(std::time(nullptr)));
    constexpr std::string_view label_and_type = "NO NAME    FAT32   ";
    // The first 11 characters are the space-padded label and the other 8 the type text; the
    // padding must be kept when editing the string.
    std::copy(label_and_type.begin(), label_and_type.begin() + 11, boot.begin() + lay::fat32_volume_label);
    std::copy(label_and_type.begin() + 11, label_and_type.end(), boot.begin() + lay::fat32_type_text);
    boot[lay::signature] = 0x55;
    boot[lay::signature + 1] = 0xAA;
    return boot;
}

std::array<std::uint8_t, fat::sector_size> fs_info(std::uint32_t free_clusters) {
    std::array<std::uint8_t, fat::sector_size> info{};
    common::write_u32le(info, lay::fs_info_lead, lay::fs_info_lead_value);
    common::write_u32le(info, lay::fs_info_struct, lay::fs_info_struct_value);
    common::write_u32le(info, lay::fs_info_free_count, free_clusters);
    // First cluster after the root directory; min_clusters guarantees that it exists.
    common::write_u32le(info, lay::fs_info_next_free, root_cluster + 1);
    common::write_u32le(info, lay::fs_info_trail, lay::fs_info_trail_value);
    return info;
}

}  // namespace

Result<void> format_fat32(fat::BlockDevice& device) {
    const std::uint64_t total = device.size() / fat::sector_size;
    // The boot sector stores the total in 32 bits, and this check also makes the narrowing casts
    // further down lossless.
    if (total > UINT32_MAX) return Error(fmt::format("{} sectors are too many for FAT32", total));
    const std::uint32_t per_cluster = cluster_sectors_for(total);

    // The smallest FAT that maps every cluster left beside it.
    std::uint64_t fat_sectors = 1;
    std::uint64_t clusters = 0;
    // FAT size and cluster count depend on each other, so start with one FAT sector and enlarge it
    // until it covers the clusters that remain. With 2048 sectors, the first pass finds 2014
    // clusters needing 16 FAT sectors; the second finds 1984, still needing 16, and stops. A
    // larger FAT never raises the cluster count, so two passes are enough.
    while (true) {
        const std::uint64_t overhead = reserved_sectors + fat_copies * fat_sectors;
        clusters = total > overhead ? (total - overhead) / per_cluster : 0;
        // Four bytes per entry, rounded up to whole sectors; the extra 2 covers reserved entries 0
        // and 1, as data clusters are numbered from 2.
        const std::uint64_t needed = ((clusters + 2) * 4 + fat::sector_size - 1) / fat::sector_size;
        if (needed <= fat_sectors) break;
        fat_sectors = needed;
    }
    if (clusters < min_clusters) {
        return Error(fmt::format("{} sectors are too few for a FAT32 volume", total));
    }

    // Reserved area, FATs and the root directory's cluster start out zeroed.
    const std::uint64_t metadata_bytes =
        (reserved_sectors + fat_copies * fat_sectors + per_cluster) * std::uint64_t{fat::sector_size};
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    // Must come before the other writes, since it covers their sectors too. Zero FAT entries mean
    // free clusters, and a zero first byte in the root cluster means an empty directory. Data
    // beyond that cluster is left as it was.
    for (std::uint64_t at = 0; at < metadata_bytes; at += zeros.size()) {
        const std::size_t count = std::min<std::uint64_t>(zeros.size(), metadata_bytes - at);
        if (auto written = device.write(at, std::span(zeros).first(count)); !written) return written;
    }

    std::array<std::uint8_t, 12> fat_start{};
    // The low byte repeats the media byte 0xF8 from the boot sector.
    common::write_u32le(fat_start, 0, 0x0FFFFFF8);  // media descriptor
    common::write_u32le(fat_start, 4, 0x0FFFFFFF);
    common::write_u32le(fat_start, 8, 0x0FFFFFFF);  // root directory: one cluster
    for (std::uint32_t copy = 0; copy < fat_copies; ++copy) {
        const std::uint64_t at = (reserved_sectors + copy * fat_sectors) * std::uint64_t{fat::sector_size};
        if (auto written = device.write(at, fat_start); !written) return written;
    }

    const auto boot = boot_sector(static_cast<std::uint32_t>(total), per_cluster, static_cast<std::uint32_t>(fat_sectors));
    // The root directory already occupies one cluster, so 1984 clusters leave 1983 free.
    const auto info = fs_info(static_cast<std::uint32_t>(clusters - 1));
    // Written last, so a run that stops after the zeroing but before this point leaves sector 0
    // without its 55 AA signature. Pairs land in sectors 0 and 1, then 6 and 7.
    for (std::uint32_t first : {0u, backup_boot_sector}) {
        if (auto written = device.write(std::uint64_t{first} * fat::sector_size, boot); !written) return written;
        if (auto written = device.write(std::uint64_t{first + fs_info_sector} * fat::sector_size, info); !written) {
            return written;
        }
    }
    return common::success();
}

// format_fat32 returns its errors without this prefix.
Error format_context(const Error& error) { return Error("formatting FAT32 volume: " + error.to_string()); }

Error locked_context(const std::filesystem::path& path, const std::error_code& os_error) {
    return Error(fmt::format("{} is in use (locked): {}", path.string(), os_error.message()));
}

}  // namespace sdcard::format
