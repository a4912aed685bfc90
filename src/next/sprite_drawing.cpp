// Drawing the resolved sprites into the frame image, with scale, clip
// window, order and the mask of the layers above them.

#include "next/picture.hpp"

namespace next {
namespace {

struct Window {
    unsigned top, bottom;  // image lines, inclusive
    unsigned left, right;  // image pixels, inclusive
};

Window window_of(const SpriteInputs& in) {
    const auto& c = in.clip.coords;
    if ((in.control & 0x02) == 0) {
        return {c[2] + kUlaTop, std::min(c[3] + kUlaTop, kUlaTop + kUlaLines - 1), c[0] * 2u + kUlaLeft,
                c[1] * 2u + kUlaLeft + 1};
    }
    if (in.control & 0x20) return {c[2], c[3], c[0] * 4u, c[1] * 4u + 3};
    return {0, kImageLines - 1, 0, kImageWidth - 1};
}

void draw_one(PictureBuffers& out, const SpriteInputs& in, const Window& w, const ResolvedSprite& s, unsigned first,
              unsigned end) {
    const unsigned x_size = 1u << s.x_scale, y_size = 1u << s.y_scale;
    bool meets = false;
    for (unsigned k = 0; k < (16u << s.y_scale) && !meets; ++k) {
        const unsigned y = (s.y + k) & 0x1FF;
        meets = y >= first && y < end;
    }
    if (!meets) return;
    const unsigned top = std::max(w.top, first);
    const unsigned bottom = std::min(w.bottom + 1, end);  // exclusive
    for (unsigned r = 0; r < 16; ++r) {
        unsigned lines[8];
        unsigned line_count = 0;
        for (unsigned k = 0; k < y_size; ++k) {
            const unsigned y = (s.y + (r << s.y_scale) + k) & 0x1FF;
            if (y >= top && y < bottom) lines[line_count++] = y;
        }
        if (line_count == 0) continue;
        for (unsigned c = 0; c < 16; ++c) {
            const int index = sprite_pixel(s, r, c, in.patterns, in.transparent_index);
            if (index < 0) continue;
            const std::uint32_t rgb = packed_rgb(in.palette[index]);
            for (unsigned i = 0; i < x_size; ++i) {
                const unsigned q = (s.x + (c << s.x_scale) + i) & 0x1FF;
                if (q > 319) continue;
                for (unsigned n = 0; n < line_count; ++n) {
                    const unsigned y = lines[n];
                    if (y >= kUlaTop && y < kUlaTop + kUlaLines && q >= 32 && q < 288 &&
                        (out.sprite_mask[(y - kUlaTop) * 256 + (q - 32)] & kAboveSprites)) {
                        continue;
                    }
                    for (unsigned p = 2 * q; p <= 2 * q + 1; ++p) {
                        if (p >= w.left && p <= w.right) put_pixel(pixel_at(out.image, y, p), rgb);
                    }
                }
            }
        }
    }
}

}  // namespace

void draw_sprites(PictureBuffers& out, const SpriteInputs& in, unsigned first, unsigned end) {
    const Window w = window_of(in);
    const auto shown = in.list.shown();
    if (in.control & 0x40) {
        for (std::size_t i = shown.size(); i-- > 0;) draw_one(out, in, w, shown[i], first, end);
    } else {
        for (const ResolvedSprite& s : shown) draw_one(out, in, w, s, first, end);
    }
}

}  // namespace next
