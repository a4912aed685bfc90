// Port writes: one ordered decode. A rule that stops ends the write; the
// others let it go on, so one write can reach several devices (a multiface
// port that is also a DAC port).

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

bool bit(std::uint8_t v, unsigned n) { return ((v >> n) & 1) != 0; }

// DAC ports: which NextREG 0x84 bits enable them and which channels they feed.
struct DacPort {
    std::uint8_t low;
    std::uint8_t enable_bits;  // any of
    std::uint8_t channels;     // bit c: channel c
};
// Several rows can share a channel, and one row can feed two: 0xDF drives channels 0 and 3, and
// 0xB3 drives 1 and 2.
constexpr DacPort kDacPorts[] = {
    {0x1F, 0x02, 0x1}, {0xF1, 0x04, 0x1}, {0x3F, 0x08, 0x1}, {0x0F, 0x12, 0x2}, {0xF3, 0x04, 0x2},
    {0x4F, 0x12, 0x4}, {0xF9, 0x04, 0x4}, {0x5F, 0x0A, 0x8}, {0xFB, 0x04, 0x8}, {0xDF, 0x80, 0x9},
    {0xB3, 0x40, 0x6},
};

}  // namespace

// One byte has two meanings. With turbosound on, a value with bits 7, 4, 3 and 2 set picks a chip
// and its stereo flags; otherwise a value below 0x20 picks a register of the current chip, using
// its low four bits. Other values are ignored.
void SpectrumNext::select_ay_register(std::uint8_t v) {
    if ((v & 0x9C) == 0x9C && turbosound_en) {
        const std::uint8_t low = v & 3;
        // The low bits do not number the chips directly: 0xFE picks chip 1, 0xFD picks chip 2, and
        // 0xFF or 0xFC picks chip 0.
        ay_select = low == 2 ? 1 : low == 1 ? 2 : 0;
        ay_stereo[ay_select] = {bit(v, 6), bit(v, 5)};
    } else if (v < 0x20) {
        ay[ay_select].select_register(v & 0x0F);
    }
}

void SpectrumNext::cpu_write_port(std::uint16_t port, std::uint8_t value) {
    check_watch(debugger::BreakKind::PortWrite, port);
    write_port(port, value);
}

