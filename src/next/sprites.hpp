#pragma once
// Sprite attribute and pattern memory with the two ways in: the ports
// (0x303B select, 0x57 attributes, 0x5B patterns) and the NextREG interface
// (0x34 select, 0x35-0x39 and 0x75-0x79 attribute bytes).

#include <cstdint>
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

    void select(std::uint8_t v) {
        pattern_index = static_cast<std::uint16_t>(((v & 0x3F) << 8) | (v & 0x80));
        attr_index = static_cast<std::uint16_t>((v & 0x7F) * 8);
    }
    // Port 0x57: a four-byte sprite (byte 3 without bit 6) or byte 4 ends the sprite.
    void write_attribute_port(std::uint8_t v) {
        attributes[attr_index] = v;
        const bool last = (attr_index & 4) != 0 || ((attr_index & 3) == 3 && (v & 0x40) == 0);
        attr_index = last ? static_cast<std::uint16_t>((attr_index + 8) & 0x3F8)
                          : static_cast<std::uint16_t>(attr_index + 1);
    }
    void write_pattern_port(std::uint8_t v) {
        patterns[pattern_index] = v;
        pattern_index = static_cast<std::uint16_t>((pattern_index + 1) & 0x3FFF);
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
        attributes[(mirror_sprite & 0x7Fu) * 8 + mirror_index] = v;
        if (!mirror_autoinc) return;
        mirror_sprite = static_cast<std::uint8_t>((pattern_index & 0x80) | ((mirror_sprite + 1) & 0x7F));
        if (lockstep) select(mirror_sprite);
    }
};

}  // namespace next
