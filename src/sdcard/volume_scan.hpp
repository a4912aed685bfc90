#pragma once
// The card check behind the desktop's Scan / Fix: whether an image file holds
// a readable FAT volume in its first partition, and how much is on it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sdcard/fat.hpp"

namespace sdcard {

struct VolumeReport {
    std::vector<std::string> problems;  // in the order found
    std::uint64_t files = 0;
    std::uint64_t folders = 0;  // directories met below the root
    std::uint64_t bytes = 0;    // sum of the file sizes
    bool healthy = false;       // no problems
};

inline constexpr std::uint32_t scan_depth_limit = 64;
inline constexpr std::uint64_t scan_directory_limit = 10000;

// Scans the image file on disk (never a card's overlay) read-only. Every
// failure becomes a problem line.
VolumeReport open_card_volume(const std::filesystem::path& image_path);

// Walks the whole tree from the root into `report`; a directory whose
// clusters were met before is a problem and not entered. False when the
// directory limit stops the walk.
bool walk_card_tree(fat::Volume& volume, VolumeReport& report);

}  // namespace sdcard
