#pragma once
// Sprite attribute and pattern memory with the two ways in: the ports
// (0x303B select, 0x57 attributes, 0x5B patterns) and the NextREG interface
// (0x34 select, 0x35-0x39 and 0x75-0x79 attribute bytes).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace next {

struct Sprites {
    std::vector<std::uint8_t> attributes = std::vector<std::uint8_t>(128 * 8, 0);  // 8 bytes per sprite
    std::vector<std::uint8_t> patterns = std::vector<std::uint8_t>(0x4000, 0);
    std::uint16_t attr_index = 0;     // 0-0x3FF
    std::uint16_t pattern_index = 0;  // 0-0x3FFF
    std::uint8_t mirror_sprite = 0;
    std::uint8_t mirror_index = 0;
    bool mirror_autoinc = false;
    bool lockstep = false;
    std::uint8_t transparent_index = 0xE3;
    std::uint32_t version = 0;  // counts changes of what the sprites show

    void select(std::uint8_t v) {
        pattern_index = static_cast<std::uint16_t>(((v & 0x3F) << 8) | (v & 0x80));
        attr_index = static_cast<std::uint16_t>((v & 0x7F) * 8);
    }
    // Port 0x57: a four-byte sprite (byte 3 without bit 6) or byte 4 ends the sprite.
    void write_attribute_port(std::uint8_t v) {
        ++version;
        attributes[attr_index] = v;
        const bool last = (attr_index & 4) != 0 || ((attr_index & 3) == 3 && (v & 0x40) == 0);
        attr_index = last ? static_cast<std::uint16_t>((attr_index + 8) & 0x3F8)
                          : static_cast<std::uint16_t>(attr_index + 1);
    }
    void write_pattern_port(std::uint8_t v) {
        ++version;
        patterns[pattern_index] = v;
        pattern_index = static_cast<std::uint16_t>((pattern_index + 1) & 0x3FFF);
    }
    void set_transparent_index(std::uint8_t v) {
        ++version;
        transparent_index = v;
    }
    void nextreg_select(std::uint8_t v) {
        mirror_autoinc = false;
        mirror_index = 7;
        mirror_sprite = v;
        if (lockstep) select(v);
    }
    // NextREG 0x35-0x39 (no increment) and 0x75-0x79 (increment).
    void nextreg_attribute(std::uint8_t reg, std::uint8_t v) {
        mirror_autoinc = reg >= 0x75;
        mirror_index = (reg + 3) & 7;
        ++version;
        attributes[(mirror_sprite & 0x7Fu) * 8 + mirror_index] = v;
        if (!mirror_autoinc) return;
        mirror_sprite = static_cast<std::uint8_t>((pattern_index & 0x80) | ((mirror_sprite + 1) & 0x7F));
        if (lockstep) select(mirror_sprite);
    }
};

// One shown sprite after anchors and relative sprites are resolved.
struct ResolvedSprite {
    std::uint64_t pattern = 0;  // half-pattern number 0-127: byte address / 128
    std::uint16_t x = 0;        // 9 bits
    std::uint16_t y = 0;        // 9 bits
    std::uint8_t number = 0;
    std::uint8_t palette_offset = 0;
    std::uint8_t x_scale = 0;  // shift 0-3
    std::uint8_t y_scale = 0;
    bool rotate = false;
    bool mirror_x = false;
    bool mirror_y = false;
    bool four_bit = false;
    std::uint8_t type = 0;  // byte 4 bit 5 of an extended sprite
};

struct SpriteList {
    std::array<ResolvedSprite, 128> items;
    unsigned count = 0;
    std::span<const ResolvedSprite> shown() const { return {items.data(), count}; }
};

// The shown sprites of an attribute table (128 × 8 bytes), in sprite-number order.
SpriteList resolve_sprites(std::span<const std::uint8_t> attributes);

// Calls visit(c, index) with the palette index of each column c of a
// sprite's pattern row r (source rows and columns, before scaling), -1
// where the pattern is transparent. The pattern position of column c is
// linear in c once mirror and rotate are known.
template <class Visit>
void visit_sprite_row(const ResolvedSprite& s, unsigned r, std::span<const std::uint8_t> patterns,
                      std::uint8_t transparent_index, Visit&& visit) {
    const unsigned ry = s.mirror_y ? 15 - r : r;
    // Position in bytes (8-bit) or nibbles (4-bit) of row 0, column 0 of the pattern.
    const unsigned base = s.four_bit ? static_cast<unsigned>(s.pattern * 256)
                                     : static_cast<unsigned>((s.pattern * 128) & ~std::uint64_t{0xFF});
    int start, step;
    if (s.rotate) {  // source row 15 - cx, source column ry
        start = static_cast<int>(base + ry + (s.mirror_x ? 0 : 240));
        step = s.mirror_x ? 16 : -16;
    } else {  // source row ry, source column cx
        start = static_cast<int>(base + ry * 16 + (s.mirror_x ? 15 : 0));
        step = s.mirror_x ? -1 : 1;
    }
    const unsigned palette = s.palette_offset << 4;
    if (s.four_bit) {
        for (unsigned c = 0; c < 16; ++c) {
            const auto at = static_cast<unsigned>(start + static_cast<int>(c) * step);
            const std::uint8_t byte = patterns[at >> 1];
            const unsigned nibble = (at & 1) ? byte & 0x0F : byte >> 4;
            visit(c, nibble == (transparent_index & 0x0Fu) ? -1 : static_cast<int>((nibble | palette) & 0xFF));
        }
        return;
    }
    for (unsigned c = 0; c < 16; ++c) {
        const std::uint8_t byte = patterns[static_cast<unsigned>(start + static_cast<int>(c) * step)];
        visit(c, byte == transparent_index ? -1 : static_cast<int>((byte + palette) & 0xFF));
    }
}

// The sprite status byte: bit 0 two sprites collide, bit 1 a line carries
// more sprite width than `tstates_per_line` allows.
std::uint8_t sprite_status_value(const SpriteList& list, std::span<const std::uint8_t> patterns,
                                 std::uint8_t transparent_index, std::uint32_t tstates_per_line);

}  // namespace next
