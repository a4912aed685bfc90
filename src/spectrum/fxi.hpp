#pragma once
// FXI program containers: a chain of images, each a list of memory regions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace spectrum {

struct FxiRegion {
    std::vector<std::uint8_t> data;  // stored bytes; empty for BSS
    std::uint16_t address = 0;
    std::uint16_t size = 0;          // bytes occupied in memory; the rest of `data` is zero
    std::uint8_t kind = 0;           // 0 CODE, 1 DATA, 2 BSS
};

struct FxiImage {
    std::vector<FxiRegion> regions;
    std::vector<std::uint16_t> relocations;
    std::uint16_t entry = 0;
    std::uint16_t page_address = 0;
    std::optional<std::uint8_t> page;
    bool has_relocations = false;
    bool flag_bit_1 = false;
    std::uint8_t header_byte_5 = 0;
};

namespace fxi {

// The largest file worth reading: an image (at most 65,535 bytes each) for
// every page number and one without a page, then the end marker.
inline constexpr std::uint64_t largest_file_size = 257 * std::uint64_t{0xFFFF} + 5;

common::Result<std::vector<FxiImage>> parse(std::span<const std::uint8_t> bytes);

}  // namespace fxi
}  // namespace spectrum
