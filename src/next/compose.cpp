// Merging the ULA layer with Layer 2 in the order of NextREG 0x15, leaving
// the sprite mask for the sprites drawn afterwards.

#include "common/inline.hpp"
#include "next/picture.hpp"

namespace next {
namespace {

// Modes 0-5: whether the ULA layer and Layer 2 are above the sprites, and
// whether an opaque ULA pixel is over Layer 2.
struct Order {
    bool ula_above;
    bool layer2_above;
    bool ula_over;
};
constexpr Order kOrders[6] = {{false, false, false}, {false, true, false}, {false, false, true},
                              {true, true, false},   {true, false, true},  {true, true, true}};

// A 3-bit component of a blend from the sum of the two layers' components:
// saturating in mode 6, less 5 in mode 7.
constexpr std::array<std::uint8_t, 15> blend_components(unsigned mode) {
    std::array<std::uint8_t, 15> table{};
    for (unsigned s = 0; s < table.size(); ++s) {
        table[s] = static_cast<std::uint8_t>(mode == 6 ? std::min(s, 7u) : s < 5 ? 0 : s < 12 ? s - 5 : 7);
    }
    return table;
}
constexpr std::array<std::array<std::uint8_t, 15>, 2> kBlends{blend_components(6), blend_components(7)};

// Sum of two colours by 3-bit components (the top three bits of each byte).
template <unsigned Mode>
std::uint32_t blend(std::uint32_t ula_rgb, std::uint32_t layer2) {
    const auto& table = kBlends[Mode - 6];
    const auto component = [&](unsigned shift) -> unsigned {
        return table[((ula_rgb >> shift) & 7) + ((layer2 >> shift) & 7)];
    };
    return packed_rgb(static_cast<std::uint16_t>(component(5) << 6 | component(13) << 3 | component(21)));
}

// One ULA-area pixel, or with `Pair` both image pixels of a ULA pixel over
// one Layer 2 record (modes 0-5 only); returns the sprite mask.
template <unsigned Mode, bool Pair = false>
QUORLAN_ALWAYS_INLINE inline std::uint8_t ula_pixel(std::uint8_t* pixel, bool ula_clear, std::uint32_t l,
                                                     std::uint32_t fallback) {
    if constexpr (Mode >= 6) {
        static_assert(!Pair);
        put_pixel(pixel, (l & (kLayer2Opaque | kLayer2Priority)) ? blend<Mode>(get_pixel(pixel), l) : fallback);
        return 0;
    } else {
        constexpr Order o = kOrders[Mode];
        const auto put = [pixel](std::uint32_t c) {
            if constexpr (Pair) {
                put_pixel_pair(pixel, c);
            } else {
                put_pixel(pixel, c);
            }
        };
        const bool priority = (l & kLayer2Priority) != 0;
        const bool shown = (l & kLayer2Opaque) && (priority || !o.ula_over || ula_clear);
        if (shown) {
            put(l);
        } else if (ula_clear) {
            put(fallback);
        }
        const bool above = (o.ula_above && !ula_clear) || (shown && (priority || o.layer2_above));
        return above ? kAboveSprites : 0;
    }
}

// The sprite mask under a Layer 2 pixel that hides the ULA layer (modes 0-5).
template <unsigned Mode>
QUORLAN_ALWAYS_INLINE inline std::uint8_t covered_mask(std::uint32_t l) {
    if constexpr (Mode >= 6) {
        return 0;
    } else {
        static_assert(kLayer2Priority >> 22 == kAboveSprites);
        return kOrders[Mode].layer2_above ? kAboveSprites : static_cast<std::uint8_t>((l >> 22) & kAboveSprites);
    }
}

// A border pixel of the wide modes.
template <unsigned Mode>
QUORLAN_ALWAYS_INLINE inline void border_pixel(std::uint8_t* pixel, bool tile, std::uint32_t l,
                                                std::uint32_t fallback) {
    const bool opaque = (l & kLayer2Opaque) != 0, priority = (l & kLayer2Priority) != 0;
    if constexpr (Mode >= 6) {
        if (!opaque && !priority) {
            put_pixel(pixel, fallback);
        } else {
            put_pixel(pixel, tile ? blend<Mode>(get_pixel(pixel), l) : l);
        }
    } else {
        const bool shown = opaque && (priority || !tile || !kOrders[Mode].ula_over);
        if (shown) put_pixel(pixel, l);
    }
}

// Layer 2 records [from, to) as pixels: four-byte stores, each spilling
// into the pixel written next, and three bytes for the last.
void cover_pixels(std::uint8_t* pixels, const std::uint32_t* records, unsigned from, unsigned to) {
    if (from >= to) return;
    for (unsigned p = from; p + 1 < to; ++p) std::memcpy(pixels + 3 * p, &records[p], 4);
    put_pixel(pixels + 3 * (to - 1), records[to - 1]);
}

// Layer 2 records [x, x_end) of the 256 × 192 mode over ULA pixels, from
// the pairs the fetch left, with their sprite mask.
template <unsigned Mode>
void cover_pairs(const PictureBuffers& out, std::uint8_t* ula, std::uint8_t* mask, unsigned x, unsigned x_end) {
    if (x >= x_end) return;
    std::memcpy(ula + 6 * x, out.layer2_pairs.data() + 6 * x, 6 * std::size_t{x_end - x});
    if (out.layer2_priority) {
        for (unsigned i = x; i < x_end; ++i) mask[i] = covered_mask<Mode>(out.layer2_line[i]);
    } else {
        std::memset(mask + x, covered_mask<Mode>(0), x_end - x);
    }
}

template <unsigned Mode>
void compose(PictureBuffers& out, unsigned line, bool wide, std::uint32_t fallback, Hidden hidden) {
    const bool display = line >= kUlaTop && line < kUlaTop + kUlaLines;
    const unsigned display_line = line - kUlaTop;
    const std::uint32_t* records = out.layer2_line.data();
    std::uint8_t* pixels = pixel_at(out.image, line, 0);
    std::uint8_t* const ula = pixels + 3 * kUlaLeft;
    const auto cover = [=](unsigned from, unsigned to) { cover_pixels(pixels, records, from, to); };
    if (!wide) {
        if (!display) return;
        const std::uint8_t* clear = out.ula_transparent.data() + display_line * 256;
        std::uint8_t* mask = out.sprite_mask.data() + display_line * 256;
        // Image pixels p, p + 1 show ULA pixel x = (p - kUlaLeft) / 2 and Layer 2 record x.
        // Copies in locals: the byte stores could otherwise change what the closure holds.
        const auto merge = [=](unsigned from, unsigned to) {
            const std::uint32_t* const r = records;
            const std::uint8_t* const c = clear;
            std::uint8_t* const u = ula;
            std::uint8_t* const k = mask;
            const std::uint32_t f = fallback;
            for (unsigned x = (from - kUlaLeft) / 2; x < (to - kUlaLeft) / 2; ++x) {
                const std::uint32_t l = r[x];
                std::uint8_t* pixel = u + 6 * x;
                if constexpr (Mode >= 6) {
                    k[x] = ula_pixel<Mode>(pixel, c[x] != 0, l, f);
                    ula_pixel<Mode>(pixel + 3, c[x] != 0, l, f);
                } else {
                    k[x] = ula_pixel<Mode, true>(pixel, c[x] != 0, l, f);
                }
            }
        };
        const auto covered = [&out, ula, mask](unsigned from, unsigned to) {
            cover_pairs<Mode>(out, ula, mask, (from - kUlaLeft) / 2, (to - kUlaLeft) / 2);
        };
        split_by(hidden, kUlaLeft, kUlaLeft + 512, merge, covered);
        return;
    }
    const std::uint8_t* tiles = out.tile_drawn.data() + line * kImageWidth;
    const auto border = [=](unsigned from, unsigned to) {
        std::uint8_t* const out = pixels;
        const std::uint8_t* const t = tiles;
        const std::uint32_t* const r = records;
        const std::uint32_t f = fallback;
        for (unsigned p = from; p < to; ++p) border_pixel<Mode>(out + 3 * p, t[p] != 0, r[p], f);
    };
    if (!display) {
        split_by(hidden, 0, kImageWidth, border, cover);
        return;
    }
    split_by(hidden, 0, kUlaLeft, border, cover);
    const std::uint8_t* clear = out.ula_transparent.data() + display_line * 256;
    std::uint8_t* mask = out.sprite_mask.data() + display_line * 256;
    const auto merge = [=](unsigned from, unsigned to) {
        std::uint8_t* const out = pixels;
        const std::uint8_t* const c = clear;
        const std::uint32_t* const r = records;
        std::uint8_t* const k = mask;
        const std::uint32_t f = fallback;
        for (unsigned p = from; p < to; p += 2) {
            const unsigned x = (p - kUlaLeft) / 2;
            k[x] = ula_pixel<Mode>(out + 3 * p, c[x] != 0, r[p], f);
            ula_pixel<Mode>(out + 3 * p + 3, c[x] != 0, r[p + 1], f);
        }
    };
    const auto covered = [=](unsigned from, unsigned to) {
        cover_pixels(pixels, records, from, to);
        for (unsigned p = from; p < to; p += 2) mask[(p - kUlaLeft) / 2] = covered_mask<Mode>(records[p]);
    };
    split_by(hidden, kUlaLeft, kUlaLeft + 512, merge, covered);
    split_by(hidden, kUlaLeft + 512, kImageWidth, border, cover);
}

}  // namespace

std::uint32_t hiding_flags(unsigned mode) {
    if (mode >= 6) return 0;
    return kLayer2Opaque | (kOrders[mode].ula_over ? kLayer2Priority : 0);
}

void compose_line(PictureBuffers& out, unsigned line, unsigned mode, bool wide, std::uint16_t fallback,
                  Hidden hidden) {
    const std::uint32_t rgb = packed_rgb(fallback);
    switch (mode) {
    case 0: return compose<0>(out, line, wide, rgb, hidden);
    case 1: return compose<1>(out, line, wide, rgb, hidden);
    case 2: return compose<2>(out, line, wide, rgb, hidden);
    case 3: return compose<3>(out, line, wide, rgb, hidden);
    case 4: return compose<4>(out, line, wide, rgb, hidden);
    case 5: return compose<5>(out, line, wide, rgb, hidden);
    case 6: return compose<6>(out, line, wide, rgb, hidden);
    default: return compose<7>(out, line, wide, rgb, hidden);
    }
}

}  // namespace next
