#pragma once
// The ULA picture: screen memory, the frame's border changes and attribute
// writes turned into one RGB image, row by row, once per frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace spectrum {

struct UlaGeometry {
    std::uint32_t image_width;
    std::uint32_t image_height;
    std::uint32_t left_border;
    std::uint32_t top_border;
    std::uint32_t display_width;   // image pixels
    std::uint32_t display_height;
    std::uint32_t horizontal_scale;  // image pixels per display pixel
};

inline constexpr UlaGeometry kClassicGeometry{352, 296, 48, 56, 256, 192, 1};
inline constexpr std::size_t kClassicImageBytes = 352 * 296 * 3;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The classic ULA's colours; index 8 × bright + colour.
extern const std::array<Rgb, 16> kUlaColours;

// A ULAplus palette entry (GGGRRRBB) as RGB.
Rgb ulaplus_colour(std::uint8_t entry);

// Byte offset of display row y (0..191), column c (0..31) in the bitmap.
constexpr std::uint32_t bitmap_offset(std::uint32_t y, std::uint32_t c) {
    return ((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + c;
}

using UlaPlusPalette = std::array<std::uint8_t, 64>;

// What one frame's rendering reads. The logs hold entries with the fields
// of the ULA port's records: border changes (`tstate`, `colour`) and
// attribute writes (`t_state`, `offset`, `bank`, `value`), oldest first.
template <class BorderLog, class AttributeLog>
struct UlaFrameInput {
    std::span<const std::uint8_t> screen;  // byte 0 is address 0x4000; at least 0x1B00 bytes
    std::uint8_t displayed_bank = 5;       // attribute writes of other banks are skipped
    const BorderLog& border_log;
    const AttributeLog& attribute_log;
    std::uint32_t tstates_per_line = 224;
    std::uint32_t display_start = 60;         // T-state of a line's first display fetch
    std::uint8_t frame = 0;                   // bit 4 is the flash phase
    const UlaPlusPalette* ulaplus = nullptr;  // set while ULAplus mode is on
};

namespace detail {

inline void fill_pixels(std::uint8_t* row, std::uint32_t from, std::uint32_t to, Rgb colour) {
    for (std::uint32_t x = from; x < to; ++x) {
        row[3 * x] = colour.r;
        row[3 * x + 1] = colour.g;
        row[3 * x + 2] = colour.b;
    }
}

inline Rgb border_colour(std::uint8_t colour, const UlaPlusPalette* ulaplus) {
    return ulaplus ? ulaplus_colour((*ulaplus)[8 + (colour & 7)]) : kUlaColours[colour & 7];
}

}  // namespace detail

// Fills image rows [first_row, end_row) of a `geometry` image (3 bytes per
// pixel, no padding). Border changes show from the first row whose time
// ((row + 4) × line) has reached them; attribute writes apply to the cells
// drawn after them; bitmap bytes are those at the end of the frame.
template <class BorderLog, class AttributeLog>
void render_ula_frame(std::span<std::uint8_t> image, const UlaGeometry& geometry,
                      const UlaFrameInput<BorderLog, AttributeLog>& in, std::uint32_t first_row,
                      std::uint32_t end_row) {
    std::array<std::uint8_t, 768> attributes;
    for (std::size_t i = 0; i < attributes.size(); ++i) attributes[i] = in.screen[0x1800 + i];

    const auto& borders = in.border_log;
    const auto& writes = in.attribute_log;
    std::size_t border_at = 0;
    std::uint8_t border = borders.empty() ? 0 : borders[0].colour;
    std::size_t write_at = 0;
    const std::uint32_t row_bytes = geometry.image_width * 3;
    const std::uint32_t display_end = geometry.left_border + geometry.display_width;
    const std::uint32_t scale = geometry.horizontal_scale;

    for (std::uint32_t g = first_row; g < end_row; ++g) {
        const std::uint32_t row_time = (g + 4) * in.tstates_per_line;
        while (border_at + 1 < borders.size() && borders[border_at + 1].tstate <= row_time) {
            border = borders[++border_at].colour;
        }
        const Rgb border_rgb = detail::border_colour(border, in.ulaplus);
        std::uint8_t* row = image.data() + std::size_t{g} * row_bytes;
        if (g < geometry.top_border || g >= geometry.top_border + geometry.display_height) {
            detail::fill_pixels(row, 0, geometry.image_width, border_rgb);
            continue;
        }
        detail::fill_pixels(row, 0, geometry.left_border, border_rgb);
        detail::fill_pixels(row, display_end, geometry.image_width, border_rgb);

        const std::uint32_t y = g - geometry.top_border;
        const std::uint32_t line_time = (y + 64) * in.tstates_per_line + in.display_start;
        std::uint8_t* pixel = row + 3 * geometry.left_border;
        for (std::uint32_t c = 0; c < 32; ++c) {
            const std::uint32_t cell_time = line_time + 4 * c;
            while (write_at < writes.size() && writes[write_at].t_state <= cell_time) {
                const auto& write = writes[write_at++];
                if (write.bank == in.displayed_bank && write.offset < attributes.size()) {
                    attributes[write.offset] = write.value;
                }
            }
            const std::uint8_t bitmap = in.screen[bitmap_offset(y, c)];
            const std::uint8_t attribute = attributes[(y >> 3) * 32 + c];
            Rgb ink;
            Rgb paper;
            if (in.ulaplus) {
                const std::uint32_t group = (attribute >> 6) * 16u;
                ink = ulaplus_colour((*in.ulaplus)[group + (attribute & 7)]);
                paper = ulaplus_colour((*in.ulaplus)[group + 8 + ((attribute >> 3) & 7)]);
            } else {
                const std::uint32_t bright = (attribute & 0x40) ? 8 : 0;
                ink = kUlaColours[bright + (attribute & 7)];
                paper = kUlaColours[bright + ((attribute >> 3) & 7)];
                if ((attribute & 0x80) && (in.frame & 0x10)) std::swap(ink, paper);
            }
            for (int bit = 7; bit >= 0; --bit) {
                const Rgb colour = ((bitmap >> bit) & 1) ? ink : paper;
                for (std::uint32_t s = 0; s < scale; ++s) {
                    pixel[0] = colour.r;
                    pixel[1] = colour.g;
                    pixel[2] = colour.b;
                    pixel += 3;
                }
            }
        }
    }
}

}  // namespace spectrum
