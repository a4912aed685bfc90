// NextREG reads: about thirty registers read live machine state, the rest
// their stored value under a mask. Reading changes nothing.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

// Builds the byte that a NextREG read returns, without changing the machine. nextreg_read_value
// combines the stored byte with live fields such as the paging ports, timing and interrupt state,
// and leaves registers it has no case for to read_stored. raster_line supplies registers 0x1E and
// 0x1F with the current line, counted from an origin that depends on the timing variant and
// register 0x64.
std::uint16_t SpectrumNext::raster_line() const {
    const std::uint16_t lines = static_cast<std::uint16_t>(timing.vc_max + 1);
    std::uint16_t base = timing.vc;
    if (timing.hc < timing.min_hactive - 12) base = timing.vc == 0 ? timing.vc_max : static_cast<std::uint16_t>(timing.vc - 1);
    const std::uint16_t offset = timing.variant == TimingVariant::Pentagon ? 80 : timing.hz60 ? 40 : 64;
    // Adding `lines` keeps the sum from going negative. With 312 lines, offset 64 and register
    // 0x64 at 0, base 64 gives 0 and base 10 gives 258.
    return static_cast<std::uint16_t>((base + lines - offset + nextregs[0x64] % lines) % lines);
}

std::uint8_t SpectrumNext::nextreg_read_value(std::uint8_t reg) const {
    const std::uint8_t s = nextregs[reg];
    const auto b = [](bool v, unsigned n) { return static_cast<std::uint8_t>(v ? 1u << n : 0u); };
    // Moves bit `n` of extended_keys to bit `to` of the result.
    const auto key = [this](unsigned n, unsigned to) { return static_cast<std::uint8_t>(((extended_keys >> n) & 1u) << to); };
    switch (reg) {
    case 0x02:
        return static_cast<std::uint8_t>(b(iotrap_cause != 0, 4) | b(nr02_gen_mf_nmi, 3) | b(nr02_gen_divmmc_nmi, 2) |
                                         (nextregs.reset_type & 3));
    case 0x03:
        return static_cast<std::uint8_t>((nextregs.nr_03_machine_timing << 4) | (nextregs.nr_03_user_dt_lock << 3) |
                                         (nextregs.nr_03_machine_type & 7));
    // The mask 0xFA clears bits 2 and 0, which then show the state in effect instead of the stored
    // one.
    case 0x05: return static_cast<std::uint8_t>((s & 0xFA) | b(timing.hz60, 2) | b(scandoubler_in_effect, 0));
    case 0x08: {
        bool unlocked = paging.port_7ffd_locked == 0;
        // In this mode, with port_eff7_reg_2 at 0, update_legacy_bank uses port_7ffd_locked as a
        // bank bit, so it does not count as a lock.
        if (!unlocked && (nextregs[0x8F] & 3) == 3) unlocked = paging.port_eff7_reg_2 == 0;
        return static_cast<std::uint8_t>(b(unlocked, 7) | b(contention_off_latch, 6) | (s & 0x3F));
    }
    // Bit 3 reads as 0: writing it is a command that clears divmmc.mapram.
    case 0x09: return static_cast<std::uint8_t>((s & 0xF4) | (scanline_weight_in_effect & 3));
    case 0x1E: return static_cast<std::uint8_t>(raster_line() >> 8);
    case 0x1F: return static_cast<std::uint8_t>(raster_line() & 0xFF);
    case 0x20:
        return static_cast<std::uint8_t>(b(line_interrupt_now(), 7) | b(ula_interrupt_now(), 6) | ctc.pending_mask());
    case 0x22:
        return static_cast<std::uint8_t>(b(ula_interrupt_now() || line_interrupt_now(), 7) | (ula.port_ff & 0x40 ? 0x04 : 0) |
                                         (s & 3));
    case 0x28: return palettes.stored_palette_value;
    case 0x34: return sprites.mirror_sprite & 0x7F;
    case 0x40: return palettes.palette_idx;
    case 0x41: return palettes.read_8bit();
    case 0x44: return palettes.read_second_byte();
    case 0x61: return static_cast<std::uint8_t>(copper.write_addr & 0xFF);
    case 0x62: return static_cast<std::uint8_t>((copper.mode << 6) | ((copper.write_addr >> 8) & 7));
    case 0x69:
        return static_cast<std::uint8_t>(b(layer2_display.enabled, 7) | b(ula.shadow_screen, 6) | (ula.port_ff & 0x3F));
    case 0x8E:
        // Bank bits 5 and 1 with both ROM bits 0 give 0x80 | 0x50 | 0x08 = 0xD8. Bit 3 reads as 1
        // whatever was written.
        return static_cast<std::uint8_t>((paging.port_dffd_bank_hi << 7) | ((paging.port_7ffd_bank_lo << 4) & 0x70) | 0x08 |
                                         ((paging.port_1ffd_rom_bit & 1) << 1) | (paging.port_7ffd_rom_bit & 1));
    case 0xB0:
        return static_cast<std::uint8_t>(key(8, 7) | key(9, 6) | key(10, 5) | key(11, 4) | key(1, 3) | key(15, 2) |
                                         key(14, 1) | key(13, 0));
    case 0xB1:
        return static_cast<std::uint8_t>(key(12, 7) | key(7, 6) | key(6, 5) | key(5, 4) | key(4, 3) | key(3, 2) |
                                         key(2, 1) | key(0, 0));
    case 0xC0:
        // Bits 2 and 1 come from the CPU itself: interrupt mode 2 reads as 0x04 there.
        return static_cast<std::uint8_t>((s & 0xE9) | ((static_cast<unsigned>(cpu.registers.interrupt_mode) & 3) << 1));
    case 0xC4:
        // Bit 0 is the inverse of port_ff bit 6, and bit 1 is kept in register 0x22, as the write
        // to 0xC4 leaves them.
        return static_cast<std::uint8_t>((s & 0x80) | (nextregs[0x22] & 0x02) | ((ula.port_ff & 0x40) ? 0 : 1));
    case 0xC5: return ctc.interrupt_enables();
    case 0xC8: return static_cast<std::uint8_t>(b(line_interrupt_now(), 1) | b(ula_interrupt_now(), 0));
    case 0xC9: return ctc.pending_mask();
    case 0xCA: return 0;
    case 0xD8: return s & 0x01;
    case 0xDA: return iotrap_cause & 3;
    default: return nextregs.read_stored(reg);
    }
}

}  // namespace machines::spectrum_next
