#pragma once
// The MBR's first partition entry: the rule for a usable FAT partition, and
// the diagnostics logged when a raw image is opened.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace sdcard {

struct PartitionEntry {
    std::uint8_t status = 0;
    std::uint8_t type = 0;
    std::uint32_t lba = 0;    // first sector
    std::uint32_t count = 0;  // sectors
};

bool has_boot_signature(std::span<const std::uint8_t, 512> sector0);
PartitionEntry partition_entry0(std::span<const std::uint8_t, 512> sector0);

// Entry 0 describes a FAT partition (types 01 04 06 0B 0C 0E, status 00 or
// 80, non-zero start and length) that ends within `image_bytes`.
bool is_fat_partition(const PartitionEntry& entry, std::uint64_t image_bytes);
// The same, for sector 0 of an image; false without a boot signature.
bool has_fat_partition(std::span<const std::uint8_t, 512> sector0, std::uint64_t image_bytes);

struct DiagnosticLine {
    spdlog::level::level_enum level = spdlog::level::warn;
    std::string text;
};

// Reads the 512 bytes at a byte offset; false when they cannot all be read.
using ImageReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t, 512> buffer)>;

// What an image's partition table and the first partition's boot sector say.
std::vector<DiagnosticLine> partition_diagnostics(const ImageReader& read, std::uint64_t image_bytes);

}  // namespace sdcard
