// The tilemap: 40 or 80 columns of 8 × 8 tiles (4-bit or 1-bit text) drawn
// into the ULA layer.

#include "next/picture.hpp"

namespace next {
namespace {

constexpr std::uint32_t kBank5 = 0x54000;
constexpr std::uint32_t kBank7 = 0x5C000;

// Where a base register points: the bank and the mask of offsets in it.
struct Area {
    std::uint32_t bank;
    std::uint32_t offset;
    std::uint32_t mask;
    std::uint8_t at(std::span<const std::uint8_t> physical, std::uint32_t relative) const {
        return physical[bank + ((offset + relative) & mask)];
    }
};

Area area_of(std::uint8_t base) {
    const bool bank7 = (base & 0x80) != 0;
    const std::uint32_t mask = bank7 ? 0x1FFF : 0x3FFF;
    return {bank7 ? kBank7 : kBank5, (base * 256u) & mask, mask};
}

// The colour of an RGB888 pixel back in 9 bits.
std::uint16_t nine_bit_of(std::uint32_t rgb) {
    const unsigned r = (rgb & 0xFF) / 36, g = ((rgb >> 8) & 0xFF) / 36, b = ((rgb >> 16) & 0xFF) / 36;
    return static_cast<std::uint16_t>(r << 6 | g << 3 | b);
}

}  // namespace

void render_tilemap(PictureBuffers& out, const LayerInputs& in, const TilemapInputs& ti, unsigned first,
                    unsigned end) {
    const Tilemap& t = ti.tilemap;
    const auto& clip = ti.clip.coords;
    const Area map = area_of(t.map_base);
    const Area tiles = area_of(t.tile_base);
    const bool wide = (t.control & 0x40) != 0;
    const bool attributes = (t.control & 0x20) == 0;
    const bool text = (t.control & 0x08) != 0;
    const bool tiles512 = (t.control & 0x02) != 0;
    const bool always_over = (t.control & 0x01) != 0;
    const unsigned columns = wide ? 80 : 40;
    const unsigned width = columns * 8;
    const unsigned step = wide ? 1 : 2;  // output pixels per tile pixel
    const unsigned x_first = clip[0] * 4u;
    const unsigned x_last = std::min(clip[1] * 4u + 3, kImageWidth - 1);
    const std::uint32_t fallback = packed_rgb(in.fallback);
    constexpr std::uint32_t kClear = 1u << 24;
    // Packed RGB, with kClear where a text-mode pixel is transparent.
    const auto colour_of = [&](unsigned i) {
        return packed_rgb(ti.palette[i]) | (text && globally_transparent(ti.palette[i], in.transparency) ? kClear : 0);
    };

    for (unsigned g = std::max(first, unsigned{clip[2]}); g < end && g <= clip[3]; ++g) {
        const unsigned ty = (t.scroll_y + g) & 0xFF;
        const unsigned tile_row = ty >> 3, py = ty & 7;
        const bool display_line = g >= kUlaTop && g < kUlaTop + kUlaLines;
        std::uint8_t* transparent = display_line ? out.ula_transparent.data() + (g - kUlaTop) * 256 : nullptr;
        std::array<std::uint8_t, 256> ula_clear;
        if (transparent) std::memcpy(ula_clear.data(), transparent, 256);
        std::uint8_t* drawn = out.tile_drawn.data() + g * kImageWidth;
        unsigned x = ((wide ? x_first : x_first >> 1) + t.scroll_x) % width;
        for (unsigned p = x_first; p <= x_last;) {
            // One tile's row: its eight pixels, then the output pixels from x on.
            const unsigned column = x >> 3;
            const unsigned entry = (column + tile_row * columns) * (attributes ? 2 : 1);
            unsigned tile = map.at(in.physical, entry);
            const std::uint8_t attribute = attributes ? map.at(in.physical, entry + 1) : t.default_attr;
            if (tiles512) tile |= (attribute & 1u) << 8;
            const bool under_ula = !always_over && (tiles512 || (attribute & 1));
            std::array<std::uint32_t, 8> row;
            if (text) {
                const std::uint8_t byte = tiles.at(in.physical, tile * 8 + py);
                for (unsigned k = 0; k < 8; ++k) row[k] = colour_of((attribute & 0xFE) | ((byte >> (7 - k)) & 1));
            } else {
                const bool rotate = (attribute & 0x02) != 0;
                const unsigned r = (attribute & 0x04) ? 7 - py : py;
                for (unsigned k = 0; k < 8; ++k) {
                    const unsigned c = (attribute & 0x08) ? 7 - k : k;
                    const unsigned fetched_row = rotate ? 7 - c : r, fetched_column = rotate ? r : c;
                    const std::uint8_t byte = tiles.at(in.physical, tile * 32 + fetched_row * 4 + fetched_column / 2);
                    const unsigned pixel = (fetched_column & 1) ? byte & 0x0F : byte >> 4;
                    row[k] = pixel == (t.transp_index & 0x0Fu) ? kClear : colour_of(pixel | (attribute & 0xF0));
                }
            }
            for (unsigned k = x & 7; k < 8 && p <= x_last; ++k, p += step) {
                // In 40 columns p is even: both output pixels lie over the same ULA pixel.
                const std::uint32_t colour = row[k];
                const bool in_ula = transparent && p >= kUlaLeft && p < kUlaLeft + 512;
                const unsigned ux = (p - kUlaLeft) / 2;
                std::uint8_t* out_pixel = pixel_at(out.image, g, p);
                if (ti.stencil) {
                    if (!in_ula) continue;
                    const bool opaque = !(colour & kClear) && !ula_clear[ux];
                    transparent[ux] = opaque ? 0 : 1;
                    for (unsigned n = 0; n < step; ++n, out_pixel += 3) {
                        put_pixel(out_pixel, opaque ? packed_rgb(nine_bit_of(colour) & nine_bit_of(get_pixel(out_pixel)))
                                                    : fallback);
                    }
                    continue;
                }
                if ((colour & kClear) || (under_ula && (!in_ula || !ula_clear[ux]))) continue;
                for (unsigned n = 0; n < step; ++n, out_pixel += 3) {
                    put_pixel(out_pixel, colour);
                    drawn[p + n] = 1;
                }
                if (in_ula) transparent[ux] = 0;
            }
            x = (column + 1) * 8;
            if (x >= width) x = 0;
        }
    }
}

}  // namespace next
