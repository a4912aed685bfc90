// The NextREG write: one sequence for the NEXTREG instructions, port 0x253B,
// the DMA and the copper, and the effect of each register on the machine.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

// Registers whose writes change the picture: the lines already passed are drawn first.
bool nextreg_affects_picture(std::uint8_t r) {
    // The sprite attribute registers 0x35 to 0x39 and 0x75 to 0x79 are not in this list; their
    // case in apply_nextreg_effect draws the passed lines itself.
    return (r >= 0x12 && r <= 0x1C) || r == 0x26 || r == 0x27 || (r >= 0x2F && r <= 0x33) ||
           (r >= 0x40 && r <= 0x44) || (r >= 0x4A && r <= 0x4C) || (r >= 0x61 && r <= 0x6C) ||
           (r >= 0x6E && r <= 0x71);
}

bool bit(std::uint8_t v, unsigned n) { return ((v >> n) & 1) != 0; }

}  // namespace

// The order matters: drawing after the store would show lines already passed with the new value,
// and the effect reads its value from the register file. The event carries the byte as written,
// before registers such as 0x0A and 0x11 mask it.
void SpectrumNext::write_nextreg(std::uint8_t reg, std::uint8_t value) {
    if (nextreg_affects_picture(reg)) render_lines_to(image_line());
    if (events.wants(event_bit::nextreg)) events.record(NextregWriteEvent{reg, value, image_line()});
    store_nextreg(reg, value);
    apply_nextreg_effect(reg);
}

void SpectrumNext::store_nextreg(std::uint8_t reg, std::uint8_t value) {
    quiet_until = 0;
    // Set on every write, whichever register it is, so no list of the registers that
    // overlay_wanted() reads is needed here.
    overlay_stale = true;
    // Must precede the store: registers 0x0A and 0x11 take their protected bits back from this old
    // value.
    nextregs.nr_pre = nextregs[reg];
    nextregs.store_at(reg, value);
}

