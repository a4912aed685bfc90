#pragma once
// Whole-file reads.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.hpp"

namespace common {

// Reads a regular file whole, without blocking on a FIFO or device. Fails
// with the system's error text (or "not a regular file", or "file larger than
// <max> bytes") so that the caller can wrap it with its own context.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                            std::uint64_t max_size = std::uint64_t{1} << 30);

}  // namespace common
