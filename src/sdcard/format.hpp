#pragma once
// Making a fresh FAT32 volume, and the error texts of reformatting a card.

#include <filesystem>
#include <system_error>

#include "common/result.hpp"
#include "sdcard/fat.hpp"

namespace sdcard::format {

// Writes an empty FAT32 volume over the whole device: 32 reserved sectors with
// a backup boot sector, two FATs, the root directory in cluster 2 and a
// cluster size chosen from the device's size.
common::Result<void> format_fat32(fat::BlockDevice& device);

// "formatting FAT32 volume: <error>"
common::Error format_context(const common::Error& error);

// "<path> is in use (locked): <error>"
common::Error locked_context(const std::filesystem::path& path, const std::error_code& os_error);

}  // namespace sdcard::format
