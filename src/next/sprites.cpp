// Resolving anchors and relative sprites, and the collision and line-load status.

#include "next/sprites.hpp"

#include <bitset>
#include <cstdlib>
#include <limits>

namespace next {
namespace {

bool bit(std::uint8_t v, unsigned n) { return ((v >> n) & 1) != 0; }

// An 8-bit offset as a signed 9-bit value.
int signed_offset(unsigned v) { return (v & 0x80) ? static_cast<int>(v & 0xFF) - 256 : static_cast<int>(v & 0xFF); }

}  // namespace

// One pass in sprite order, with `a` holding the latest visible anchor. Relative sprites never
// replace it, so their offsets all count from the anchor and not from one another. The table must
// hold 1024 bytes; the span's size is not checked.
SpriteList resolve_sprites(std::span<const std::uint8_t> attributes) {
    SpriteList list;
    bool anchor_seen = false;
    bool anchor_visible = false;
    ResolvedSprite a;
    for (unsigned n = 0; n < 128; ++n) {
        const std::uint8_t* b = attributes.data() + n * 8;
        const bool extended = bit(b[3], 6);
        // Without byte 3 bit 6, byte 4 counts as 0 whatever it holds, which makes the sprite an
        // unscaled 8-bit anchor.
        const std::uint8_t b4 = extended ? b[4] : 0;
        const bool relative = extended && (b4 & 0xC0) == 0x40;
        if (!relative) {
            anchor_seen = true;
            anchor_visible = bit(b[3], 7);
            // A hidden anchor also hides the relative sprites after it, up to the next visible
            // anchor; `a` keeps older values that nothing reads meanwhile.
            if (!anchor_visible) continue;
            a = {};
            a.number = static_cast<std::uint8_t>(n);
            a.x = static_cast<std::uint16_t>((b[2] & 1) << 8 | b[0]);
            a.y = static_cast<std::uint16_t>((b4 & 1) << 8 | b[1]);
            a.four_bit = bit(b4, 7);
            // Counted in 128-byte halves: pattern 5 gives 10, or 11 with the half bit of a 4-bit
            // sprite.
            a.pattern = (b[3] & 0x3Fu) * 2 + (a.four_bit && bit(b4, 6) ? 1 : 0);
            a.palette_offset = b[2] >> 4;
            a.rotate = bit(b[2], 1);
            a.mirror_x = bit(b[2], 3);
            a.mirror_y = bit(b[2], 2);
            a.x_scale = (b4 >> 3) & 3;
            a.y_scale = (b4 >> 1) & 3;
            a.type = bit(b4, 5);
            list.items[list.count++] = a;
            continue;
        }
        if (!anchor_seen || !anchor_visible || !bit(b[3], 7)) continue;
        const bool unified = a.type != 0;
        const bool rotate = unified && a.rotate;
        const bool mirror_x = unified && a.mirror_x;
        const bool mirror_y = unified && a.mirror_y;
        const unsigned x_scale = unified ? a.x_scale : 0;
        const unsigned y_scale = unified ? a.y_scale : 0;
        unsigned ox = b[0], oy = b[1];
        // The order matters: swap, negate, then scale. Under an anchor that is only rotated,
        // offset (0, 16) becomes (-16, 0) and (16, 0) becomes (0, 16).
        if (rotate) std::swap(ox, oy);
        if (rotate != mirror_x) ox = (0u - ox) & 0xFF;
        if (mirror_y) oy = (0u - oy) & 0xFF;
        const int dx = signed_offset(ox) * (1 << x_scale);
        const int dy = signed_offset(oy) * (1 << y_scale);

        ResolvedSprite s;
        s.number = static_cast<std::uint8_t>(n);
        // Positions wrap at 9 bits: anchor x 10 with dx -16 gives 506, which stands for 6 pixels
        // left of the origin.
        s.x = static_cast<std::uint16_t>((a.x + dx) & 0x1FF);
        s.y = static_cast<std::uint16_t>((a.y + dy) & 0x1FF);
        s.palette_offset = static_cast<std::uint8_t>(((b[2] >> 4) + (bit(b[2], 0) ? a.palette_offset : 0)) & 0x0F);
        if (unified) {
            // The sprite's own orientation is combined with the anchor's by exclusive or, so two
            // rotations cancel out. Under a rotated anchor the two mirror bits trade axes, each
            // flipped when the sprite itself rotates.
            const bool r1 = bit(b[2], 1);
            s.rotate = r1 != a.rotate;
            s.mirror_x = (a.rotate ? (bit(b[2], 2) != r1) : bit(b[2], 3)) != a.mirror_x;
            s.mirror_y = (a.rotate ? (bit(b[2], 3) != r1) : bit(b[2], 2)) != a.mirror_y;
            s.x_scale = a.x_scale;
            s.y_scale = a.y_scale;
        } else {
            s.rotate = bit(b[2], 1);
            s.mirror_x = bit(b[2], 3);
            s.mirror_y = bit(b[2], 2);
            s.x_scale = (b4 >> 3) & 3;
            s.y_scale = (b4 >> 1) & 3;
        }
        s.four_bit = a.four_bit;
        // The colour depth comes from the anchor, and the half bit is bit 5 here because bits 6
        // and 7 mark the sprite as relative.
        s.pattern = (b[3] & 0x3Fu) * 2 + (s.four_bit && bit(b4, 5) ? 1 : 0);
        // A pattern relative to the anchor's wraps at 128 halves: 120 + 10 gives 2.
        if (bit(b4, 0)) s.pattern = (a.pattern + s.pattern) & 0x7F;
        s.type = bit(b4, 5);
        list.items[list.count++] = s;
    }
    return list;
}

// Two independent passes: the first plots opaque pixels until one lands on a covered spot, the
// second totals sprite widths per line. The second runs even after a collision, so both bits can
// be set.
std::uint8_t sprite_status_value(const SpriteList& list, std::span<const std::uint8_t> patterns,
                                 std::uint8_t transparent_index, std::uint32_t tstates_per_line) {
    std::uint8_t status = 0;
    std::bitset<320 * 256> covered;  // one bit per pixel of the sprite area, kept on the stack
    for (const ResolvedSprite& s : list.shown()) {
        std::array<int, 16> row;
        // One collision settles bit 0, so every loop also stops on it.
        for (unsigned r = 0; r < 16 && !(status & 1); ++r) {
            visit_sprite_row(s, r, patterns, transparent_index, [&row](unsigned c, int index) { row[c] = index; });
            for (unsigned c = 0; c < 16 && !(status & 1); ++c) {
                if (row[c] < 0) continue;
                for (unsigned j = 0; j < (1u << s.y_scale) && !(status & 1); ++j) {
                    const unsigned y = ((r << s.y_scale) + s.y + j) & 0x1FF;
                    if (y > 255) continue;
                    for (unsigned i = 0; i < (1u << s.x_scale); ++i) {
                        const unsigned x = ((c << s.x_scale) + s.x + i) & 0x1FF;
                        if (x > 319) continue;
                        if (covered[y * 320 + x]) {
                            status |= 1;
                            break;
                        }
                        covered[y * 320 + x] = true;
                    }
                }
            }
        }
        if (status & 1) break;
    }
    std::array<std::uint32_t, 256> load;
    load.fill(129);
    for (const ResolvedSprite& s : list.shown()) {
        const std::uint32_t width = 16u << s.x_scale;
        // The full scaled width counts on each line the sprite touches, even where it is
        // transparent or beyond the right edge.
        for (unsigned k = 0; k < (16u << s.y_scale); ++k) {
            const unsigned y = (s.y + k) & 0x1FF;
            if (y > 255) continue;
            load[y] = load[y] > std::numeric_limits<std::uint32_t>::max() - width ? std::numeric_limits<std::uint32_t>::max()
                                                                                 : load[y] + width;
        }
    }
    for (const std::uint32_t l : load) {
        // Only a load above the limit sets the bit. With 228 T-states the limit is 1824: 105
        // unscaled sprites give 129 + 1680 = 1809 and pass, 106 give 1825 and do not.
        if (l > 8 * tstates_per_line) status |= 2;
    }
    return status;
}

}  // namespace next
