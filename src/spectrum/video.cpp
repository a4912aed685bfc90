/*
 * Builds the colour tables and ULAplus conversion that turn palette values into 8-bit RGB.
 */
#include "spectrum/video.hpp"

namespace spectrum {
namespace {

// Repeats the 3 bits down the byte, so 0 stays 0 and 7 gives 252 | 3 = 255.
constexpr std::uint8_t widen(std::uint32_t v) { return static_cast<std::uint8_t>((v * 36) | (v >> 1)); }

}  // namespace

const std::array<Rgb, 16> kUlaColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xD7}, {0xD7, 0x00, 0x00}, {0xD7, 0x00, 0xD7},
    {0x00, 0xD7, 0x00}, {0x00, 0xD7, 0xD7}, {0xD7, 0xD7, 0x00}, {0xD7, 0xD7, 0xD7},
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0x00}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF},
}};

// Constant initialisation makes the table ready before any dynamic initialiser runs.
constinit const std::array<Rgb, 512> kRgb333 = [] {
    std::array<Rgb, 512> table;
    for (std::uint32_t v = 0; v < 512; ++v) table[v] = rgb333(v);
    return table;
}();

Rgb ulaplus_colour(std::uint8_t entry) {
    const std::uint32_t green = entry >> 5;
    const std::uint32_t red = (entry >> 2) & 7;
    const std::uint32_t blue2 = entry & 3;
    // The low bit is set for nonzero blue, so 0, 1, 2, 3 become 0, 3, 5, 7.
    const std::uint32_t blue = (blue2 << 1) | (blue2 != 0 ? 1u : 0u);
    return {widen(red), widen(green), widen(blue)};
}

}  // namespace spectrum