void SpectrumNext::write_port(std::uint16_t port, std::uint8_t value) {
    quiet_until = 0;
    overlay_stale = true;
    // Recorded before any rule runs, so writes that a trap or disabled device swallows are logged
    // too.
    if (events.wants_port(event_bit::io_write, port)) events.record(PortWriteEvent{value, port, image_line()});
    next::NextregFile& nr = nextregs;
    const std::uint8_t low = port & 0xFF;

    // 1. I/O trap.
    if ((port & 0xF003) == 0x3001 && nr.bit(0xD8, 0) && nr.bit(0x06, 3)) {
        iotrap_cause = 3;
        nr[0xD9] = value;
        nmi_pending |= nmi_source::multiface;
        return;
    }
    // 2. Multiface.
    if (nr.bit(0x83, 1)) {
        const std::uint8_t mode = multiface.mode;
        const std::uint8_t enable = mode == 0 ? 0x3F : mode == 1 ? 0xBF : 0x9F;
        const std::uint8_t disable = mode == 0 ? 0xBF : mode == 1 ? 0x3F : 0x1F;
        if (low == enable || low == disable) {
            // Acts only while port_io_dly is clear, so further accesses with it set change
            // nothing. The enable port hides the multiface in mode 0 and the disable port does so
            // in the other modes. There is no return, because 0x1F and 0x3F may also feed the DAC.
            if (!multiface.port_io_dly) {
                if (low == enable ? mode == 0 : mode != 0) multiface.invisible = true;
                multiface.nmi_active = false;
            }
            multiface.port_io_dly = true;
        }
    }
    // 3. Layer 2.
    if (port == 0x123B && nr.bit(0x83, 7)) {
        // Lines up to the current one are drawn first, with the old settings; otherwise a change
        // in mid-frame would also alter the lines above it. The other display writes below do the
        // same.
        render_lines_to(image_line());
        // Bit 4 chooses between two layouts. 0x12 sets paging_offset to 2 and touches nothing
        // else, while 0x43 selects segment 1 with write mapping and the display on.
        if (bit(value, 4)) {
            layer2.paging_offset = value & 7;
        } else {
            layer2.map_wr_en = bit(value, 0);
            layer2_display.enabled = bit(value, 1);
            layer2.map_rd_en = bit(value, 2);
            layer2.map_shadow = bit(value, 3);
            layer2.segment = value >> 6;
        }
        return;
    }
    // 4. CTC.
    if ((port & 0xF8FF) == 0x183B && nr.bit(0x85, 3)) {
        const unsigned channel = (port >> 8) & 7;
        // Channels 4-7 are ignored, yet the write still ends here.
        if (channel < 4) ctc.write_channel(channel, value);
        return;
    }
    // 5. zxnDMA.
    if ((low == 0x0B && nr.bit(0x85, 1)) || (low == 0x6B && nr.bit(0x82, 5))) {
        dma_write_register_byte(low == 0x6B, value);
        return;
    }
    // 6. Sprites.
    if (nr.bit(0x83, 6)) {
        if (port == 0x303B) {
            sprites.select(value);
            return;
        }
        if (low == 0x57) {
            render_lines_to(image_line());
            sprites.write_attribute_port(value);
        } else if (low == 0x5B) {
            render_lines_to(image_line());
            sprites.write_pattern_port(value);
        }
    }
    // 7. ULA+.
    if (nr.bit(0x85, 0)) {
        if (port == 0xBF3B) {
            port_bf3b_ulap_mode = value >> 6;
            // The mode is bits 7-6, so in mode 0 the whole byte is already an index from 0 to 63.
            // Other modes keep the earlier index.
            if (port_bf3b_ulap_mode == 0) port_bf3b_ulap_index = value;
            return;
        }
        if (port == 0xFF3B) {
            if (port_bf3b_ulap_mode == 1) {
                // Replaces bit 3 alone, because the rest of NextREG 0x68 belongs to other
                // settings.
                nr[0x68] = static_cast<std::uint8_t>((nr[0x68] & ~0x08) | ((value & 1) << 3));
            } else if (port_bf3b_ulap_mode == 0) {
                palettes.write_ulaplus(port_bf3b_ulap_index & 0x3F, value, (palettes.palette_write_sel & 4) != 0);
            }
            return;
        }
    }
    // 8. AY.
    if (nr.bit(0x84, 0)) {
        if ((port & 0xE002) == 0xA000) {
            // The AY is brought up to date before the register changes, so that the new value does
            // not reach back over earlier time.
            catch_up_ay();
            ay[ay_select].write_register(value);
            return;
        }
        if ((port & 0xE002) == 0xE000) {
            select_ay_register(value);
            return;
        }
    }
    // 9. DAC ports.
    if (nr.bit(0x08, 3)) {
        const std::uint8_t enables = nr[0x84];
        for (const DacPort& dac_port : kDacPorts) {
            if (dac_port.low != low || (enables & dac_port.enable_bits) == 0) continue;
            for (unsigned c = 0; c < 4; ++c) {
                if (dac_port.channels & (1u << c)) dac.write_channel(frame_ts, c, value);
            }
        }
        // 0xFB with 0x84 bit 5 and bit 2 clear: channels A and D.
        if (low == 0xFB && bit(enables, 5) && !bit(enables, 2)) {
            dac.write_channel(frame_ts, 0, value);
            dac.write_channel(frame_ts, 3, value);
        }
    }
    // 10. Exact ports.
    switch (port) {
    case 0x103B:
        // A disabled device breaks out rather than returning, so the later rules still see the
        // write; the cases below follow the same pattern.
        if (!nr.bit(0x83, 2)) break;
        rtc.write_scl(bit(value, 0));
        return;
    case 0x113B:
        if (!nr.bit(0x83, 2)) break;
        rtc.write_sda(bit(value, 0));
        return;
    case 0x133B:
        if (!nr.bit(0x83, 4)) break;
        uarts.selected().write_data(value);
        return;
    case 0x143B:
        if (!nr.bit(0x83, 4)) break;
        uarts.selected().write_prescaler_low(value);
        return;
    case 0x153B:
        if (!nr.bit(0x83, 4)) break;
        // The selection changes first, so the prescaler bits go to the newly chosen UART: 0x55
        // selects UART 1 and sets its top bits to 5.
        uarts.select = (value >> 6) & 1;
        if (bit(value, 4)) uarts.selected().prescalar_msb = value & 7;
        return;
    case 0x163B:
        if (!nr.bit(0x83, 4)) break;
        uarts.selected().write_framing(value);
        return;
    case 0x243B: nr.register_latch = value; return;
    case 0x253B: write_nextreg(nr.register_latch, value); return;
    default: break;
    }
    // 11. SD card and DivMMC.
    if (nr.bit(0x83, 3)) {
        if (low == 0xE7) {
            const bool swapped = nr.bit(0x0A, 5);
            const std::uint8_t pick = value & 3;
            std::uint8_t card = 0xFF;
            if (pick == 2) card = swapped ? 1 : 0;
            if (pick == 1) card = swapped ? 0 : 1;
            // The select lines are active low, one per card, and 3 selects neither. Unswapped,
            // 0xFE picks card 0 and writes 2; swapped, it picks card 1 and writes 1. Low bits 0 or
            // 3 leave both cards deselected.
            spi.write_chip_select(card == 0 ? 2 : card == 1 ? 1 : 3);
        } else if (low == 0xEB) {
            write_spi_data(value);
        }
    }
    if (low == 0xE3 && nr.bit(0x83, 0)) divmmc.write_control(value);
    // 12. 128K and +3 paging.
    const bool special_unlock = (nr[0x8F] & 3) == 3 && paging.port_eff7_reg_2 == 0;
    // Taken once, before any paging state changes. A 0x7FFD write that sets the lock is therefore
    // still applied whole, and the lock counts from the next write.
    const bool unlocked = paging.port_7ffd_locked == 0 || special_unlock;
    const bool port_1ffd = (port & 0xF003) == 0x1001 && nr.bit(0x82, 3);
    // 0x7FFD belongs to every machine type but the 48K, under any display
    // timing: NextZXOS runs 48K programs in 48K timing with the port locked,
    // and its NMI code pages through it there. The +3 timing decodes A14 too.
    const bool port_7ffd = (port & 0x8003) == 0x0001 && !port_1ffd && nr.nr_03_machine_type != 1 &&
                           (nr.nr_03_machine_timing != 3 || (port & 0x4000));
    if (port_7ffd && nr.bit(0x82, 1) && unlocked) {
        paging.port_7ffd_bank_lo = value & 7;
        paging.port_7ffd_hi = value >> 6;
        render_lines_to(image_line());
        ula.shadow_screen = bit(value, 3);
        paging.port_7ffd_rom_bit = (value >> 4) & 1;
        paging.port_7ffd_locked = (value >> 5) & 1;
        update_legacy_bank();
        update_legacy_rom();
        update_legacy_low_slots();
    }
    if ((port & 0xF003) == 0xD001) {
        // With its paging use disabled, this port range acts as an AY select instead, whatever the
        // paging lock says.
        if (!nr.bit(0x82, 2)) {
            select_ay_register(value);
        } else if (unlocked) {
            paging.port_dffd_bank_hi = value & 0x0F;
            update_legacy_bank();
            update_legacy_low_slots();
        }
    }
    // Not subject to the lock. Bit 2 feeds special_unlock, but as that was worked out above, the
    // change affects later writes.
    if ((port & 0xF0FF) == 0xE0F7) {
        paging.port_eff7_reg_2 = (value >> 2) & 1;
        paging.port_eff7_reg_3 = (value >> 3) & 1;
        update_legacy_bank();
        update_legacy_low_slots();
    }
    if (port_1ffd && unlocked) {
        paging.port_1ffd_rom_bit = (value >> 2) & 1;
        paging.port_1ffd_page = (value >> 1) & 1;
        paging.port_1ffd_special = bit(value, 0);
        update_legacy_rom();
        update_legacy_bank();
        update_legacy_low_slots();
    }
    // 13. ULA.
    if ((port & 1) == 0) {
        render_lines_to(image_line());
        border = value & 7;
        // Only real changes are logged with their time, so rewriting the same colour, as beeper
        // code often does, adds no entries.
        if (border != ula.border) {
            border_changes.emplace_back(frame_ts, border);
            ula.border = border;
        }
        ula.mic = bit(value, 3);
        ula.ear_out = bit(value, 4);
        if (beeper) beeper->set_ula_outputs(ula.ear_out, ula.mic, frame_ts);
    }
    // 14. Timex.
    if (low == 0xFF && nr.bit(0x82, 0)) {
        render_lines_to(image_line());
        ula.port_ff = value;
    }
}

}  // namespace machines::spectrum_next
