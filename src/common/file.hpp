#pragma once
// Whole-file reads and safe replacement of user files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace common {

// Reads a regular file whole, without blocking on a FIFO or device. Fails
// with the system's error text (or "not a regular file", or "file larger than
// <max> bytes") so that the caller can wrap it with its own context.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                            std::uint64_t max_size = std::uint64_t{1} << 30);

// Writes `bytes` as the file at `path` through an OutputFile: a regular file
// (or the final target of a symbolic link) is replaced by a synced new file
// renamed over it, so that on failure the previous file is unchanged; a
// device, FIFO or socket is written in place; a folder is refused. The error
// is the system's text.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace common
