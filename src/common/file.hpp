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

// Replaces the file at `path` with `bytes`: writes a new file beside it
// (mode 0666 less the umask), syncs it and renames it over `path`. On failure
// the previous file is unchanged and the new one removed; the error is the
// system's text.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace common
