#pragma once
// TAP files: a plain sequence of length-prefixed blocks, as the ROM saves them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace spectrum {

// One TAP block body: the flag byte, the bytes between, and the checksum byte.
struct TapBlock {
    std::uint8_t flag = 0;
    std::vector<std::uint8_t> data;
    std::uint8_t checksum = 0;

    bool operator==(const TapBlock&) const = default;
};

namespace tap {

// A TAP of more blocks is refused: each costs far more held than read.
inline constexpr std::size_t max_blocks = std::size_t{1} << 20;

// Splits a whole TAP file into its blocks; checksums are not checked here.
common::Result<std::vector<TapBlock>> parse(std::span<const std::uint8_t> bytes);

}  // namespace tap
}  // namespace spectrum
