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

// One tile's row of eight pixels: their colours with the flags above, and
// as image bytes (each pixel 1 << shift wide) when every one is drawn.
struct TileRow {
    std::array<std::uint32_t, 8> colours;
    bool solid;  // none transparent or under the ULA
    bool empty;  // all transparent
    std::array<std::uint8_t, 48 + 2> bytes;  // 8-byte stores spill two bytes
};

// The tiles of one line: each tile's row made once, and kept while the map
// repeats its tile and attribute.
class TileLine {
public:
    TileLine(const LayerInputs& in, const TilemapInputs& ti, const Area& map, const Area& tiles, unsigned g,
             unsigned shift)
        : in_(in), ti_(ti), map_(map), tiles_(tiles), shift_(shift) {
        const std::uint8_t control = ti.tilemap.control;
        columns_ = (control & 0x40) ? 80 : 40;
        attributes_ = (control & 0x20) == 0;
        text_ = (control & 0x08) != 0;
        tiles512_ = (control & 0x02) != 0;
        always_over_ = (control & 0x01) != 0;
        const unsigned ty = (ti.tilemap.scroll_y + g) & 0xFF;
        row_entry_ = (ty >> 3) * columns_;
        py_ = ty & 7;
    }

    // Calls visit(row, k, i, n) for tile pixels [i_first, i_end): the n pixels
    // from i show row pixels k to k + n - 1, where pixel i shows the map at
    // x = (i + scroll_x) mod width.
    template <class Visit>
    QUORLAN_ALWAYS_INLINE void for_each_tile(unsigned i_first, unsigned i_end, Visit&& visit) {
        // Locals, which the picture's byte stores cannot change.
        const std::uint8_t* const map = in_.physical.data() + map_.bank;
        const unsigned offset = map_.offset, mask = map_.mask, row_entry = row_entry_;
        const unsigned step = attributes_ ? 2 : 1;
        const bool attributes = attributes_, tiles512 = tiles512_;
        const std::uint8_t default_attr = ti_.tilemap.default_attr;
        const unsigned columns = columns_;
        unsigned key = key_;
        // The row of the tile in `column`, made anew only when the map's entry changes.
        const auto row_at = [&](unsigned column) -> const TileRow& {
            const unsigned entry = offset + (column + row_entry) * step;
            const unsigned low = map[entry & mask];
            const std::uint8_t attribute = attributes ? map[(entry + 1) & mask] : default_attr;
            if ((attribute << 8 | low) != key) {
                key = attribute << 8 | low;
                make_row(tiles512 ? low | (attribute & 1u) << 8 : low, attribute);
            }
            return row_;
        };
        const unsigned x = (i_first + ti_.tilemap.scroll_x) % (columns * 8);
        unsigned column = x >> 3, i = i_first;
        // A tile shown from within first, then whole tiles, then the start of one.
        if (const unsigned k = x & 7; k != 0 && i < i_end) {
            const unsigned n = std::min(8 - k, i_end - i);
            visit(row_at(column), k, i, n);
            i += n;
            if (++column == columns) column = 0;
        }
        for (; i + 8 <= i_end; i += 8) {
            visit(row_at(column), 0u, i, 8u);
            if (++column == columns) column = 0;
        }
        if (i < i_end) visit(row_at(column), 0u, i, i_end - i);
        key_ = key;
    }

private:
    void make_row(unsigned tile, std::uint8_t attribute) {
        const std::uint32_t under = !always_over_ && (tiles512_ || (attribute & 1)) ? kUnderUla : 0;
        std::array<std::uint32_t, 8>& colours = row_.colours;
        if (text_) {
            const std::uint8_t byte = tiles_.at(in_.physical, tile * 8 + py_);
            const std::uint32_t ink = ti_.colours[(attribute & 0xFE) | 1], paper = ti_.colours[attribute & 0xFE];
            const auto flags = [under](std::uint32_t c) {
                return (c & 0xFFFFFF) | ((c & kLayer2Opaque) ? 0 : kClear) | under;
            };
            const std::uint32_t on = flags(ink), off = flags(paper);
            for (unsigned k = 0; k < 8; ++k) colours[k] = (byte >> (7 - k)) & 1 ? on : off;
        } else {
            // The row's pixels as nibbles, pixel k in bits 4k-4k+3: along the pattern
            // row, or down the column when rotated. Mirroring reverses the order; so
            // does rotation, which reads the column bottom up.
            const bool rotate = (attribute & 0x02) != 0;
            const bool reverse = ((attribute & 0x08) != 0) != rotate;
            const unsigned r = (attribute & 0x04) ? 7 - py_ : py_;
            std::uint32_t nibbles = 0;
            if (rotate) {
                for (unsigned n = 0; n < 8; ++n) {
                    const std::uint8_t byte = tiles_.at(in_.physical, tile * 32 + n * 4 + r / 2);
                    const std::uint32_t nibble = (r & 1) ? byte & 0x0F : byte >> 4;
                    nibbles |= nibble << 4 * (reverse ? 7 - n : n);
                }
            } else {
                // The row's four bytes in one read: they never straddle the end of the area.
                std::uint32_t word;
                std::memcpy(&word, &in_.physical[tiles_.bank + ((tiles_.offset + tile * 32 + r * 4) & tiles_.mask)], 4);
                nibbles = reverse ? __builtin_bswap32(word) : (word & 0x0F0F0F0F) << 4 | ((word >> 4) & 0x0F0F0F0F);
            }
            const unsigned high = attribute & 0xF0, transparent_pixel = ti_.tilemap.transp_index & 0x0Fu;
            for (unsigned k = 0; k < 8; ++k, nibbles >>= 4) {
                const unsigned pixel = nibbles & 0x0F;
                colours[k] = pixel == transparent_pixel ? kClear | under : (ti_.colours[pixel | high] & 0xFFFFFF) | under;
            }
        }
        std::uint32_t any = 0, all = kClear;
        for (const std::uint32_t c : colours) {
            any |= c;
            all &= c;
        }
        row_.solid = (any & (kClear | kUnderUla)) == 0;
        row_.empty = all != 0;
        if (!row_.solid) return;
        std::uint8_t* bytes = row_.bytes.data();
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint64_t c = colours[k];
            if (shift_) {
                const std::uint64_t pair = c | c << 24;
                std::memcpy(bytes + 6 * k, &pair, 8);
            } else {
                std::memcpy(bytes + 3 * k, &colours[k], 4);
            }
        }
    }

    const LayerInputs& in_;
    const TilemapInputs& ti_;
    const Area& map_;
    const Area& tiles_;
    unsigned shift_;
    unsigned columns_;
    bool attributes_, text_, tiles512_, always_over_;
    unsigned row_entry_, py_;
    unsigned key_ = ~0u;
    TileRow row_;
};