// Expects the value to be stored already and nr_pre to hold the one before it.
void SpectrumNext::apply_nextreg_effect(std::uint8_t reg) {
    next::NextregFile& nr = nextregs;
    std::uint8_t s = nr[reg];
    switch (reg) {
    case 0x02:
        // ORed in, so a request still waiting is not lost.
        reset_request |= s & 3;
        // Each NMI request needs its enable bit in register 0x06. A 0 in bits 2 to 4 clears the
        // matching cause instead.
        if (bit(s, 2) && nr.bit(0x06, 4)) nmi_pending |= nmi_source::divmmc;
        if (bit(s, 3) && nr.bit(0x06, 3)) nmi_pending |= nmi_source::multiface;
        if (!bit(s, 3)) nr02_gen_mf_nmi = false;
        if (!bit(s, 2)) nr02_gen_divmmc_nmi = false;
        if (!bit(s, 4)) iotrap_cause = 0;
        break;
    case 0x03: {
        // Any write to this register ends the boot ROM, even a write of 0.
        bootrom_active = false;
        // Timing changes only with bit 7 set, bit 3 clear and the lock off. 0xB0 selects 3; 0x80
        // would select 0 and is raised to 1.
        if ((s & 0x88) == 0x80 && nr.nr_03_user_dt_lock == 0) {
            nr.nr_03_machine_timing = std::max<std::uint8_t>((s >> 4) & 7, 1);
        }
        // Toggles, so a second write with bit 3 set undoes the first.
        if (bit(s, 3)) nr.nr_03_user_dt_lock ^= 1;
        const std::uint8_t t = s & 7;
        if (t != 0) {
            // Tested before the next line updates config mode, so the write that leaves it can
            // still set the type. Of the nonzero values only 7 enters config mode, and 0 changes
            // neither field.
            if (nr.nr_03_config_mode && t <= 4) nr.nr_03_machine_type = t;
            nr.nr_03_config_mode = t == 7 ? 1 : 0;
        }
        break;
    }
    case 0x04: nr.nr_04_romram_bank = memory.config == next::MemorySize::FourMb ? s : s & 0x7F; break;
    case 0x05:
        // The third bit of each joystick mode is stored apart: bit 3 for the first, bit 1 for the
        // second. 0x48 gives modes 5 and 0.
        nr.nr_05_joy0 = static_cast<std::uint8_t>((s >> 6) | ((s >> 1) & 4));
        nr.nr_05_joy1 = static_cast<std::uint8_t>(((s >> 4) & 3) | ((s << 1) & 4));
        break;
    case 0x06:
        // Brings the sound up to the present before the chips change mode.
        catch_up_ay();
        for (spectrum::Ay& chip : ay) chip.ay_mode = bit(s, 0);
        break;
    case 0x08: turbosound_en = bit(s, 1); break;
    case 0x09:
        // Only clears: a 0 in bit 3 leaves mapram as it was.
        if (bit(s, 3)) divmmc.mapram = false;
        sprites.lockstep = bit(s, 4);
        break;
    case 0x0A:
        // Outside config mode the top three bits keep their old value. Inside it, bit 5 changes
        // only when bit 2 is written as 1.
        if (!nr.nr_03_config_mode) {
            s = static_cast<std::uint8_t>((s & 0x1F) | (nr.nr_pre & 0xE0));
        } else if (!bit(s, 2)) {
            s = static_cast<std::uint8_t>((s & 0xDB) | (nr.nr_pre & 0x20));
        }
        nr[reg] = s;
        multiface.mode = s >> 6;
        break;
    case 0x11:
        // The low three bits change only in config mode, where 7 is stored as 0.
        if (!nr.nr_03_config_mode) {
            nr[reg] = static_cast<std::uint8_t>((s & 0xF8) | (nr.nr_pre & 7));
        } else if ((s & 7) == 7) {
            nr[reg] = s & 0xF8;
        }
        break;
    case 0x15: lores.enabled = bit(s, 7); break;
    case 0x16: layer2_display.scroll_x = static_cast<std::uint16_t>((layer2_display.scroll_x & 0x100) | s); break;
    case 0x17: layer2_display.scroll_y = s; break;
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: {
        // Each window takes its four coordinates through one register in successive writes; the
        // index wraps from 3 to 0, and register 0x1C can reset it.
        next::ClipWindow& clip = working_clips[reg - 0x18u];
        clip.coords[clip.index] = s;
        clip.index = static_cast<std::uint8_t>((clip.index + 1) & 3);
        break;
    }
    case 0x1C:
        for (unsigned k = 0; k < 4; ++k) {
            if (bit(s, k)) working_clips[k].index = 0;
        }
        break;
    case 0x22: ula.port_ff = static_cast<std::uint8_t>((ula.port_ff & ~0x40) | (bit(s, 2) ? 0x40 : 0)); break;
    case 0x2C:
        if (nr.bit(0x08, 3)) dac.write_channel(frame_ts, 1, s);
        break;
    case 0x2D:
        // One byte feeds channels 0 and 3, and only while bit 3 of register 0x08 is set.
        if (nr.bit(0x08, 3)) {
            dac.write_channel(frame_ts, 0, s);
            dac.write_channel(frame_ts, 3, s);
        }
        break;
    case 0x2E:
        if (nr.bit(0x08, 3)) dac.write_channel(frame_ts, 2, s);
        break;
    // Supplies bits 9 and 8 of the scroll; register 0x30 supplies the low eight.
    case 0x2F: tilemap.scroll_x = static_cast<std::uint16_t>((tilemap.scroll_x & 0xFF) | ((s & 3) << 8)); break;
    case 0x30: tilemap.scroll_x = static_cast<std::uint16_t>((tilemap.scroll_x & 0x300) | s); break;
    case 0x31: tilemap.scroll_y = s; break;
    case 0x32: lores.scroll_x = s; break;
    case 0x33: lores.scroll_y = s; break;
    case 0x34: sprites.nextreg_select(s); break;
    case 0x35: case 0x36: case 0x37: case 0x38: case 0x39:
    case 0x75: case 0x76: case 0x77: case 0x78: case 0x79:
        render_lines_to(image_line());
        sprites.nextreg_attribute(reg, s);
        break;
    case 0x40: palettes.set_index(s); break;
    case 0x41: palettes.write_8bit(s); break;
    case 0x43: palettes.set_control(s); break;
    case 0x44: palettes.write_9bit(s); break;
    case 0x4B: sprites.set_transparent_index(s); break;
    case 0x4C: tilemap.transp_index = s & 0x0F; break;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
        set_mmu_slot(reg - 0x50u, s, 0);
        break;
    case 0x60: copper.upload_byte(s); break;
    case 0x61: copper.set_address_low(s); break;
    case 0x62: copper.set_control(s); break;
    case 0x63: copper.upload_pair_byte(s); break;
    case 0x68: update_key_matrix(); break;
    case 0x69:
        layer2_display.enabled = bit(s, 7);
        ula.shadow_screen = bit(s, 6);
        ula.port_ff = static_cast<std::uint8_t>((ula.port_ff & 0xC0) | (s & 0x3F));
        break;
    case 0x6A:
        lores.four_bit = bit(s, 5);
        lores.half_select = bit(s, 4);
        lores.palette_offset = s & 0x0F;
        break;
    case 0x6B: tilemap.control = s; break;
    case 0x6C: tilemap.default_attr = s; break;
    case 0x6E: tilemap.map_base = s; break;
    case 0x6F: tilemap.tile_base = s; break;
    case 0x70:
        layer2_display.resolution = (s >> 4) & 3;
        layer2_display.palette_offset = s & 0x0F;
        break;
    case 0x71: layer2_display.scroll_x = static_cast<std::uint16_t>((layer2_display.scroll_x & 0xFF) | ((s & 1) << 8)); break;
    case 0x8C: update_legacy_rom(); break;
    case 0x8E:
        // Bit 3 gates the bank fields, bit 2 selects special paging. 0x5A sets bank 5 with ROM
        // bits 1 and 0, which is ROM bank 2 unless register 0x8C locks another.
        if (bit(s, 3)) {
            paging.port_7ffd_bank_lo = (s >> 4) & 7;
            paging.port_dffd_bank_hi = s >> 7;
        }
        if (!bit(s, 2)) paging.port_7ffd_rom_bit = s & 1;
        paging.port_1ffd_rom_bit = (s >> 1) & 1;
        paging.port_1ffd_page = s & 1;
        paging.port_1ffd_special = bit(s, 2);
        if (s & 0x0C) update_legacy_bank();
        update_legacy_rom();
        update_legacy_low_slots();
        break;
    case 0x8F:
        update_legacy_bank();
        update_legacy_rom();
        break;
    case 0xC0:
        im2_mode = s & 1;
        // 0xA1 gives base 0xA0; with bit 0 clear the base is 0xFF, and the CTC's becomes 0xF8.
        im2_vector_base = bit(s, 0) ? s & 0xE0 : 0xFF;
        ctc.vector_base = im2_vector_base & 0xF8;
        if (!bit(s, 3)) stackless_retn_pending = false;
        break;
    case 0xC4:
        // Bit 1 lives in register 0x22 and bit 0, inverted, in port_ff bit 6, so both registers
        // show the same state.
        nr[0x22] = static_cast<std::uint8_t>((nr[0x22] & ~0x02) | (s & 0x02));
        ula.port_ff = static_cast<std::uint8_t>((ula.port_ff & ~0x40) | (bit(s, 0) ? 0 : 0x40));
        break;
    case 0xC5: ctc.set_interrupt_enables(s); break;
    default: break;
    }
}

