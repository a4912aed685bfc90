#pragma once
// The ULA picture: screen memory, the frame's border changes and attribute
// writes turned into one RGB image, row by row, once per frame.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/inline.hpp"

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

// A 9-bit RRRGGGBBB colour as RGB, each 3-bit component v widened to (v × 36) | (v >> 1).
constexpr Rgb rgb333(std::uint32_t v) {
    constexpr auto widen = [](std::uint32_t c) { return static_cast<std::uint8_t>((c * 36) | (c >> 1)); };
    return {widen((v >> 6) & 7), widen((v >> 3) & 7), widen(v & 7)};
}
extern const std::array<Rgb, 512> kRgb333;

// The Next's image: 640 × 256, the display doubled to 512 × 192 at (64, 32).
inline constexpr UlaGeometry kNextGeometry{640, 256, 64, 32, 512, 192, 2};
inline constexpr std::size_t kNextImageBytes = 640 * 256 * 3;

// Pixels [from, to) of a row that a layer above covers.
struct HiddenRun {
    std::uint32_t from = 0, to = 0;
};
// Two such runs of a row, the first before the second (each maybe empty).
using HiddenRuns = std::array<HiddenRun, 2>;

// Calls `shown` with the parts of pixels [from, to) outside `runs`, and
// `covered` with the parts inside them, in order (each maybe empty). The
// runs are a copy, which the callbacks' stores cannot change.
template <class Shown, class Covered>
void split_by(HiddenRuns runs, std::uint32_t from, std::uint32_t to, Shown&& shown, Covered&& covered) {
    std::uint32_t at = from;
    for (const HiddenRun& run : runs) {
        const std::uint32_t a = std::clamp(run.from, at, to);
        const std::uint32_t b = std::clamp(run.to, a, to);
        shown(at, a);
        covered(a, b);
        at = b;
    }
    shown(at, to);
}

// How the Next draws its ULA layer: colours from its 9-bit palette, with
// transparency, fallback colour, clip window, scroll and the Timex, ULANext
// and ULA+ modes.
struct UlaLayerOptions {
    const std::uint16_t* palette = nullptr;  // 256 entries, bits 8-0 the colour
    std::uint8_t clip_x1 = 0, clip_x2 = 255;
    std::uint8_t clip_y1 = 0, clip_y2 = 191;
    std::uint8_t transparency = 0xE3;  // RRRGGGBB; compared with entry >> 1
    Rgb fallback;
    std::uint8_t screen_mode = 0;  // 1 alternate screen, 2 hi-colour, 6 hi-res
    std::uint8_t hires_ink = 0;
    std::uint8_t ink_mask = 7;
    std::uint8_t y_scroll = 0;
    std::uint8_t x_scroll = 0;
    bool layer_enabled = true;
    bool ulanext = false;
    bool ulaplus = false;
    std::uint8_t fine_scroll = 0;  // hi-res only
    // Image pixels of these runs in the rows drawn are covered by a layer
    // above: they and their mask entries may be left as they are.
    HiddenRuns hidden{};
};

// Draws rows [first_row, end_row) of the Next's ULA layer from a 16 KB
// screen bank; `mask` (256 × 192) gets 1 where a display pixel is the
// fallback colour, 0 where it is a palette colour.
void render_ula_layer(std::span<std::uint8_t> image, const UlaGeometry& geometry,
                      std::span<const std::uint8_t> screen, std::uint8_t border, std::uint8_t frame,
                      const UlaLayerOptions& options, std::span<std::uint8_t> mask, std::uint32_t first_row,
                      std::uint32_t end_row);

// What the renders into one image last drew there, so that a render redraws
// only the rows and cells whose colours or bitmap changed. Clear it whenever
// anything else writes the image.
class UlaImageCache {
public:
    explicit UlaImageCache(const UlaGeometry& geometry) : rows_(geometry.image_height), cells_(32 * 192) { clear(); }

