// Merging the ULA layer with Layer 2 in the order of NextREG 0x15, leaving
// the sprite mask for the sprites drawn afterwards.

#include "next/picture.hpp"

namespace next {
namespace {

// Modes 0-5: ULA mask, Layer 2 mask, ULA over Layer 2.
struct Order {
    std::uint8_t ula;
    std::uint8_t layer2;
    std::uint8_t ula_over;
};
constexpr Order kOrders[6] = {{1, 1, 0}, {1, 8, 0}, {1, 1, 1}, {8, 8, 0}, {8, 1, 8}, {8, 8, 8}};

// Sum of two colours by 3-bit components, saturating (mode 6) or less 5 (mode 7).
std::uint32_t blend(std::uint32_t ula_rgb, std::uint32_t layer2, unsigned mode) {
    const unsigned u[3] = {(ula_rgb & 0xFF) >> 5, ((ula_rgb >> 8) & 0xFF) >> 5, ((ula_rgb >> 16) & 0xFF) >> 5};
    const unsigned l[3] = {(layer2 & 0xFF) >> 5, ((layer2 >> 8) & 0xFF) >> 5, ((layer2 >> 16) & 0xFF) >> 5};
    std::uint16_t out = 0;
    for (unsigned c = 0; c < 3; ++c) {
        const unsigned s = u[c] + l[c];
        const unsigned v = mode == 6 ? std::min(s, 7u) : s < 5 ? 0 : s < 12 ? s - 5 : 7;
        out = static_cast<std::uint16_t>(out << 3 | v);
    }
    return packed_rgb(out);
}

struct Rule {
    unsigned mode;
    std::uint32_t fallback;

    // One ULA-area pixel; returns its sprite mask.
    std::uint8_t apply(std::uint8_t* pixel, bool ula_clear, std::uint32_t l) const {
        if (mode >= 6) {
            put_pixel(pixel, (l & (kLayer2Opaque | kLayer2Priority)) ? blend(get_pixel(pixel), l, mode) : fallback);
            return 0;
        }
        const Order& o = kOrders[mode];
        std::uint8_t k = ula_clear ? 0 : o.ula;
        const bool priority = (l & kLayer2Priority) != 0;
        if ((l & kLayer2Opaque) && (priority || (o.ula_over & k) == 0)) {
            put_pixel(pixel, l);
            return static_cast<std::uint8_t>(k | (priority ? kAboveSprites : o.layer2));
        }
        if (ula_clear) put_pixel(pixel, fallback);
        return k;
    }

    // A border pixel of the wide modes.
    void border(std::uint8_t* pixel, bool tile, std::uint32_t l) const {
        const bool opaque = (l & kLayer2Opaque) != 0, priority = (l & kLayer2Priority) != 0;
        if (mode >= 6) {
            if (!opaque && !priority) {
                put_pixel(pixel, fallback);
            } else if (tile) {
                put_pixel(pixel, blend(get_pixel(pixel), l, mode));
            } else {
                put_pixel(pixel, l);
            }
            return;
        }
        const Order& o = kOrders[mode];
        if (opaque && (priority || !tile || (o.ula & o.ula_over) == 0)) put_pixel(pixel, l);
    }
};

}  // namespace

void compose_line(PictureBuffers& out, unsigned line, unsigned mode, bool wide, std::uint16_t fallback) {
    const Rule rule{mode, packed_rgb(fallback)};
    const bool display = line >= kUlaTop && line < kUlaTop + kUlaLines;
    const unsigned display_line = line - kUlaTop;
    if (!wide) {
        if (!display) return;
        const std::uint8_t* clear = out.ula_transparent.data() + display_line * 256;
        std::uint8_t* mask = out.sprite_mask.data() + display_line * 256;
        std::uint8_t* opaque = out.layer2_opaque.data() + display_line * 256;
        std::uint8_t* pixel = pixel_at(out.image, line, kUlaLeft);
        for (unsigned x = 0; x < 256; ++x, pixel += 6) {
            const std::uint32_t l = out.layer2_line[x];
            mask[x] = rule.apply(pixel, clear[x] != 0, l);
            rule.apply(pixel + 3, clear[x] != 0, l);
            opaque[x] = (l & kLayer2Opaque) ? 1 : 0;
        }
        return;
    }
    const std::uint8_t* tiles = out.tile_drawn.data() + line * kImageWidth;
    std::uint8_t* pixel = pixel_at(out.image, line, 0);
    const auto border = [&](unsigned from, unsigned to) {
        for (unsigned p = from; p < to; ++p) rule.border(pixel + 3 * p, tiles[p] != 0, out.layer2_line[p]);
    };
    if (!display) {
        border(0, kImageWidth);
        return;
    }
    border(0, kUlaLeft);
    const std::uint8_t* clear = out.ula_transparent.data() + display_line * 256;
    std::uint8_t* mask = out.sprite_mask.data() + display_line * 256;
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned p = kUlaLeft + 2 * x;
        mask[x] = rule.apply(pixel + 3 * p, clear[x] != 0, out.layer2_line[p]);
        rule.apply(pixel + 3 * p + 3, clear[x] != 0, out.layer2_line[p + 1]);
    }
    border(kUlaLeft + 512, kImageWidth);
}

}  // namespace next