// Turns the bank number from the paging ports into two 8 KB pages for slots 6 and 7. Bank 5 gives
// pages 10 and 11.
void SpectrumNext::update_legacy_bank() {
    const std::uint8_t mode = nextregs[0x8F] & 3;
    std::uint8_t bank;
    if (mode == 2 || (mode == 3 && paging.port_eff7_reg_2 == 0)) {
        bank = static_cast<std::uint8_t>(paging.port_7ffd_bank_lo | (paging.port_7ffd_hi << 3));
        // Here the lock bit serves as bank bit 5, adding 32.
        if (mode == 3) bank |= static_cast<std::uint8_t>(paging.port_7ffd_locked << 5);
    } else {
        // port_7ffd_bank_lo of 2 and port_dffd_bank_hi of 1 give bank 10, pages 20 and 21.
        bank = static_cast<std::uint8_t>((paging.port_7ffd_bank_lo & 7) | ((paging.port_dffd_bank_hi << 3) & 0x78));
    }
    const auto page = static_cast<std::uint8_t>(2 * bank);
    for (unsigned i = 0; i < 2; ++i) {
        const auto p = static_cast<std::uint8_t>(page + i);
        // Written straight into the file, so registers 0x56 and 0x57 agree with the slots and
        // nr_pre stays untouched.
        nextregs[static_cast<std::uint8_t>(0x56 + i)] = p;
        set_mmu_slot(6 + i, p, 1);
    }
    // Last, so that special paging has the final say over the slots just set.
    if (paging.port_1ffd_special) apply_special_paging();
}

void SpectrumNext::update_legacy_rom() {
    // A nonzero field overrides the ports and is itself the bank: 0x20 selects ROM bank 2.
    const std::uint8_t lock = nextregs[0x8C] & 0x30;
    memory.rom_bank = lock != 0 ? static_cast<std::uint8_t>(lock >> 4)
                                : static_cast<std::uint8_t>(((paging.port_1ffd_rom_bit & 1) << 1) |
                                                            (paging.port_7ffd_rom_bit & 1));
}

void SpectrumNext::update_legacy_low_slots() {
    if (paging.port_1ffd_special) return;
    // 0x00 gives RAM pages 0 and 1; 0xFF stays 0xFF for both slots, the page value under which
    // reads reach the ROM.
    const std::uint8_t p = paging.port_eff7_reg_3 ? 0x00 : 0xFF;
    for (unsigned i = 0; i < 2; ++i) {
        const auto page = static_cast<std::uint8_t>(p | i);
        nextregs[static_cast<std::uint8_t>(0x50 + i)] = page;
        set_mmu_slot(i, page, 1);
    }
}

}  // namespace machines::spectrum_next