    void clear() {
        std::fill(rows_.begin(), rows_.end(), kNothing);
        std::fill(cells_.begin(), cells_.end(), kNothing);
        std::fill(display_rows_known_.begin(), display_rows_known_.end(), false);
        colours_known_ = false;
    }

    // Whether the colour table is the last render's; notes it.
    template <class Colours>
    bool same_colours(const Colours& colours) {
        static_assert(sizeof(Colours) == sizeof(colours_));
        const bool same = colours_known_ && std::memcmp(colours_.data(), &colours, sizeof(colours_)) == 0;
        std::memcpy(colours_.data(), &colours, sizeof(colours_));
        colours_known_ = true;
        return same;
    }
    // Whether display row `y`, with the colour table unchanged, has the 32
    // bitmap bytes and 32 attributes it was last drawn from; notes them.
    bool display_row_holds(std::uint32_t y, bool same_colours, const std::uint8_t* bitmap,
                           const std::uint8_t* attributes) {
        std::uint8_t* known = display_rows_[y].data();
        const bool same = same_colours && display_rows_known_[y] && std::memcmp(known, bitmap, 32) == 0 &&
                          std::memcmp(known + 32, attributes, 32) == 0;
        if (!same) {
            std::memcpy(known, bitmap, 32);
            std::memcpy(known + 32, attributes, 32);
            display_rows_known_[y] = true;
        }
        return same;
    }
    // Display row `y` is drawn from attributes that change within it.
    void forget_display_row(std::uint32_t y) { display_rows_known_[y] = false; }

    // Whether image row `g` already holds `key`; notes it as drawn.
    bool row_holds(std::uint32_t g, std::uint32_t key) { return std::exchange(rows_[g], key) == key; }
    // The same for display cell `c` of display row `y`.
    bool cell_holds(std::uint32_t y, std::uint32_t c, std::uint64_t key) {
        return std::exchange(cells_[y * 32 + c], key) == key;
    }

private:
    // No key: row keys are 25 bits, cell keys leave bits 32-39 clear.
    static constexpr std::uint64_t kNothing = ~std::uint64_t{0};

    std::vector<std::uint64_t> rows_;
    std::vector<std::uint64_t> cells_;
    std::array<std::uint64_t, 256> colours_{};  // ink and paper of each attribute
    bool colours_known_ = false;
    std::array<std::array<std::uint8_t, 64>, 192> display_rows_{};
    std::array<bool, 192> display_rows_known_{};
};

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
    const UlaLayerOptions* layer = nullptr;   // the Next's layer options
    std::span<std::uint8_t> mask;             // with `layer`: 256 × 192 transparency bytes
    UlaImageCache* cache = nullptr;           // without `layer`: what the image holds
};

