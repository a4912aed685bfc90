// The tilemap: 40 or 80 columns of 8 × 8 tiles (4-bit or 1-bit text) drawn
// into the ULA layer.

#include "common/inline.hpp"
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

// Flags of a tile pixel beside its packed RGB.
constexpr std::uint32_t kClear = 1u << 24;       // transparent
constexpr std::uint32_t kUnderUla = 1u << 25;   // drawn only where the ULA is transparent

// The tile pixels of line `g` into `pixels[i]` for i in [i_first, i_last]: tile pixel i
// shows the map at x = (i + scroll_x) mod width.
void fetch_tile_pixels(std::uint32_t* pixels, const LayerInputs& in, const TilemapInputs& ti, const Area& map,
                       const Area& tiles, unsigned g, unsigned i_first, unsigned i_last) {
    const Tilemap& t = ti.tilemap;
    const bool wide = (t.control & 0x40) != 0;
    const bool attributes = (t.control & 0x20) == 0;
    const bool text = (t.control & 0x08) != 0;
    const bool tiles512 = (t.control & 0x02) != 0;
    const bool always_over = (t.control & 0x01) != 0;
    const unsigned columns = wide ? 80 : 40;
    const unsigned width = columns * 8;
    const unsigned ty = (t.scroll_y + g) & 0xFF;
    const unsigned tile_row = ty >> 3, py = ty & 7;
    const unsigned transparent_pixel = t.transp_index & 0x0Fu;
    unsigned x = (i_first + t.scroll_x) % width;
    // The last tile row made, kept while the map repeats its tile and attribute.
    std::array<std::uint32_t, 8> row;
    unsigned row_key = ~0u;
    for (unsigned i = i_first; i <= i_last;) {
        // One tile's row: its eight pixels, then those from x on.
        const unsigned column = x >> 3;
        const unsigned entry = (column + tile_row * columns) * (attributes ? 2 : 1);
        unsigned tile = map.at(in.physical, entry);
        const std::uint8_t attribute = attributes ? map.at(in.physical, entry + 1) : t.default_attr;
        if (tiles512) tile |= (attribute & 1u) << 8;
        // A whole tile in range goes straight to `pixels`, and is kept in `row` too.
        const bool whole = (x & 7) == 0 && i_last - i >= 7;
        std::uint32_t* const direct = whole ? pixels + i : row.data();
        const auto emit = [&](unsigned k, std::uint32_t c) {
            row[k] = c;
            direct[k] = c;
        };
        const unsigned key = tile << 8 | attribute;
        if (key == row_key) {
            if (whole) std::memcpy(direct, row.data(), sizeof row);
        } else {
            row_key = key;
            const std::uint32_t under = !always_over && (tiles512 || (attribute & 1)) ? kUnderUla : 0;
            if (text) {
                const std::uint8_t byte = tiles.at(in.physical, tile * 8 + py);
                for (unsigned k = 0; k < 8; ++k) {
                    const std::uint32_t c = ti.colours[(attribute & 0xFE) | ((byte >> (7 - k)) & 1)];
                    emit(k, (c & 0xFFFFFF) | ((c & kLayer2Opaque) ? 0 : kClear) | under);
                }
            } else {
                // Nibbles in fetch order: along the pattern row, or down the column when rotated.
                const bool rotate = (attribute & 0x02) != 0;
                const unsigned r = (attribute & 0x04) ? 7 - py : py;
                std::array<std::uint8_t, 8> nibbles;
                if (rotate) {
                    for (unsigned n = 0; n < 8; ++n) {
                        const std::uint8_t byte = tiles.at(in.physical, tile * 32 + n * 4 + r / 2);
                        nibbles[n] = (r & 1) ? byte & 0x0F : byte >> 4;
                    }
                } else {
                    // The row's four bytes in one read: they never straddle the end of the area.
                    std::uint32_t word;
                    std::memcpy(&word, &in.physical[tiles.bank + ((tiles.offset + tile * 32 + r * 4) & tiles.mask)], 4);
                    for (unsigned n = 0; n < 4; ++n, word >>= 8) {
                        nibbles[2 * n] = (word >> 4) & 0x0F;
                        nibbles[2 * n + 1] = word & 0x0F;
                    }
                }
                // Mirroring reverses the order; so does rotation, which reads the column bottom up.
                const unsigned reverse = ((attribute & 0x08) != 0) != rotate ? 7 : 0;
                const unsigned high = attribute & 0xF0;
                for (unsigned k = 0; k < 8; ++k) {
                    const unsigned pixel = nibbles[k ^ reverse];
                    emit(k, pixel == transparent_pixel ? kClear | under
                                                       : (ti.colours[pixel | high] & 0xFFFFFF) | under);
                }
            }
        }
        if (whole) {
            i += 8;
        } else {
            for (unsigned k = x & 7; k < 8 && i <= i_last; ++k, ++i) pixels[i] = row[k];
        }
        x = (column + 1) * 8;
        if (x >= width) x = 0;
    }
}

// `n` (1 or 2) copies of a pixel's colour from `out`.
QUORLAN_ALWAYS_INLINE inline void put_pixels(std::uint8_t* out, std::uint32_t c, unsigned n) {
    if (n == 2) {
        put_pixel_pair(out, c);
    } else {
        put_pixel(out, c);
    }
}

