#pragma once
// The file a packed SD image is unpacked into: unlinked from the start, so
// that it vanishes with its last descriptor, and sparse, so that the zero
// blocks of an image take no disk space.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "common/result.hpp"
#include "sdcard/image_file.hpp"

namespace sdcard {

// A new empty file in `folder` (created when missing) without a name:
// O_TMPFILE where the file system has it, else a named temporary removed at
// once. Fails with "creating a temporary file in <folder>" over the OS error.
common::Result<ImageFile> create_unlinked_file(const std::filesystem::path& folder);

// Writes a stream of bytes into a file from offset 0, skipping all-zero
// blocks, which an empty file holds as holes.
class SparseWriter {
public:
    explicit SparseWriter(const ImageFile& file) : file_(file) {}

    // Appends the bytes at size().
    std::error_code write(std::span<const std::uint8_t> bytes);
    // Sets the file's length to size(), for zero blocks at the end.
    std::error_code finish();
    std::uint64_t size() const { return size_; }

    static constexpr std::size_t block_size = 4096;

private:
    const ImageFile& file_;
    std::uint64_t size_ = 0;
};

}  // namespace sdcard
