#pragma once
// The status bar's small SD-card pictures, drawn pixel by pixel.

#include <array>
#include <cstdint>
#include <optional>

#include <wx/bitmap.h>

namespace desktop::main_window {

inline constexpr int sd_icon_width = 16;
inline constexpr int sd_icon_height = 20;
using SdIconPixels = std::array<std::uint8_t, sd_icon_width * sd_icon_height * 4>;

// What each of the six pictures shows, in their order.
enum class SdIcon : std::uint8_t { Empty, Idle, Reading, Writing, Unsaved, Corrupt };
inline constexpr std::size_t sd_icon_count = 6;

// A card in `colour` (0xRRGGBB) with half-colour contacts, crossed out in
// light grey when `crossed`; RGBA, rows top to bottom.
SdIconPixels sd_icon_pixels(std::uint32_t colour, bool crossed);

std::optional<wxBitmap> draw_sd_icon(std::uint32_t colour, bool crossed);

// The six pictures in SdIcon order for the theme; none when any of them
// cannot be made.
std::optional<std::array<wxBitmap, sd_icon_count>> sd_icon_set(bool dark);

}  // namespace desktop::main_window