namespace detail {

// A colour as the 3 bytes R, G, B in the low bytes of a little-endian word.
inline std::uint32_t packed(Rgb colour) {
    return colour.r | (std::uint32_t{colour.g} << 8) | (std::uint32_t{colour.b} << 16);
}

// Fills `count` pixels from `out`: sixteen (48 bytes) at a time from a
// pattern of them, then one at a time.
inline void fill_pixels(std::uint8_t* out, std::size_t count, std::uint32_t colour) {
    if (count >= 16) {
        std::array<std::uint8_t, 48 + 1> pattern;  // 4-byte stores spill one byte
        for (std::size_t k = 0; k < 16; ++k) std::memcpy(pattern.data() + 3 * k, &colour, 4);
        for (; count >= 16; count -= 16, out += 48) std::memcpy(out, pattern.data(), 48);
    }
    for (; count > 0; --count, out += 3) std::memcpy(out, &colour, 3);
}

inline std::uint32_t border_colour(std::uint8_t colour, const UlaPlusPalette* ulaplus) {
    return packed(ulaplus ? ulaplus_colour((*ulaplus)[8 + (colour & 7)]) : kUlaColours[colour & 7]);
}

// Ink and paper of a cell.
struct CellColours {
    std::uint32_t ink;
    std::uint32_t paper;
};

// A cell's pixels as one number: bitmap in bits 0-7, ink in 8-31, paper in 40-63.
inline std::uint64_t cell_key(std::uint8_t bitmap, CellColours colours) {
    return bitmap | std::uint64_t{colours.ink} << 8 | std::uint64_t{colours.paper} << 40;
}

// Ink and paper of every attribute value for one frame's flash phase or
// ULAplus palette.
inline std::array<CellColours, 256> cell_colour_table(std::uint8_t frame, const UlaPlusPalette* ulaplus) {
    std::array<CellColours, 256> table;
    if (ulaplus) {
        std::array<std::uint32_t, 64> palette;
        for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = packed(ulaplus_colour((*ulaplus)[i]));
        for (std::uint32_t a = 0; a < 256; ++a) {
            const std::uint32_t group = (a >> 6) * 16u;
            table[a] = {palette[group + (a & 7)], palette[group + 8 + ((a >> 3) & 7)]};
        }
        return table;
    }
    const bool flash_phase = (frame & 0x10) != 0;
    for (std::uint32_t a = 0; a < 256; ++a) {
        const std::uint32_t bright = (a & 0x40) ? 8 : 0;
        const std::uint32_t ink = packed(kUlaColours[bright + (a & 7)]);
        const std::uint32_t paper = packed(kUlaColours[bright + ((a >> 3) & 7)]);
        table[a] = ((a & 0x80) && flash_phase) ? CellColours{paper, ink} : CellColours{ink, paper};
    }
    return table;
}

// Draws one 8-pixel cell, bit 7 first, each pixel `scale` times.
QUORLAN_ALWAYS_INLINE inline std::uint8_t* draw_cell(std::uint8_t* out, std::uint8_t bitmap, CellColours colours,
                                                     std::uint32_t scale) {
    static_assert(std::endian::native == std::endian::little);
    const std::uint32_t difference = colours.ink ^ colours.paper;
    const auto pixel = [&](std::uint32_t bit) -> std::uint64_t {
        return colours.paper ^ (difference & (0u - ((bitmap >> bit) & 1u)));
    };
    if (scale == 1) {
        // The 24 bytes as three words, stored one by one from registers;
        // pixels 2 and 5 (from the left) straddle two words.
        const std::uint64_t p5 = pixel(2);
        const std::uint64_t p2 = pixel(5);
        const std::uint64_t first = pixel(7) | pixel(6) << 24 | p2 << 48;
        const std::uint64_t second = p2 >> 16 | pixel(4) << 8 | pixel(3) << 32 | p5 << 56;
        const std::uint64_t third = p5 >> 8 | pixel(1) << 16 | pixel(0) << 40;
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &second, 8);
        std::memcpy(out + 16, &third, 8);
        return out + 24;
    }
    for (std::uint32_t bit = 8; bit-- > 0;) {
        const std::uint64_t colour = pixel(bit);
        for (std::uint32_t s = 0; s < scale; ++s, out += 3) std::memcpy(out, &colour, 3);
    }
    return out;
}

}  // namespace detail

