/*
 * Paints the SD-card pictures into an RGBA byte array and turns each into a bitmap. A style table
 * gives each state its colour per theme and whether it is crossed out; the set is built from it in
 * order, and one failed bitmap gives up the whole set.
 */
#include "desktop/main_window/sd_icons.hpp"

#include "desktop/app_icon/app_icon.hpp"

namespace desktop::main_window {

namespace {

struct SdIconStyle {
    std::uint32_t light;
    std::uint32_t dark;
    bool crossed;
};

// Indexed by the value of SdIcon, so the rows must keep that enum's order.
constexpr std::array<SdIconStyle, sd_icon_count> sd_icon_styles = {{
    {0xB2B2B2, 0x555555, false},  // slot empty
    {0x333333, 0xCCCCCC, false},  // card present, idle
    {0x2EC940, 0x2EC940, false},  // being read
    {0xE0362E, 0xE0362E, false},  // being written
    {0xF2A500, 0xF2A500, false},  // changes not yet written back
    {0xC02A2A, 0xC02A2A, true},   // corrupt or unformatted
}};

constexpr std::uint32_t cross_colour = 0xF2F2F2;

// Does not check bounds: x must lie in 0 to 15 and y in 0 to 19. Pixels never set keep alpha 0 and
// stay transparent.
void set_pixel(SdIconPixels& pixels, int x, int y, std::uint32_t colour) {
    std::uint8_t* p = pixels.data() + (y * sd_icon_width + x) * 4;
    p[0] = static_cast<std::uint8_t>(colour >> 16);
    p[1] = static_cast<std::uint8_t>(colour >> 8);
    p[2] = static_cast<std::uint8_t>(colour);
    p[3] = 0xFF;
}

}  // namespace

SdIconPixels sd_icon_pixels(std::uint32_t colour, bool crossed) {
    SdIconPixels pixels{};
    // The card: top right corner cut off, lower corners cut.
    const auto fill_row = [&](int y, int first, int last) {
        for (int x = first; x <= last; ++x) set_pixel(pixels, x, y, colour);
    };
    fill_row(1, 2, 12);
    fill_row(2, 1, 13);
    for (int y = 3; y <= 17; ++y) fill_row(y, 1, 14);
    fill_row(18, 2, 13);
    // Halves the three channels in one shift; the mask drops the bit each would push into its
    // neighbour: 0x2EC940 becomes 0x176420.
    const std::uint32_t half = (colour >> 1) & 0x7F7F7F;
    for (int y : {15, 16}) {
        for (int x : {3, 6, 9, 12}) set_pixel(pixels, x, y, half);
    }
    if (crossed) {
        for (int i = 0; i <= 8; ++i) {
            // Two strokes, each two pixels wide, cross over nine rows: x is 4, 5, 11, 12 in row 8,
            // then 7, 8, 8, 9 in row 12. Drawn last, they cover the contacts.
            const int step = 7 * i / 8;
            for (int x : {4 + step, 5 + step, 11 - step, 12 - step}) set_pixel(pixels, x, 8 + i, cross_colour);
        }
    }
    return pixels;
}

std::optional<wxBitmap> draw_sd_icon(std::uint32_t colour, bool crossed) {
    const SdIconPixels pixels = sd_icon_pixels(colour, crossed);
    return app_icon::bitmap_from_rgba(pixels, sd_icon_width, sd_icon_height);
}

std::optional<std::array<wxBitmap, sd_icon_count>> sd_icon_set(bool dark) {
    std::array<wxBitmap, sd_icon_count> set;
    for (std::size_t i = 0; i < sd_icon_count; ++i) {
        const SdIconStyle& style = sd_icon_styles[i];
        std::optional<wxBitmap> bitmap = draw_sd_icon(dark ? style.dark : style.light, style.crossed);
        if (!bitmap) return std::nullopt;
        set[i] = std::move(*bitmap);
    }
    return set;
}

}  // namespace desktop::main_window