// Image pixels [from, to) of a line showing row pixels from k on, each tile
// pixel 1 << Shift wide; `transparent` is the ULA mask line when they lie in
// the ULA area, else null. Transparent ULA pixels show the tiles under the
// ULA; with two tile pixels to a ULA pixel (Shift 0) the caller clears the
// mask afterwards, as both pixels go by its value before.
template <unsigned Shift>
void draw_piece(std::uint8_t* line, std::uint8_t* drawn, std::uint8_t* transparent, const TileRow& row,
                unsigned k, unsigned from, unsigned to) {
    if (from >= to) return;
    if (row.solid) {
        std::memcpy(line + 3 * from, row.bytes.data() + 3 * (k << Shift), 3 * (to - from));
        std::memset(drawn + from, 1, to - from);
        if (Shift == 1 && transparent) std::memset(transparent + (from - kUlaLeft) / 2, 0, (to - from) / 2);
        return;
    }
    for (unsigned p = from; p < to; p += 1u << Shift, ++k) {
        const std::uint32_t c = row.colours[k];
        if (c & kClear) continue;
        if ((c & kUnderUla) && !(transparent && transparent[(p - kUlaLeft) / 2])) continue;
        if constexpr (Shift == 1) {
            put_pixel_pair(line + 3 * p, c);
            drawn[p] = drawn[p + 1] = 1;
            if (transparent) transparent[(p - kUlaLeft) / 2] = 0;
        } else {
            put_pixel(line + 3 * p, c);
            drawn[p] = 1;
        }
    }
}

