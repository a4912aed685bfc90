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
    const unsigned x_first = clip[0] * 4u;
    const unsigned x_last = std::min(clip[1] * 4u + 3, kImageWidth - 1);
    const std::uint32_t fallback = packed_rgb(in.fallback);

    for (unsigned g = std::max(first, unsigned{clip[2]}); g < end && g <= clip[3]; ++g) {
        const unsigned ty = (t.scroll_y + g) & 0xFF;
        const unsigned tile_row = ty >> 3, py = ty & 7;
        const bool display_line = g >= kUlaTop && g < kUlaTop + kUlaLines;
        std::uint8_t* transparent = display_line ? out.ula_transparent.data() + (g - kUlaTop) * 256 : nullptr;
        std::array<std::uint8_t, 256> ula_clear{};
        if (transparent) std::memcpy(ula_clear.data(), transparent, 256);
        std::uint8_t* drawn = out.tile_drawn.data() + g * kImageWidth;
        unsigned column = ~0u;
        unsigned tile = 0;
        std::uint8_t attribute = t.default_attr;
        for (unsigned p = x_first; p <= x_last; ++p) {
            const unsigned x = ((wide ? p : p >> 1) + t.scroll_x) % width;
            if ((x >> 3) != column) {
                column = x >> 3;
                const unsigned entry = (column + tile_row * columns) * (attributes ? 2 : 1);
                tile = map.at(in.physical, entry);
                attribute = attributes ? map.at(in.physical, entry + 1) : t.default_attr;
                if (tiles512) tile |= (attribute & 1u) << 8;
            }
            std::uint16_t colour;
            bool clear;
            if (text) {
                const std::uint8_t byte = tiles.at(in.physical, tile * 8 + py);
                const unsigned bit = (byte >> (7 - (x & 7))) & 1;
                colour = ti.palette[(attribute & 0xFE) | bit];
                clear = globally_transparent(colour, in.transparency);
            } else {
                const unsigned r = (attribute & 0x04) ? 7 - py : py;
                const unsigned c = (attribute & 0x08) ? 7 - (x & 7) : x & 7;
                const bool rotate = (attribute & 0x02) != 0;
                const unsigned row = rotate ? 7 - c : r, col = rotate ? r : c;
                const std::uint8_t byte = tiles.at(in.physical, tile * 32 + row * 4 + col / 2);
                const unsigned pixel = (col & 1) ? byte & 0x0F : byte >> 4;
                clear = pixel == (t.transp_index & 0x0Fu);
                colour = ti.palette[pixel | (attribute & 0xF0)];
            }
            const bool in_ula = transparent && p >= kUlaLeft && p < kUlaLeft + 512;
            std::uint8_t* out_pixel = pixel_at(out.image, g, p);
            if (ti.stencil) {
                if (!in_ula) continue;
                const unsigned ux = (p - kUlaLeft) / 2;
                if (!clear && !ula_clear[ux]) {
                    put_pixel(out_pixel, packed_rgb(colour & nine_bit_of(get_pixel(out_pixel))));
                    transparent[ux] = 0;
                } else {
                    put_pixel(out_pixel, fallback);
                    transparent[ux] = 1;
                }
                continue;
            }
            if (clear) continue;
            const bool ula_opaque = !in_ula || !ula_clear[(p - kUlaLeft) / 2];
            if (!always_over && ula_opaque && (tiles512 || (attribute & 1))) continue;
            put_pixel(out_pixel, packed_rgb(colour));
            drawn[p] = 1;
            if (in_ula) transparent[(p - kUlaLeft) / 2] = 0;
        }
    }
}

}  // namespace next
