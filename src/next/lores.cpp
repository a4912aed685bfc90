// LoRes: 128 × 96 pixels of 8 or 4 bits in place of the ULA picture.

#include "next/picture.hpp"

namespace next {

void render_lores(PictureBuffers& out, const LayerInputs& in, const LoResInputs& lr, unsigned first, unsigned end) {
    const LoRes& l = lr.lores;
    const auto& clip = lr.clip.coords;  // x1, x2, y1, y2
    const std::uint32_t fallback = packed_rgb(in.fallback);
    const std::uint32_t half = (l.half_select != lr.port_ff_bit0) ? 0x2000 : 0;
    const unsigned from = std::max(first, kUlaTop);
    const unsigned to = std::min(end, kUlaTop + kUlaLines);
    for (unsigned g = from; g < to; ++g) {
        const unsigned display_line = g - kUlaTop;
        if (display_line < clip[2] || display_line > clip[3]) continue;
        unsigned y = display_line + l.scroll_y;
        if (y >= 192) y = (y + 64) & 0xFF;
        const unsigned r = y >> 1;
        std::uint8_t* transparent = out.ula_transparent.data() + display_line * 256;
        for (unsigned x = clip[0]; x <= clip[1] && x < 256; ++x) {
            const unsigned xs = (x + l.scroll_x) & 0xFF;
            unsigned index;
            if (!l.four_bit) {
                const unsigned address = y < 96 ? r * 128 + xs / 2
                                                : ((r * 128) & 0x7FF) | (xs / 2) | ((r * 128 + 0x800) & 0x3800);
                index = (in.screen[address] + (l.palette_offset << 4)) & 0xFF;
            } else {
                const std::uint8_t byte = in.screen[half + r * 64 + xs / 4];
                const unsigned nibble = (xs & 2) ? byte & 0x0F : byte >> 4;
                index = (nibble | (l.palette_offset << 4) | (lr.ulaplus_colours ? 0xC0 : 0)) & 0xFF;
            }
            const std::uint16_t entry = lr.palette[index];
            const bool clear = globally_transparent(entry, in.transparency);
            const std::uint32_t rgb = clear ? fallback : packed_rgb(entry);
            std::uint8_t* p = pixel_at(out.image, g, kUlaLeft + 2 * x);
            put_pixel(p, rgb);
            put_pixel(p + 3, rgb);
            transparent[x] = clear ? 1 : 0;
        }
    }
}

}  // namespace next
