/*
 * Holds the rules for what a register write keeps and what a read gives back. `store_at` updates
 * the clip copies beside `values`; `read_stored` masks or moves the stored bits, or answers from
 * the clip copies and separate fields instead. `power_on` fills `values` directly, because
 * `store_at` refuses some of the registers it has to set.
 */
#include "next/nextreg.hpp"

#include <utility>

namespace next {

NextregFile NextregFile::power_on() {
    NextregFile file;
    static constexpr std::pair<std::uint8_t, std::uint8_t> kPowerOn[] = {
        {0x00, 0x0A}, {0x01, 0x32}, {0x02, 0x02}, {0x06, 0xA0}, {0x08, 0x10}, {0x0A, 0x01},
        {0x0B, 0x01}, {0x0F, 0x04}, {0x10, 0x03}, {0x12, 0x08}, {0x13, 0x0B}, {0x14, 0xE3},
        {0x42, 0x07}, {0x4A, 0xE3}, {0x4B, 0xE3}, {0x4C, 0x0F}, {0x50, 0xFF}, {0x51, 0xFF},
        {0x52, 0x0A}, {0x53, 0x0B}, {0x54, 0x04}, {0x55, 0x05}, {0x56, 0x00}, {0x57, 0x01},
        {0x6E, 0x2C}, {0x6F, 0x0C}, {0x82, 0xFF}, {0x83, 0xFF}, {0x84, 0xFF}, {0x85, 0xFF},
        {0xB8, 0x83}, {0xB9, 0x01}, {0xBB, 0xCD}, {0xC4, 0x80},
    };
    for (const auto& [reg, value] : kPowerOn) file.values[reg] = value;
    // Only the copies are set here; `values` at 0x18-0x1B stays 0, which does not show because
    // `read_stored` answers those registers from the copies.
    file.clips[ClipLayer2].coords = {0, 255, 0, 191};
    file.clips[ClipSprites].coords = {0, 255, 0, 191};
    file.clips[ClipUla].coords = {0, 255, 0, 191};
    file.clips[ClipTilemap].coords = {0, 159, 0, 255};
    file.register_latch = 0x24;
    file.reset_type = 4;
    file.nr_03_machine_type = 3;
    file.nr_03_machine_timing = 3;
    file.nr_03_config_mode = 1;
    file.nr_05_joy0 = 1;
    return file;
}

void NextregFile::store_at(std::uint8_t reg, std::uint8_t value) {
    switch (reg) {
    case 0x00:
    case 0x01:
    case 0x0E:
    case 0x0F:
        return;
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: {
        ClipWindow& clip = clips[reg - 0x18u];
        clip.coords[clip.index] = value;
        // Wraps after y2, so four writes replace a whole window and leave the index where it
        // began.
        clip.index = static_cast<std::uint8_t>((clip.index + 1) & 3);
        break;
    }
    case 0x1C:
        // Bit k belongs to clip k in `Clip` order: 0x05 resets Layer 2 and the ULA. The
        // coordinates stay.
        for (unsigned k = 0; k < 4; ++k) {
            if (value & (1u << k)) clips[k].index = 0;
        }
        break;
    default:
        break;
    }
    values[reg] = value;
}

std::uint8_t NextregFile::read_stored(std::uint8_t reg) const {
    const std::uint8_t s = values[reg];
    switch (reg) {
    case 0x04:
    case 0x21:
    case 0x24:
    case 0x25:
    case 0x35: case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
    case 0x3E: case 0x3F:
    case 0xA9:
        return 0;
    // Comes from `reset_type`, not the stored value: the power-on 4 reads as 0.
    case 0x02: return reset_type & 0x03;
    // The low bits are the speed last asked for, the upper ones the speed in effect, so the two
    // can differ.
    case 0x07: return static_cast<std::uint8_t>((s & 0x03) | (cpu_speed_actual << 4));
    case 0x0A: return s & 0xFB;
    case 0x0B: return s & 0xB1;
    // The low five bits read back two places up: 0x03 gives 0x0C.
    case 0x10: return static_cast<std::uint8_t>((s << 2) & 0x7C);
    case 0x11: return s & 0x07;
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: {
        const ClipWindow& clip = clips[reg - 0x18u];
        // Reading leaves the index alone, so repeated reads give the same coordinate until a write
        // moves it.
        return clip.coords[clip.index];
    }
    case 0x1C:
        return static_cast<std::uint8_t>((clips[ClipTilemap].index << 6) | (clips[ClipUla].index << 4) |
                                         (clips[ClipSprites].index << 2) | clips[ClipLayer2].index);
    case 0x2F: return s & 0x03;
    case 0x4C: return s & 0x0F;
    case 0x68: return s & 0xFD;
    case 0x6A: return s & 0x3F;
    case 0x6E:
    case 0x6F: return s & 0xBF;
    case 0x70: return s & 0x3F;
    case 0x71: return s & 0x01;
    case 0x85:
    case 0x89: return s & 0x8F;
    case 0x8F: return s & 0x03;
    // Bit 0 stays and bits 5-3 move down one place: 0x39 reads as 0x1D.
    case 0xA0: return static_cast<std::uint8_t>((s & 0x01) | ((s >> 1) & 0x1C));
    // Bit 5 reads as 0 and bit 1 as 1, whatever was stored.
    case 0xA2: return static_cast<std::uint8_t>((s & 0xDD) | 0x02);
    case 0xA8: return s & 0x01;
    case 0xF8: return s & 0x7F;
    default: return s;
    }
}

}  // namespace next
