#pragma once
// The program's icon: one PNG built into the program, decoded once into RGBA
// pixels and rendered at any square size.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <wx/bitmap.h>

class wxTopLevelWindow;

namespace desktop::app_icon {

struct DecodedIcon {
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The PNG file built into the program.
std::span<const std::uint8_t> embedded_png();

// Decodes an 8-bit RGBA PNG; anything else, or a broken file, logs one
// warning and yields none.
std::optional<DecodedIcon> decode_app_icon(std::span<const std::uint8_t> png);

// The built-in icon, decoded on the first call; null when it could not be.
const DecodedIcon* app_icon();

// The icon reduced or enlarged to edge × edge RGBA pixels by an alpha-weighted
// box filter: fully transparent areas stay (0, 0, 0, 0).
std::vector<std::uint8_t> render_icon_pixels(const DecodedIcon& icon, std::uint32_t edge);

// The built-in icon as an edge × edge bitmap; none without an icon.
std::optional<wxBitmap> render_app_icon(std::uint32_t edge);

// A bitmap of width × height RGBA pixels (rows top to bottom); none when the
// toolkit cannot make it or the pixels are too few.
std::optional<wxBitmap> bitmap_from_rgba(std::span<const std::uint8_t> rgba, int width, int height);

// Gives the window the built-in icon at its full size; does nothing without
// an icon or a window.
void set_window_app_icon(wxTopLevelWindow* window);

}  // namespace desktop::app_icon
