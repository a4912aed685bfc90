// LoRes: 128 × 96 pixels of 8 or 4 bits in place of the ULA picture.

#include "next/picture.hpp"

namespace next {

// Pixels outside the clip window or inside a `hidden` run keep what the image and
// `ula_transparent` already hold.
void render_lores(PictureBuffers& out, const LayerInputs& in, const LoResInputs& lr, unsigned line, Hidden hidden) {
    const LoRes& l = lr.lores;
    const auto& clip = lr.clip.coords;  // x1, x2, y1, y2
    // Wraps to a huge value above the ULA area, so the next test also checks `line` itself.
    const unsigned display_line = line - kUlaTop;
    if (line < kUlaTop || display_line >= kUlaLines || display_line < clip[2] || display_line > clip[3] ||
        clip[0] > clip[1]) {
        return;
    }
    const std::uint32_t fallback = packed_rgb(in.fallback);
    // The two selects cancel: with both set, the 4-bit picture comes from offset 0 again.
    const std::uint32_t half = (l.half_select != lr.port_ff_bit0) ? 0x2000 : 0;
    unsigned y = display_line + l.scroll_y;
    // Scrolling past the last line wraps to the top: 200 becomes (200 + 64) & 0xFF = 8.
    if (y >= 192) y = (y + 64) & 0xFF;
    const unsigned r = y >> 1;
    std::uint8_t* transparent = out.ula_transparent.data() + display_line * 256;
    std::uint8_t* pixels = pixel_at(out.image, line, kUlaLeft);
    // ULA pixel x shows as image pixels kUlaLeft + 2x and the next.
    const auto draw = [&](unsigned from, unsigned to) {
        for (unsigned x = (from - kUlaLeft) / 2; x < (to - kUlaLeft) / 2; ++x) {
            const unsigned xs = (x + l.scroll_x) & 0xFF;
            unsigned index;
            if (!l.four_bit) {
                // The lower half starts at 0x2000, not straight after the upper one: at y = 96, r
                // * 128 is 0x1800, whose low bits give 0 and whose high bits give 0x2000.
                const unsigned address = y < 96 ? r * 128 + xs / 2
                                                : ((r * 128) & 0x7FF) | (xs / 2) | ((r * 128 + 0x800) & 0x3800);
                index = (in.screen[address] + (l.palette_offset << 4)) & 0xFF;
            } else {
                const std::uint8_t byte = in.screen[half + r * 64 + xs / 4];
                // Each nibble spans two ULA pixels, the high one first: xs 0-1 take bits 7-4, xs
                // 2-3 bits 3-0.
                const unsigned nibble = (xs & 2) ? byte & 0x0F : byte >> 4;
                index = (nibble | (l.palette_offset << 4) | (lr.ulaplus_colours ? 0xC0 : 0)) & 0xFF;
            }
            const std::uint16_t entry = lr.palette[index];
            const bool clear = globally_transparent(entry, in.transparency);
            const std::uint32_t rgb = clear ? fallback : packed_rgb(entry);
            put_pixel(pixels + 6 * x, rgb);
            put_pixel(pixels + 6 * x + 3, rgb);
            transparent[x] = clear ? 1 : 0;
        }
    };
    // The clip's x2 is inclusive and `to` exclusive, hence the + 1: 255 ends at image pixel 576.
    split_by(hidden, kUlaLeft + 2 * clip[0], kUlaLeft + 2 * (clip[1] + 1u), draw, [](unsigned, unsigned) {});
}

}  // namespace next
