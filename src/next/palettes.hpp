#pragma once
// The eight 256-entry palettes of 9-bit colours and the NextREG interface
// that edits them (0x40 index, 0x41 8-bit write, 0x43 selection, 0x44 9-bit write).

#include <cstdint>
#include <optional>
#include <vector>

namespace next {

struct Palettes {
    static constexpr unsigned kEntries = 256;
    // Palette n (0 ULA, 1 Layer 2, 2 sprites, 3 tilemap; 4-7 their second
    // palettes) at n * 256. Bits 8-0 RGB333, bit 9 the 9-bit write's bit 6,
    // bit 10 priority.
    std::vector<std::uint16_t> entries = std::vector<std::uint16_t>(8 * kEntries, 0);
    std::uint8_t palette_idx = 0;
    std::uint8_t palette_write_sel = 0;
    bool palette_autoinc = true;
    std::uint8_t palette_sub_idx = 0;
    std::uint8_t stored_palette_value = 0;
    std::optional<std::uint8_t> palette_first_byte;
    bool palette_sel = false;
    bool ula_palette_sel = false;
    bool sprite_palette_sel = false;

    static std::uint16_t from_8bit(std::uint8_t v) {
        return static_cast<std::uint16_t>((v << 1) | ((v & 3) != 0 ? 1 : 0));
    }

    // Cleared palettes with the standard ULA colours in entries 0-31 of both
    // ULA palettes (dim for n & 8 clear, bright otherwise).
    static Palettes power_on() {
        static constexpr std::uint8_t kUlaColours[16] = {0x00, 0x02, 0xA0, 0xA2, 0x14, 0x16, 0xB4, 0xB6,
                                                         0x00, 0x03, 0xE0, 0xE3, 0x1C, 0x1F, 0xFC, 0xFF};
        Palettes p;
        for (unsigned i = 0; i < 32; ++i) {
            const std::uint16_t entry = from_8bit(kUlaColours[(i & 8) + (i & 7)]);
            p.entries[i] = entry;
            p.entries[4 * kEntries + i] = entry;
        }
        return p;
    }

    // Index in `entries` of the entry the next write goes to.
    unsigned selected_index() const {
        const unsigned palette = palette_write_sel > 7 ? 7u : palette_write_sel;
        return palette * kEntries + palette_idx;
    }
    std::uint16_t selected_entry() const { return entries[selected_index()]; }

    void set_index(std::uint8_t v) {
        palette_idx = v;
        drop_first_byte();
    }
    void set_control(std::uint8_t v) {
        palette_write_sel = (v >> 4) & 7;
        palette_sel = (v & 0x04) != 0;
        ula_palette_sel = (v & 0x02) != 0;
        sprite_palette_sel = (v & 0x08) != 0;
        palette_autoinc = (v & 0x80) == 0;
        drop_first_byte();
    }
    void write_8bit(std::uint8_t v) { store(from_8bit(v)); }
    void write_9bit(std::uint8_t v) {
        if (palette_sub_idx == 0) {
            palette_first_byte = v;
            stored_palette_value = v;
            palette_sub_idx = 1;
            return;
        }
        const std::uint16_t high = palette_first_byte ? static_cast<std::uint16_t>(*palette_first_byte << 1) : 0;
        store(static_cast<std::uint16_t>(high | (v & 1) | ((v >> 6) << 9)));
    }
    // ULA+ colour GGGRRRBB into entry 0xC0 + r of the first or second ULA palette.
    void write_ulaplus(std::uint8_t r, std::uint8_t v, bool second) {
        static constexpr std::uint16_t kBlue[4] = {0, 3, 5, 7};
        const auto entry = static_cast<std::uint16_t>((((v >> 2) & 7) << 6) | (((v >> 5) & 7) << 3) | kBlue[v & 3]);
        entries[(second ? 4 : 0) * kEntries + (0xC0 | (r & 0x3F))] = entry;
    }

    // Read-back forms: RRRGGGBB, and priority / bit 9 / blue bit 0.
    std::uint8_t read_8bit() const { return static_cast<std::uint8_t>(selected_entry() >> 1); }
    std::uint8_t read_second_byte() const {
        const std::uint16_t e = selected_entry();
        return static_cast<std::uint8_t>(((e >> 3) & 0xC0) | (e & 1));
    }

private:
    void drop_first_byte() {
        palette_sub_idx = 0;
        palette_first_byte.reset();
    }
    void store(std::uint16_t entry) {
        entries[selected_index()] = entry;
        if (palette_autoinc) ++palette_idx;
        drop_first_byte();
    }
};

}  // namespace next