// Tile pixels over image pixels [from, to) (both even): the ULA area
// [ula_from, ula_to) when `transparent` is its mask line, the rest as border.
template <unsigned Shift>
void draw_tiles(TileLine& tiles, std::uint8_t* line, std::uint8_t* drawn, std::uint8_t* transparent, unsigned from,
                unsigned to, unsigned ula_from, unsigned ula_to) {
    if (!transparent) ula_from = ula_to = to;
    // Inlined at each call, where whole tiles make n and k constants.
    const auto visit = [&](const TileRow& row, unsigned k, unsigned i, unsigned n) __attribute__((always_inline)) {
        if (row.empty) return;
        const unsigned a = i << Shift, b = (i + n) << Shift;
        // A whole solid tile in the border or the ULA area: fixed-size copies.
        constexpr unsigned kWidth = 8u << Shift;
        const bool in_ula = a >= ula_from && b <= ula_to;
        if (row.solid && n == 8 && (in_ula || b <= ula_from || a >= ula_to)) {
            std::memcpy(line + 3 * a, row.bytes.data(), 3 * kWidth);
            std::memset(drawn + a, 1, kWidth);
            if (Shift == 1 && in_ula) std::memset(transparent + (a - kUlaLeft) / 2, 0, kWidth / 2);
            return;
        }
        const unsigned u = std::clamp(ula_from, a, b), v = std::clamp(ula_to, u, b);
        draw_piece<Shift>(line, drawn, nullptr, row, k, a, u);
        draw_piece<Shift>(line, drawn, transparent, row, k + ((u - a) >> Shift), u, v);
        draw_piece<Shift>(line, drawn, nullptr, row, k + ((v - a) >> Shift), v, b);
    };
    tiles.for_each_tile(from >> Shift, to >> Shift, visit);
    if constexpr (Shift == 0) {
        for (unsigned p = ula_from; p < ula_to; p += 2) {
            if (drawn[p] | drawn[p + 1]) transparent[(p - kUlaLeft) / 2] = 0;
        }
    }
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
    TileLine tile_line(in, ti, map, tiles, g, shift);
    // Pixels [from, to), both even.
    const auto draw = [&](unsigned from, unsigned to) {
        if (from >= to) return;
        const unsigned ula_from = std::max(from, kUlaLeft), ula_to = std::min(to, kUlaLeft + 512);
        std::uint8_t* transparent =
            display_line && ula_from < ula_to ? out.ula_transparent.data() + (g - kUlaTop) * 256 : nullptr;
        if (ti.stencil) {
            if (!transparent) return;
            std::array<std::uint32_t, kImageWidth> pixels;
            tile_line.for_each_tile(ula_from >> shift, ((ula_to - 1) >> shift) + 1,
                                    [&](const TileRow& row, unsigned k, unsigned i, unsigned n) {
                                        std::copy_n(row.colours.begin() + k, n, pixels.begin() + i);
                                    });
            draw_stencil(line, transparent, pixels.data(), shift, fallback, ula_from, ula_to);
        } else if (shift) {
            draw_tiles<1>(tile_line, line, drawn, transparent, from, to, ula_from, ula_to);
        } else {
            draw_tiles<0>(tile_line, line, drawn, transparent, from, to, ula_from, ula_to);
        }
    };
    split_by(hidden, x_first, x_end, draw, [](unsigned, unsigned) {});
}

}  // namespace next
