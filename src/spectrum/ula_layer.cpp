// The Next's ULA layer: the ULA picture through the 9-bit palette, with a
// transparency mask for the layers behind it.

#include <bit>

#include "spectrum/video.hpp"

namespace spectrum {
namespace {

// One palette index's colour, or the fallback colour with the transparent flag in bit 24.
constexpr std::uint32_t kTransparent = 1u << 24;

struct LayerColours {
    const UlaLayerOptions& o;
    std::uint32_t fallback;

    std::uint32_t operator[](std::uint32_t index) const {
        if (index > 255) return fallback | kTransparent;
        const std::uint16_t entry = o.palette[index];
        return (entry >> 1 & 0xFF) == o.transparency ? (fallback | kTransparent) : detail::packed(kRgb333[entry & 0x1FF]);
    }
};

// Ink and paper indexes of an attribute; paper 256 means transparent.
struct InkPaper {
    std::uint32_t ink;
    std::uint32_t paper;
};

InkPaper ink_paper(std::uint8_t a, const UlaLayerOptions& o, bool flash_phase) {
    if (o.ulanext) {
        const std::uint8_t m = o.ink_mask;
        const bool listed = m != 0 && m != 0xFF && ((m + 1u) & m) == 0;
        if (!listed) return {static_cast<std::uint32_t>(a & m), 256};
        return {static_cast<std::uint32_t>(a & m), 128u + (a >> std::popcount(m))};
    }
    if (o.ulaplus) {
        const std::uint32_t group = (a >> 6) * 16u;
        return {0xC0 + group + (a & 7), 0xC8 + group + ((a >> 3) & 7)};
    }
    const std::uint32_t bright = (a & 0x40) ? 8 : 0;
    const InkPaper ip{bright + (a & 7), 16 + bright + ((a >> 3) & 7)};
    return ((a & 0x80) && flash_phase) ? InkPaper{ip.paper, ip.ink} : ip;
}

void put(std::uint8_t* out, std::uint32_t colour) { std::memcpy(out, &colour, 3); }

// Each bit of a byte, bit 7 first, as an all-ones or zero word.
constexpr auto kBitMasks = [] {
    std::array<std::array<std::uint32_t, 8>, 256> masks{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        for (std::uint32_t k = 0; k < 8; ++k) masks[b][k] = ((b >> (7 - k)) & 1) ? ~0u : 0u;
    }
    return masks;
}();

}  // namespace

void render_ula_layer(std::span<std::uint8_t> image, const UlaGeometry& geometry, std::span<const std::uint8_t> screen,
                      std::uint8_t border, std::uint8_t frame, const UlaLayerOptions& o, std::span<std::uint8_t> mask,
                      std::uint32_t first_row, std::uint32_t end_row) {
    const LayerColours colours{o, detail::packed(o.fallback)};
    const std::uint32_t border_index = (border & 7u) | (o.ulanext ? 128u : o.ulaplus ? 0xC8u : 16u);
    const std::uint32_t border_colour =
        o.layer_enabled ? colours[border_index] & 0xFFFFFF : colours.fallback;
    const bool flash_phase = (frame & 0x10) != 0;
    const std::size_t row_bytes = std::size_t{geometry.image_width} * 3;
    const std::uint32_t display_end = geometry.left_border + geometry.display_width;
    const std::uint32_t scale = geometry.horizontal_scale;
    // Pixel pairs go in 8-byte stores when the right border follows to take the spill.
    const bool paired_stores = scale == 2 && display_end < geometry.image_width;
    const bool hires = o.screen_mode == 6;
    const std::uint32_t bitmap_base = o.screen_mode == 1 ? 0x2000 : 0;
    const std::uint32_t attribute_base = o.screen_mode == 1 ? 0x3800 : 0x1800;
    std::array<std::uint32_t, 2> hires_colours{colours[31 - (o.hires_ink & 7)],
                                               colours[8 + (o.hires_ink & 7)]};
    const auto nothing = [](std::uint32_t, std::uint32_t) {};
    // Border pixels [from, to) of a row but the hidden ones.
    const auto border_around = [&](std::uint8_t* row, std::uint32_t from, std::uint32_t to) {
        split_by(
            o.hidden, from, to,
            [&](std::uint32_t a, std::uint32_t b) { detail::fill_pixels(row + 3 * a, b - a, border_colour); }, nothing);
    };
    // The display pixels x that lie wholly in the hidden pixels.
    const auto display_x = [&](std::uint32_t p) {
        return p <= geometry.left_border ? 0u : std::min<std::uint32_t>((p - geometry.left_border) / scale, 256);
    };
    HiddenRuns hidden_x;
    for (std::size_t i = 0; i < hidden_x.size(); ++i) {
        const std::uint32_t from = display_x(o.hidden[i].from + scale - 1);
        hidden_x[i] = {from, std::max(from, display_x(o.hidden[i].to))};
    }
    const bool display_hidden = std::ranges::any_of(hidden_x, [](auto run) { return run.from == 0 && run.to == 256; });
    // Calls shown(a, b) for the display pixels [from, to) outside the hidden ones.
    const auto shown_display = [&](std::uint32_t from, std::uint32_t to, auto&& shown) {
        split_by(hidden_x, from, to, shown, nothing);
    };

    for (std::uint32_t g = first_row; g < end_row; ++g) {
        std::uint8_t* row = image.data() + g * row_bytes;
        if (g < geometry.top_border || g >= geometry.top_border + geometry.display_height) {
            border_around(row, 0, geometry.image_width);
            continue;
        }
        border_around(row, 0, geometry.left_border);
        if (display_hidden) {
            border_around(row, display_end, geometry.image_width);
            continue;
        }
        const std::uint32_t y = g - geometry.top_border;
        const std::uint32_t s = (y + o.y_scroll) % 192;
        const bool y_clipped = y < o.clip_y1 || y > o.clip_y2;
        std::uint8_t* out = row + 3 * geometry.left_border;
        std::uint8_t* mask_row = mask.data() + y * 256;

        if (hires) {
            for (std::uint32_t i = 0; i < geometry.display_width; ++i, out += 3) {
                const std::uint32_t x = i / 2;
                if (std::ranges::any_of(hidden_x, [x](auto run) { return x >= run.from && x < run.to; })) continue;
                const std::uint32_t q = 2u * o.x_scroll + o.fine_scroll + i;
                const std::uint8_t byte = screen[bitmap_offset(s, (q >> 4) & 31) + ((q & 8) ? 0x2000 : 0)];
                const std::uint32_t ink = (byte >> (7 - (q & 7))) & 1;
                std::uint32_t c = hires_colours[ink];
                if (!o.layer_enabled || y_clipped || x < o.clip_x1 || x > o.clip_x2) c = colours.fallback | kTransparent;
                put(out, c);
                mask_row[x] = (c & kTransparent) ? 1 : 0;
            }
            border_around(row, display_end, geometry.image_width);
            continue;
        }
        // The line in screen columns u, then shown from u = x + x_scroll within the clip window.
        const std::uint32_t x_first = o.clip_x1;
        const std::uint32_t x_end = o.layer_enabled && !y_clipped && o.clip_x1 <= o.clip_x2 ? o.clip_x2 + 1u : x_first;
        std::array<std::uint32_t, 256> line;
        // The screen columns that the pixels shown, outside the hidden ones, read.
        std::uint32_t needed = 0;
        const auto need = [&](std::uint32_t from, std::uint32_t to) {
            for (std::uint32_t x = from; x < to; x += 8 - ((x + o.x_scroll) & 7)) {
                needed |= 1u << (((x + o.x_scroll) & 0xFF) >> 3);
            }
        };
        shown_display(x_first, std::max(x_first, x_end), need);
        if (needed != 0) {
            const std::uint8_t* attributes =
                o.screen_mode == 2 ? nullptr : screen.data() + attribute_base + (s >> 3) * 32;
            // Colours of the last attribute seen, kept while the columns repeat it.
            std::uint32_t last_attribute = ~0u, paper = 0, difference = 0;
            for (std::uint32_t columns = needed; columns != 0; columns &= columns - 1) {
                const auto column = static_cast<std::uint32_t>(std::countr_zero(columns));
                const std::uint32_t offset = bitmap_offset(s, column);
                const std::uint8_t byte = screen[offset + bitmap_base];
                const std::uint8_t attribute = attributes ? attributes[column] : screen[offset + 0x2000];
                if (attribute != last_attribute) {
                    last_attribute = attribute;
                    const InkPaper ip = ink_paper(attribute, o, flash_phase);
                    paper = colours[ip.paper];
                    difference = colours[ip.ink] ^ paper;
                }
                const auto& bits = kBitMasks[byte];
                for (std::uint32_t k = 0; k < 8; ++k) line[column * 8 + k] = paper ^ (difference & bits[k]);
            }
        }
        // Clipped up to x_first, shown up to x_end, clipped after.
        const std::uint32_t clipped = colours.fallback | kTransparent;
        const auto fill = [&](auto&& store) {
            const auto run = [&](std::uint32_t from, std::uint32_t to, auto&& colour) {
                shown_display(from, to, [&](std::uint32_t a, std::uint32_t b) {
                    for (std::uint32_t x = a; x < b; ++x) store(x, colour(x));
                });
            };
            const auto outside = [&](std::uint32_t) { return clipped; };
            run(0, x_first, outside);
            const std::uint32_t x_scroll = o.x_scroll;
            run(x_first, x_end, [&](std::uint32_t x) { return line[(x + x_scroll) & 0xFF]; });
            run(x_end, 256, outside);
        };
        if (paired_stores) {
            // Both pixels in one store; its last two bytes are the next pixel's, written after.
            fill([&](std::uint32_t x, std::uint32_t c) {
                mask_row[x] = static_cast<std::uint8_t>(c >> 24);
                const std::uint64_t rgb = c & 0xFFFFFF;
                const std::uint64_t pair = rgb | rgb << 24;
                std::memcpy(out + 6 * x, &pair, 8);
            });
        } else {
            fill([&](std::uint32_t x, std::uint32_t c) {
                mask_row[x] = static_cast<std::uint8_t>(c >> 24);
                for (std::uint32_t k = 0; k < scale; ++k) put(out + 3 * (scale * x + k), c);
            });
        }
        border_around(row, display_end, geometry.image_width);
    }
}

}  // namespace spectrum
