#pragma once
// The NextREG register file: the 256 stored register values, the clip-window
// copies with their write indices, the selected register and the fields the
// machine-type and configuration registers keep beside their values.

#include <array>
#include <cstdint>

namespace next {

// Coordinates x1, x2, y1, y2 and the index of the next coordinate written.
struct ClipWindow {
    std::array<std::uint8_t, 4> coords{};
    std::uint8_t index = 0;

    bool operator==(const ClipWindow&) const = default;
};

enum Clip : unsigned { ClipLayer2 = 0, ClipSprites = 1, ClipUla = 2, ClipTilemap = 3 };

struct NextregFile {
    std::array<std::uint8_t, 256> values{};
    std::array<ClipWindow, 4> clips{};  // by `Clip`
    std::uint8_t register_latch = 0;    // selected through port 0x243B
    std::uint8_t reset_type = 0;
    std::uint8_t nr_03_machine_type = 0;
    std::uint8_t nr_03_machine_timing = 0;
    std::uint8_t nr_03_config_mode = 0;
    std::uint8_t nr_03_user_dt_lock = 0;
    std::uint8_t nr_04_romram_bank = 0;
    std::uint8_t nr_05_joy0 = 0;
    std::uint8_t nr_05_joy1 = 0;
    std::uint8_t nr_pre = 0;
    std::uint8_t cpu_speed_actual = 0;  // CPU speed code in effect, set by the bus clock


    std::uint8_t operator[](std::uint8_t reg) const { return values[reg]; }
    std::uint8_t& operator[](std::uint8_t reg) { return values[reg]; }
    bool bit(std::uint8_t reg, unsigned n) const { return ((values[reg] >> n) & 1) != 0; }

    // The store rule for a write to the selected register (port 0x253B).
    void store(std::uint8_t value) { store_at(register_latch, value); }
    // The store rule: 0x00, 0x01, 0x0E and 0x0F keep their values; 0x18-0x1B
    // also fill their clip copy at its index, 0x1C resets the indices of its set bits.
    void store_at(std::uint8_t reg, std::uint8_t value);
    // The stored value under the register's read mask; no side effects.
    std::uint8_t read_stored(std::uint8_t reg) const;

    // The register file as the machine powers on.
    static NextregFile power_on();

    bool operator==(const NextregFile&) const = default;
};

}  // namespace next
