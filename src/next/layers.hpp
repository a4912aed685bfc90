#pragma once
// What the NextREGs set of the Layer 2, LoRes and tilemap displays, and the
// working clip windows the layers render with (each with its own index,
// apart from the register file's copies).

#include <array>
#include <cstdint>

#include "next/nextreg.hpp"

namespace next {

struct Layer2Display {
    bool enabled = false;
    std::uint16_t scroll_x = 0;  // 9 bits
    std::uint8_t scroll_y = 0;
    std::uint8_t resolution = 0;
    std::uint8_t palette_offset = 0;
};

struct LoRes {
    bool enabled = false;
    std::uint8_t scroll_x = 0;
    std::uint8_t scroll_y = 0;
    bool four_bit = false;
    bool half_select = false;
    std::uint8_t palette_offset = 0;
};

struct Tilemap {
    std::uint16_t scroll_x = 0;  // 10 bits
    std::uint8_t scroll_y = 0;
    std::uint8_t control = 0;
    std::uint8_t default_attr = 0;
    std::uint8_t map_base = 0x2C;
    std::uint8_t tile_base = 0x0C;
    std::uint8_t transp_index = 0x0F;
};

// Working clip windows by `Clip`, as the register file powers them on.
inline std::array<ClipWindow, 4> power_on_clips() { return NextregFile::power_on().clips; }

}  // namespace next
