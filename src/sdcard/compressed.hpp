#pragma once
// SD images packed in a zstd frame, a gzip stream or a zip archive,
// decompressed whole into memory (at most 4 GiB).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/byte_buffer.hpp"
#include "common/result.hpp"

namespace sdcard {

enum class ContainerKind { zstd, gzip, zip };

std::string_view kind_name(ContainerKind kind);

inline constexpr std::uint64_t max_image_bytes = std::uint64_t{1} << 32;
// A packed file holds at most the image plus its container's framing.
inline constexpr std::uint64_t max_packed_bytes = max_image_bytes + (std::uint64_t{16} << 20);

struct DecompressedImage {
    common::ByteBuffer bytes;
    std::uint64_t sectors = 0;  // whole 512-byte sectors
};

// Decompresses packed bytes. `cap` bounds the result; one byte more is an error.
common::Result<common::ByteBuffer> decompress_image(ContainerKind kind, std::span<const std::uint8_t> packed,
                                                    std::uint64_t cap = max_image_bytes);

// Reads the file in chunks through the decoder, after checking its size.
common::Result<DecompressedImage> load_compressed_image(const std::filesystem::path& path, ContainerKind kind);

}  // namespace sdcard