// Fills image rows [first_row, end_row) of a `geometry` image (3 bytes per
// pixel, no padding). Border changes show from the first row whose time
// ((row + 4) × line) has reached them; attribute writes apply to the cells
// drawn after them; bitmap bytes are those at the end of the frame. With a
// cache, rows and cells that hold their pixels already are left alone.
template <class BorderLog, class AttributeLog>
void render_ula_frame(std::span<std::uint8_t> image, const UlaGeometry& geometry,
                      const UlaFrameInput<BorderLog, AttributeLog>& in, std::uint32_t first_row,
                      std::uint32_t end_row) {
    if (in.layer) {
        const std::uint8_t border = in.border_log.empty() ? 0 : in.border_log[0].colour;
        render_ula_layer(image, geometry, in.screen, border, in.frame, *in.layer, in.mask, first_row, end_row);
        return;
    }
    std::array<std::uint8_t, 768> attributes;
    std::memcpy(attributes.data(), in.screen.data() + 0x1800, attributes.size());
    const std::array<detail::CellColours, 256> colours = detail::cell_colour_table(in.frame, in.ulaplus);

    const auto& borders = in.border_log;
    const auto& writes = in.attribute_log;
    std::size_t border_at = 0;
    std::uint8_t border = borders.empty() ? 0 : borders[0].colour;
    std::uint32_t border_rgb = detail::border_colour(border, in.ulaplus);
    std::size_t write_at = 0;
    constexpr std::uint32_t kNever = ~0u;
    std::uint32_t next_write_time = writes.empty() ? kNever : writes[0].t_state;

    const std::size_t row_bytes = std::size_t{geometry.image_width} * 3;
    const std::uint32_t display_end = geometry.left_border + geometry.display_width;
    const std::uint32_t scale = geometry.horizontal_scale;
    const std::uint8_t* previous_border_row = nullptr;  // the last full border row, in this colour
    UlaImageCache* const cache = in.cache;
    const bool same_colours = cache && cache->same_colours(colours);
    constexpr std::uint32_t kDisplayRow = 1u << 24;  // row key: the side borders' colour and this bit

    for (std::uint32_t g = first_row; g < end_row; ++g) {
        const std::uint32_t row_time = (g + 4) * in.tstates_per_line;
        if (border_at + 1 < borders.size() && borders[border_at + 1].tstate <= row_time) {
            do {
                border = borders[++border_at].colour;
            } while (border_at + 1 < borders.size() && borders[border_at + 1].tstate <= row_time);
            border_rgb = detail::border_colour(border, in.ulaplus);
            previous_border_row = nullptr;
        }
        std::uint8_t* row = image.data() + g * row_bytes;
        if (g < geometry.top_border || g >= geometry.top_border + geometry.display_height) {
            if (cache && cache->row_holds(g, border_rgb)) {
                // Holds this colour already.
            } else if (previous_border_row) {
                std::memcpy(row, previous_border_row, row_bytes);
            } else {
                detail::fill_pixels(row, geometry.image_width, border_rgb);
            }
            previous_border_row = row;
            continue;
        }
        previous_border_row = nullptr;
        const bool sides_drawn = cache && cache->row_holds(g, border_rgb | kDisplayRow);
        if (!sides_drawn) detail::fill_pixels(row, geometry.left_border, border_rgb);

        const std::uint32_t y = g - geometry.top_border;
        const std::uint32_t line_time = (y + 64) * in.tstates_per_line + in.display_start;
        const std::uint8_t* bitmap = in.screen.data() + bitmap_offset(y, 0);
        const std::uint8_t* cell_attributes = attributes.data() + (y >> 3) * 32;
        std::uint8_t* pixel = row + 3 * geometry.left_border;
        // A row with no attribute write among its cells may hold its pixels already.
        const bool writes_in_row = next_write_time <= line_time + 4 * 31;
        if (cache && writes_in_row) cache->forget_display_row(y);
        const bool cells_drawn =
            cache && !writes_in_row && cache->display_row_holds(y, same_colours, bitmap, cell_attributes);
        for (std::uint32_t c = 0; c < 32 && !cells_drawn; ++c) {
            const std::uint32_t cell_time = line_time + 4 * c;
            while (next_write_time <= cell_time) {
                const auto& write = writes[write_at++];
                if (write.bank == in.displayed_bank && write.offset < attributes.size()) {
                    attributes[write.offset] = write.value;
                }
                next_write_time = write_at < writes.size() ? writes[write_at].t_state : kNever;
            }
            const detail::CellColours cell = colours[cell_attributes[c]];
            if (cache && cache->cell_holds(y, c, detail::cell_key(bitmap[c], cell))) {
                pixel += 3 * 8 * scale;
                continue;
            }
            pixel = detail::draw_cell(pixel, bitmap[c], cell, scale);
        }
        if (!sides_drawn) detail::fill_pixels(row + 3 * display_end, geometry.image_width - display_end, border_rgb);
    }
}

}  // namespace spectrum
