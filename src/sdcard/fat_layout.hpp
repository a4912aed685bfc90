/*
 * Gives the byte positions and marker values for reading or building FAT sectors directly in a raw
 * buffer. Boot sector and FsInfo offsets count from the start of their sector, directory offsets
 * from the start of one 32-byte entry. Multi-byte fields are little-endian and may be unaligned,
 * such as bytes_per_sector at 11.
 */
#pragma once
// On-disk layout of FAT volumes shared by the file system and the formatter:
// boot sector and FsInfo field offsets.

#include <cstddef>
#include <cstdint>

namespace sdcard::fat::layout {

// Boot sector (BIOS parameter block).
inline constexpr std::size_t bytes_per_sector = 11;
inline constexpr std::size_t sectors_per_cluster = 13;
inline constexpr std::size_t reserved_sectors = 14;
inline constexpr std::size_t fat_count = 16;
inline constexpr std::size_t root_entries = 17;
inline constexpr std::size_t total_sectors_16 = 19;
inline constexpr std::size_t media = 21;
// Zero on a FAT32 volume, where fat_sectors_32 holds the FAT size instead.
inline constexpr std::size_t fat_sectors_16 = 22;
inline constexpr std::size_t sectors_per_track = 24;
inline constexpr std::size_t heads = 26;
inline constexpr std::size_t total_sectors_32 = 32;
inline constexpr std::size_t fat_sectors_32 = 36;
inline constexpr std::size_t fat32_version = 42;
inline constexpr std::size_t root_cluster = 44;
inline constexpr std::size_t fs_info_sector = 48;
inline constexpr std::size_t backup_boot_sector = 50;
inline constexpr std::size_t fat32_drive_number = 64;
inline constexpr std::size_t fat32_boot_signature = 66;
inline constexpr std::size_t fat32_volume_id = 67;
inline constexpr std::size_t fat32_volume_label = 71;
inline constexpr std::size_t fat32_type_text = 82;
inline constexpr std::size_t signature = 510;  // 55 AA

// FsInfo sector.
inline constexpr std::size_t fs_info_lead = 0;
inline constexpr std::size_t fs_info_struct = 484;
inline constexpr std::size_t fs_info_free_count = 488;
inline constexpr std::size_t fs_info_next_free = 492;
inline constexpr std::size_t fs_info_trail = 508;
inline constexpr std::uint32_t fs_info_lead_value = 0x41615252;
inline constexpr std::uint32_t fs_info_struct_value = 0x61417272;
// Stored little-endian at 508 this becomes 00 00 55 AA, so the sector ends in the same two bytes
// at 510 as a boot sector.
inline constexpr std::uint32_t fs_info_trail_value = 0xAA550000;
inline constexpr std::uint32_t fs_info_unknown = 0xFFFFFFFF;

// Directory entry (32 bytes).
inline constexpr std::size_t entry_size = 32;
inline constexpr std::size_t entry_attributes = 11;
inline constexpr std::size_t entry_case = 12;
inline constexpr std::size_t entry_create_time = 14;
inline constexpr std::size_t entry_create_date = 16;
inline constexpr std::size_t entry_access_date = 18;
// Upper 16 bits of the first cluster; entry_cluster_low has the rest. Cluster 0x00012345 is split
// into 0x0001 here and 0x2345 there.
inline constexpr std::size_t entry_cluster_high = 20;
inline constexpr std::size_t entry_write_time = 22;
inline constexpr std::size_t entry_write_date = 24;
inline constexpr std::size_t entry_cluster_low = 26;
inline constexpr std::size_t entry_size_field = 28;
inline constexpr std::uint8_t entry_end = 0x00;
inline constexpr std::uint8_t entry_deleted = 0xE5;

// A FAT32 entry uses only its low 28 bits, so mask the top four off before comparing or following
// a cluster number.
inline constexpr std::uint32_t fat32_entry_mask = 0x0FFFFFFF;

}  // namespace sdcard::fat::layout
