#pragma once
// SD images packed in a zstd frame, a gzip stream or a zip archive (at most
// 4 GiB unpacked). A file is unpacked into an unlinked sparse temporary
// file, with a few MiB of memory whatever its size; bytes in memory are
// decoded into memory.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/byte_buffer.hpp"
#include "common/result.hpp"
#include "sdcard/image_file.hpp"

namespace sdcard {

enum class ContainerKind { zstd, gzip, zip };

std::string_view kind_name(ContainerKind kind);

inline constexpr std::uint64_t max_image_bytes = std::uint64_t{1} << 32;
// A packed file holds at most the image plus its container's framing.
inline constexpr std::uint64_t max_packed_bytes = max_image_bytes + (std::uint64_t{16} << 20);

// Where a packed file is unpacked, and what cuts the unpacking short.
struct UnpackOptions {
    std::filesystem::path folder;             // of the temporary file; empty: the system's temporary folder
    const std::atomic<bool>* stop = nullptr;  // once set: "<kind>: unpacking cancelled"
    std::chrono::milliseconds progress_interval{1000};  // between the progress lines of a long unpacking
};

// The options of the program's card openings: its cache folder and stop
// flag, set at start and cleared before the flag goes away.
void set_unpack_options(UnpackOptions options);
UnpackOptions unpack_options();

struct UnpackedImage {
    ImageFile file;  // unlinked; zero blocks are holes
    std::uint64_t sectors = 0;  // whole 512-byte sectors
};

// Decompresses packed bytes. `cap` bounds the result; one byte more is an error.
common::Result<common::ByteBuffer> decompress_image(ContainerKind kind, std::span<const std::uint8_t> packed,
                                                    std::uint64_t cap = max_image_bytes);

// Reads the file in chunks through the decoder, after checking its size,
// and writes the image into a new temporary file in the options' folder.
common::Result<UnpackedImage> load_compressed_image(const std::filesystem::path& path, ContainerKind kind,
                                                    const UnpackOptions& options = unpack_options());

}  // namespace sdcard
