// Drawing the resolved sprites into the frame image, with scale, clip
// window, order and the mask of the layers above them.

#include <bit>

#include "next/picture.hpp"

namespace next {
namespace {

constexpr std::uint64_t kNoSpritePixel = std::uint64_t{1} << 63;  // a transparent pattern pixel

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

// Scaled columns [j, j_end) of a row from column q on; with `Masked`, the
// pixel of column q stays where mask[q] has `kAboveSprites`.
template <bool Masked>
void draw_columns(std::uint8_t* line, const std::uint8_t* mask, const std::uint64_t* pairs, unsigned x_scale,
                  unsigned j, unsigned j_end, unsigned q) {
    std::uint8_t* out = line + 6 * q;
    for (; j < j_end; ++j, ++q, out += 6) {
        const std::uint64_t pair = pairs[j >> x_scale];
        if (pair & kNoSpritePixel) continue;
        if (Masked && (mask[q] & kAboveSprites)) continue;
        const auto head = static_cast<std::uint32_t>(pair);
        const auto tail = static_cast<std::uint16_t>(pair >> 32);
        std::memcpy(out, &head, 4);
        std::memcpy(out + 4, &tail, 2);
    }
}

// Shown sprite `index`'s rows in image lines [top, bottom), columns q in [q_first, q_last].
void draw_one(PictureBuffers& out, const SpriteInputs& in, unsigned index, unsigned top, unsigned bottom,
              unsigned q_first, unsigned q_last) {
    const ResolvedSprite& s = in.list.items[index];
    const unsigned x_scale = s.x_scale, y_scale = s.y_scale;
    const unsigned height = 16u << y_scale, width = 16u << x_scale;
    // Column j of the scaled row is at q = (x + j) & 0x1FF. Columns before the
    // 9-bit wrap lie at q >= 384, never drawn; the rest run from q0 at column skip.
    const unsigned skip = s.x + width > 512 ? 512u - s.x : 0;
    const unsigned q0 = skip ? 0 : s.x;
    const unsigned j_first = skip + (q_first > q0 ? q_first - q0 : 0);
    const unsigned j_end = q_last >= q0 ? std::min(width, skip + q_last - q0 + 1) : 0;
    if (j_first >= j_end) return;
    // Columns j_first to j_end split by whether they lie over the ULA area's q 32-287.
    const auto q_of = [&](unsigned j) { return q0 + (j - skip); };
    const auto column_of = [&](unsigned q) { return std::clamp(skip + (q > q0 ? q - q0 : 0), j_first, j_end); };
    const unsigned j_masked = column_of(kUlaLeft / 2), j_masked_end = column_of(kUlaLeft / 2 + 256);
    int previous_row = -1;
    const std::uint64_t* colours = nullptr;
    // The rows form one run: from `top`, or from the line where the 9-bit wrap brings row 0.
    unsigned y = top, k = (top - s.y) & 0x1FF;
    if (k >= height) {
        y += 512 - k;
        k = 0;
    }
    for (; y < bottom && k < height; ++y, ++k) {
        const int r = static_cast<int>(k >> y_scale);
        if (r != previous_row) {
            colours = in.rows.row(in, index, static_cast<unsigned>(r)).data();
            previous_row = r;
        }
        std::uint8_t* line = pixel_at(out.image, y, 0);
        if (y < kUlaTop || y >= kUlaTop + kUlaLines) {
            draw_columns<false>(line, nullptr, colours, x_scale, j_first, j_end, q_of(j_first));
            continue;
        }
        const std::uint8_t* mask = out.sprite_mask.data() + (y - kUlaTop) * 256;
        draw_columns<false>(line, nullptr, colours, x_scale, j_first, j_masked, q_of(j_first));
        if (j_masked < j_masked_end) {
            draw_columns<true>(line + 6 * (kUlaLeft / 2), mask, colours, x_scale, j_masked, j_masked_end,
                               q_of(j_masked) - kUlaLeft / 2);
        }
        draw_columns<false>(line, nullptr, colours, x_scale, j_masked_end, j_end, q_of(j_masked_end));
    }
}

}  // namespace

void draw_sprites(PictureBuffers& out, const SpriteInputs& in, unsigned first, unsigned end) {
    const Window w = window_of(in);
    // Columns q (two image pixels each) inside the window and the 320 drawn.
    const unsigned q_first = w.left / 2, q_last = std::min(w.right / 2, 319u);
    const unsigned top = std::max(w.top, first);
    const unsigned bottom = std::min(w.bottom + 1, end);  // exclusive
    if (w.left > w.right || q_first > q_last || top >= bottom) return;
    in.rows.keep_or_forget(in);
    const SpriteRows::Set crossing = in.rows.crossing(top, bottom);
    // In sprite order, or the reverse with bit 6.
    const bool reverse = (in.control & 0x40) != 0;
    for (unsigned n = 0; n < 2; ++n) {
        const unsigned word = reverse ? 1 - n : n;
        for (std::uint64_t bits = crossing[word]; bits != 0;) {
            const unsigned bit = reverse ? 63 - static_cast<unsigned>(std::countl_zero(bits))
                                         : static_cast<unsigned>(std::countr_zero(bits));
            bits &= ~(std::uint64_t{1} << bit);
            draw_one(out, in, word * 64 + bit, top, bottom, q_first, q_last);
        }
    }
}

SpriteRows::Set SpriteRows::crossing(unsigned top, unsigned bottom) const {
    Set set{};
    for (unsigned y = top; y < bottom; ++y) {
        set[0] |= lines_[y][0];
        set[1] |= lines_[y][1];
    }
    return set;
}

void SpriteRows::keep_or_forget(const SpriteInputs& in) {
    if (generation_ != 0 && in.version == version_ && std::memcmp(in.palette, palette_.data(), sizeof palette_) == 0) {
        return;
    }
    if (generation_ == 0 || in.version != version_) {
        // Line y holds a row of the sprite when (y - s.y) mod 512 is below its height.
        lines_ = {};
        for (unsigned i = 0; i < in.list.count; ++i) {
            const ResolvedSprite& s = in.list.items[i];
            for (unsigned k = 0; k < (16u << s.y_scale); ++k) {
                const unsigned y = (s.y + k) & 0x1FF;
                if (y < kImageLines) lines_[y][i / 64] |= std::uint64_t{1} << (i % 64);
            }
        }
    }
    version_ = in.version;
    std::memcpy(palette_.data(), in.palette, sizeof palette_);
    if (++generation_ == 0) {  // after 2^32 changes: every row made before is unmade
        for (Made& made : rows_) made.generation = 0;
        generation_ = 1;
    }
}

const SpriteRows::Row& SpriteRows::row(const SpriteInputs& in, unsigned i, unsigned r) {
    Made& made = rows_[i * 16 + r];
    if (made.generation != generation_) {
        visit_sprite_row(in.list.items[i], r, in.patterns, in.transparent_index, [&](unsigned c, int index) {
            const std::uint64_t rgb = index < 0 ? 0 : packed_rgb(in.palette[index]);
            made.colours[c] = index < 0 ? kNoSpritePixel : rgb | rgb << 24;
        });
        made.generation = generation_;
    }
    return made.colours;
}

}  // namespace next
