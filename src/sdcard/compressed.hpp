#pragma once
// SD images packed in a zstd frame, a gzip stream or a zip archive,
// decompressed whole into memory (at most 4 GiB).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace sdcard {

enum class ContainerKind { zstd, gzip, zip };

std::string_view kind_name(ContainerKind kind);

inline constexpr std::uint64_t max_image_bytes = std::uint64_t{1} << 32;

struct DecompressedImage {
    std::vector<std::uint8_t> bytes;
    std::uint64_t sectors = 0;  // whole 512-byte sectors
};

// Decompresses packed bytes. `cap` bounds the result; one byte more is an error.
common::Result<std::vector<std::uint8_t>> decompress_image(ContainerKind kind, std::span<const std::uint8_t> packed,
                                                           std::uint64_t cap = max_image_bytes);

// Reads the file and decompresses it.
common::Result<DecompressedImage> load_compressed_image(const std::filesystem::path& path, ContainerKind kind);

}  // namespace sdcard