// Tile pixels over pixels [from, to) of a line outside the ULA area; each
// tile pixel covers 1 << Shift pixels.
template <unsigned Shift>
void draw_over_border(std::uint8_t* line, std::uint8_t* drawn, const std::uint32_t* pixels, unsigned from,
                      unsigned to) {
    constexpr unsigned kCovered = 1u << Shift;
    for (unsigned p = from; p < to; p += kCovered) {
        const std::uint32_t c = pixels[p >> Shift];
        const bool draw = (c & (kClear | kUnderUla)) == 0;
        if (draw) put_pixels(line + 3 * p, c, kCovered);
        std::memset(drawn + p, draw, kCovered);
    }
}

// Tile pixels over the ULA area's pixels [from, to), a ULA pixel (two
// image pixels) at a time.
template <unsigned Shift>
void draw_over_ula(std::uint8_t* line, std::uint8_t* drawn, std::uint8_t* transparent, const std::uint32_t* pixels,
                   unsigned from, unsigned to) {
    for (unsigned p = from; p < to; p += 2) {
        const unsigned ux = (p - kUlaLeft) / 2;
        const bool ula_clear = transparent[ux] != 0;
        const auto drawable = [&](std::uint32_t c) {
            return (c & kClear) == 0 && ((c & kUnderUla) == 0 || ula_clear);
        };
        if constexpr (Shift == 1) {
            const std::uint32_t c = pixels[p >> 1];
            const bool draw = drawable(c);
            if (draw) put_pixels(line + 3 * p, c, 2);
            std::memset(drawn + p, draw, 2);
            transparent[ux] = ula_clear && !draw;
        } else {
            const std::uint32_t c0 = pixels[p], c1 = pixels[p + 1];
            const bool draw0 = drawable(c0), draw1 = drawable(c1);
            if (draw0) put_pixel(line + 3 * p, c0);
            if (draw1) put_pixel(line + 3 * p + 3, c1);
            drawn[p] = draw0;
            drawn[p + 1] = draw1;
            transparent[ux] = ula_clear && !draw0 && !draw1;
        }
    }
}

// A line of tile pixels over pixels [x_first, x_end): the ULA area [ula_from,
// ula_to) when `transparent` is its mask line, the rest as border.
template <unsigned Shift>
void draw_line(std::uint8_t* line, std::uint8_t* drawn, std::uint8_t* transparent, const std::uint32_t* pixels,
               unsigned x_first, unsigned x_end, unsigned ula_from, unsigned ula_to) {
    if (!transparent) {
        draw_over_border<Shift>(line, drawn, pixels, x_first, x_end);
        return;
    }
    draw_over_border<Shift>(line, drawn, pixels, x_first, ula_from);
    draw_over_ula<Shift>(line, drawn, transparent, pixels, ula_from, ula_to);
    draw_over_border<Shift>(line, drawn, pixels, ula_to, x_end);
}

// The stencil: the tilemap and the ULA combined by AND over the ULA area's pixels [from, to).
void draw_stencil(std::uint8_t* line, std::uint8_t* transparent, const std::uint32_t* pixels, unsigned shift,
                  std::uint32_t fallback, unsigned from, unsigned to) {
    for (unsigned p = from; p < to; p += 2) {
        const unsigned ux = (p - kUlaLeft) / 2;
        const bool ula_clear = transparent[ux] != 0;
        bool opaque = false;
        for (unsigned n = 0; n < 2; ++n) {
            const std::uint32_t c = pixels[(p + n) >> shift];
            opaque = !(c & kClear) && !ula_clear;
            std::uint8_t* out = line + 3 * (p + n);
            put_pixel(out, opaque ? packed_rgb(nine_bit_of(c) & nine_bit_of(get_pixel(out))) : fallback);
        }
        transparent[ux] = opaque ? 0 : 1;  // the second pixel's
    }
}

}  // namespace

void render_tilemap(PictureBuffers& out, const LayerInputs& in, const TilemapInputs& ti, unsigned g, Hidden hidden) {
    const Tilemap& t = ti.tilemap;
    const auto& clip = ti.clip.coords;
    const unsigned x_first = clip[0] * 4u;
    const unsigned x_end = std::min(clip[1] * 4u + 4, kImageWidth);  // x_first even, x_end even
    if (x_first >= x_end || g < clip[2] || g > clip[3]) return;
    const Area map = area_of(t.map_base);
    const Area tiles = area_of(t.tile_base);
    const unsigned shift = (t.control & 0x40) ? 0 : 1;  // 40 columns: two output pixels per tile pixel
    const std::uint32_t fallback = packed_rgb(in.fallback);
    std::uint8_t* line = pixel_at(out.image, g, 0);
    std::uint8_t* drawn = out.tile_drawn.data() + g * kImageWidth;
    const bool display_line = g >= kUlaTop && g < kUlaTop + kUlaLines;
    std::array<std::uint32_t, kImageWidth> pixels;
    // Pixels [from, to), both even.
    const auto draw = [&](unsigned from, unsigned to) {
        if (from >= to) return;
        fetch_tile_pixels(pixels.data(), in, ti, map, tiles, g, from >> shift, (to - 1) >> shift);
        const unsigned ula_from = std::max(from, kUlaLeft), ula_to = std::min(to, kUlaLeft + 512);
        std::uint8_t* transparent =
            display_line && ula_from < ula_to ? out.ula_transparent.data() + (g - kUlaTop) * 256 : nullptr;
        if (ti.stencil) {
            if (transparent) draw_stencil(line, transparent, pixels.data(), shift, fallback, ula_from, ula_to);
        } else if (shift) {
            draw_line<1>(line, drawn, transparent, pixels.data(), from, to, ula_from, ula_to);
        } else {
            draw_line<0>(line, drawn, transparent, pixels.data(), from, to, ula_from, ula_to);
        }
    };
    split_by(hidden, x_first, x_end, draw, [](unsigned, unsigned) {});
}

}  // namespace next
