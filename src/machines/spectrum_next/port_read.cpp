// Port reads: a pure decode that packs the value with at most one side
// effect, and the effect applied apart, so that a debugger's peek changes nothing.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

// Packed read result: bits 7-0 effect code (0xFF none), 15-8 the value or
// the effect's argument, 23-16 the value when there is an effect.
constexpr std::uint8_t kNoEffect = 0xFF;
// For example, 0x1F with no effect packs to 0x1FFF: the value in bits 15-8 and 0xFF as the code.
constexpr std::uint32_t value_only(std::uint8_t v) { return (std::uint32_t{v} << 8) | kNoEffect; }
// For example, value 0xFF with code 0 and argument 1 packs to 0xFF0100. The value moves up to bits
// 23-16 to make room for the argument, so a reader must test the code before it knows where the
// value is.
constexpr std::uint32_t with_effect(std::uint8_t v, std::uint8_t code, std::uint8_t argument) {
    return (std::uint32_t{v} << 16) | (std::uint32_t{argument} << 8) | code;
}

namespace effect {
constexpr std::uint8_t io_trap = 0;
constexpr std::uint8_t dma = 1;
constexpr std::uint8_t uart = 2;
constexpr std::uint8_t spi = 3;
constexpr std::uint8_t multiface_enable = 4;
constexpr std::uint8_t multiface_disable = 5;
}  // namespace effect

// Joystick keys by mode 0, 2, 3: (row, bit) for right, left, down, up, fire.
struct KeyPos {
    std::uint8_t row;
    std::uint8_t bit;
};
// The second index is also the joystick bit number, so the order of each row must match the bits
// of `joysticks`.
constexpr KeyPos kJoystickKeys[3][5] = {
    {{4, 3}, {4, 4}, {4, 2}, {4, 1}, {4, 0}},
    {{4, 2}, {3, 4}, {4, 4}, {4, 3}, {4, 0}},
    {{3, 1}, {3, 0}, {3, 2}, {3, 3}, {3, 4}},
};

}  // namespace

namespace {

// ORs together the sticks assigned to this port, so two sticks on one port both work. Modes 5 and
// 6 pass all eight bits, while 1 and 4 pass the low six. The result is 0 both for a stick at rest
// and for no stick, so default_read asks kempston_assigned first.
std::uint8_t kempston_value(const SpectrumNext& m, unsigned port_index) {
    std::uint8_t value = 0;
    const std::uint8_t modes[2] = {m.nextregs.nr_05_joy0, m.nextregs.nr_05_joy1};
    for (unsigned j = 0; j < 2; ++j) {
        const std::uint8_t mode = modes[j];
        const bool assigned = port_index == 0 ? (mode == 1 || mode == 5) : (mode == 4 || mode == 6);
        if (!assigned) continue;
        value |= static_cast<std::uint8_t>(m.joysticks[j] & ((mode == 5 || mode == 6) ? 0xFF : 0x3F));
    }
    return value;
}

// Uses the same mode test as kempston_value, and the two must stay in step. When it is false,
// default_read goes on to its later rules instead of answering 0.
bool kempston_assigned(const SpectrumNext& m, unsigned port_index) {
    for (const std::uint8_t mode : {m.nextregs.nr_05_joy0, m.nextregs.nr_05_joy1}) {
        if (port_index == 0 ? (mode == 1 || mode == 5) : (mode == 4 || mode == 6)) return true;
    }
    return false;
}

// Keys are active low: a pressed key is a 0 bit. Each 0 among address bits 8-15 selects a row and
// the selected rows are ANDed, so port 0xFEFE reads row 0 alone and 0x00FE reads all eight.
std::uint8_t keyboard_value(const SpectrumNext& m, std::uint16_t port) {
    // A local copy, so that joystick presses can be merged in without changing the machine; this
    // function also serves peeks.
    std::array<std::uint8_t, 8> rows;
    for (unsigned i = 0; i < 8; ++i) rows[i] = m.key_row(i);
    const std::uint8_t modes[2] = {m.nextregs.nr_05_joy0, m.nextregs.nr_05_joy1};
    for (unsigned j = 0; j < 2; ++j) {
        const std::uint8_t mode = modes[j];
        if (mode != 0 && mode != 2 && mode != 3) continue;
        // Modes 0, 2 and 3 map to table rows 0, 1 and 2; mode 1 was skipped above.
        const auto& table = kJoystickKeys[mode == 0 ? 0 : mode - 1];
        for (unsigned d = 0; d < 5; ++d) {
            if (m.joysticks[j] & (1u << d)) rows[table[d].row] &= static_cast<std::uint8_t>(~(1u << table[d].bit));
        }
    }
    std::uint8_t value = 0x1F;
    for (unsigned a = 0; a < 8; ++a) {
        if ((port & (0x100u << a)) == 0) value &= rows[a] & 0x1F;
    }
    // Bits 7 and 5 read as 1 and bit 6 carries the ear input. With no key down and the ear low the
    // result is 0xBF.
    return static_cast<std::uint8_t>(value | (m.ula.ear_in ? 0x40 : 0) | 0xA0);
}

// Works out which screen byte the ULA is fetching at this moment from the beam position, and gives
// 0xFF when there is none. Within each group of eight steps the first four fetch pixel, attribute,
// pixel, attribute, and the other four are idle.
std::uint8_t floating_bus(const SpectrumNext& m) {
    const VideoTiming& t = m.timing;
    if (t.vc < 64 || t.vc > 255) return 0xFF;
    const unsigned half = t.hc / 2u;
    // Left of the active area the unsigned subtraction would wrap, so 0xFF is used instead; it
    // fails the h > 127 test below.
    const unsigned h = half < t.active_start_in_line ? 0xFF : half - t.active_start_in_line;
    if (h > 127 || (h & 7) > 3) return 0xFF;
    const unsigned line = t.vc - 64u;
    // For h = 10 this is 2 | 1 = column 3, an even step and so a pixel byte; h = 11 gives the
    // attribute of the same column.
    const unsigned column = ((h >> 2) & 0x1E) | ((h & 7) >> 1);
    const unsigned offset = (h & 1) ? 0x1800 + (line / 8) * 32 + column
                                    : (((line & 0xC0) << 5) | ((line & 7) << 8) | ((line & 0x38) << 2)) + column;
    const unsigned bank = m.ula.shadow_screen ? 7 : 5;
    return m.memory.read(next::physical::kRam + bank * next::physical::kBankSize + offset);
}

// Rebuilds paging bytes from the state that write_port split up, choosing the port by the top four
// address bits. The shifts must mirror those in write_port.
std::uint8_t multiface_readback(const SpectrumNext& m, std::uint16_t port) {
    const next::PagingPorts& p = m.paging;
    switch (port >> 12) {
    case 0x1: return static_cast<std::uint8_t>(((p.port_1ffd_rom_bit & 1) << 2) | ((p.port_1ffd_page & 1) << 1));
    case 0x7:
        // Locked, ROM bit set, normal screen and bank 3 give 0x20 | 0x10 | 3 = 0x33.
        return static_cast<std::uint8_t>((p.port_7ffd_locked << 5) | ((p.port_7ffd_rom_bit & 1) << 4) |
                                         (m.ula.shadow_screen ? 0x08 : 0) | (p.port_7ffd_bank_lo & 7));
    case 0xD: return p.port_dffd_bank_hi & 1;
    case 0xE: return static_cast<std::uint8_t>((p.port_eff7_reg_3 << 3) | (p.port_eff7_reg_2 << 2));
    default: return m.border & 7;
    }
}

// Multiface enable and disable ports' low bytes by mode.
std::pair<std::uint8_t, std::uint8_t> multiface_ports(std::uint8_t mode) {
    if (mode == 0) return {0x3F, 0xBF};
    if (mode == 1) return {0xBF, 0x3F};
    return {0x9F, 0x1F};
}

// The fallback for ports that no earlier rule claimed, also used for the value behind the
// multiface ports. Every path returns value_only, and the multiface rule relies on that when it
// takes the value from bits 15-8.
std::uint32_t default_read(const SpectrumNext& m, std::uint16_t port) {
    const next::NextregFile& nr = m.nextregs;
    const std::uint8_t low = port & 0xFF;
    // Port 0xDF is shared: with NextREG 0x83 bit 5 set it is left to the mouse below, otherwise it
    // can mirror 0x1F.
    const bool kempston1 = (low == 0x1F && nr.bit(0x82, 6)) ||
                           (low == 0xDF && nr.bit(0x82, 6) && nr.bit(0x84, 7) && !nr.bit(0x83, 5));
    if (kempston1 && kempston_assigned(m, 0)) return value_only(kempston_value(m, 0));
    if (low == 0x37 && nr.bit(0x82, 7) && kempston_assigned(m, 1)) return value_only(kempston_value(m, 1));
    if (low == 0xDF && nr.bit(0x83, 5) && m.mouse_enabled) {
        switch ((port >> 8) & 0x0F) {
        case 0xB: return value_only(m.mouse.x);
        case 0xF: return value_only(m.mouse.y);
        case 0xA: {
            const std::uint8_t host = m.mouse.buttons;
            const bool swap = !nr.bit(0x0A, 3);
            const std::uint8_t first = swap ? (host >> 1) & 1 : host & 1;
            const std::uint8_t second = swap ? host & 1 : (host >> 1) & 1;
            // Buttons are reported active low, with the wheel in the top four bits. With host
            // buttons = 1, swap on and the wheel at 0, first is 0 and second is 1, which gives 1 |
            // 0 | 4 | 8 = 0x0D.
            return value_only(static_cast<std::uint8_t>((first ^ 1) | ((second ^ 1) << 1) | ((~host & 4)) | 0x08 |
                                                        ((m.mouse.wheel & 0x0F) << 4)));
        }
        default: return value_only(0xFF);
        }
    }
    if ((port & 1) == 0) return value_only(keyboard_value(m, port));
    if (low == 0xFF) {
        if (nr.bit(0x08, 2) && nr.bit(0x82, 0)) return value_only(m.ula.port_ff);
        const std::uint8_t timing = m.timing.applied_timing;
        // The floating bus shows only when bit 2 of the timing is clear and its low two bits are
        // not 3; other timings read 0xFF.
        if ((timing & 3) == 3 || (timing & 4)) return value_only(0xFF);
        return value_only(floating_bus(m));
    }
    return value_only(0xFF);
}

}  // namespace

// The first rule that returns wins, so the order of the rules is their priority. A device whose
// enable bit is clear does not claim its port, and the read falls through to the later rules.
// Being const, it must describe a state change through with_effect and leave the change itself to
// apply_port_read_effect.
std::uint32_t SpectrumNext::decode_port_read(std::uint16_t port) const {
    const next::NextregFile& nr = nextregs;
    const std::uint8_t low = port & 0xFF;
    // 1. I/O traps.
    if ((port & 0xC003) == 0x0001 && nr.bit(0xD8, 0)) {
        // The argument becomes iotrap_cause: 1 for ports 0x2xxx and 2 for 0x3xxx. The value is
        // 0xFF even if the effect then finds NextREG 0x06 bit 3 clear and raises no NMI.
        if ((port >> 12) == 2) return with_effect(0xFF, effect::io_trap, 1);
        if ((port >> 12) == 3) return with_effect(0xFF, effect::io_trap, 2);
    }
    // 2. Layer 2.
    if (port == 0x123B && nr.bit(0x83, 7)) {
        // The same bit layout that write_port accepts with bit 4 clear.
        return value_only(static_cast<std::uint8_t>((layer2.segment << 6) | (layer2.map_shadow << 3) | (layer2.map_rd_en << 2) |
                                                    (layer2_display.enabled << 1) | layer2.map_wr_en));
    }
    // 3. CTC; disabled it skips the ULA+ rule.
    const bool ctc_port = (port & 0xF8FF) == 0x183B;
    if (ctc_port && nr.bit(0x85, 3)) {
        const unsigned channel = (port >> 8) & 7;
        // Channels 4-7 fall inside the decoded range but read as 0.
        return value_only(channel < 4 ? ctc.read_channel(channel) : 0);
    }
    // 4. ULA+ data.
    if (!ctc_port && port == 0xFF3B && nr.bit(0x85, 0)) {
        if (port_bf3b_ulap_mode != 0) return value_only(nr.bit(0x68, 3) ? 1 : 0);
        const unsigned palette = (palettes.palette_write_sel & 4) ? 4 : 0;
        const std::uint16_t e = palettes.entries[palette * next::Palettes::kEntries + (0xC0 | (port_bf3b_ulap_index & 0x3F))];
        // Turns a 9-bit red-green-blue entry into ULA+ order, green, red, then blue, dropping
        // blue's lowest bit. Full red, 0x1C0, becomes 7 << 2 = 0x1C.
        return value_only(static_cast<std::uint8_t>((((e >> 3) & 7) << 5) | (((e >> 6) & 7) << 2) | ((e >> 1) & 3)));
    }
    // 5. DMA.
    if ((low == 0x0B && nr.bit(0x85, 1)) || (low == 0x6B && nr.bit(0x82, 5))) {
        return with_effect(dma_read_value(), effect::dma, low == 0x6B ? 1 : 0);
    }
    // 6. Sprite status.
    if (port == 0x303B && nr.bit(0x83, 6)) return value_only(sprite_status());
    // 7-9. AY.
    if ((port & 0xE002) == 0xE000 && nr.bit(0x84, 0)) return value_only(ay[ay_select].read_register());
    // Must come before the next rule, whose wider mask also matches these ports: 0xBFF5 stops
    // here, while 0xBFFD has bit 3 set and goes on.
    if ((port & 0xC00B) == 0x8001) return value_only(turbosound_en ? ay_select : 0);
    if ((port & 0xC003) == 0x8001 && nr.nr_03_machine_timing == 3 && nr.bit(0x84, 0)) {
        return value_only(ay[ay_select].read_register());
    }
    // 10. Exact ports.
    switch (port) {
    case 0x103B:
        if (nr.bit(0x83, 2)) return value_only(rtc.read_scl());
        break;
    case 0x113B:
        if (nr.bit(0x83, 2)) return value_only(rtc.read_sda());
        break;
    case 0x133B:
        if (nr.bit(0x83, 4)) return with_effect(uarts.selected().status(), effect::uart, 3);
        break;
    case 0x143B:
        if (nr.bit(0x83, 4)) {
            const next::Uart& u = uarts.selected();
            // An empty FIFO reports no effect, so a read then takes nothing from it.
            return u.receive_fifo_empty() ? value_only(u.read_data()) : with_effect(u.read_data(), effect::uart, 0);
        }
        break;
    case 0x153B:
        if (nr.bit(0x83, 4)) return value_only(static_cast<std::uint8_t>((uarts.select << 6) | uarts.selected().prescalar_msb));
        break;
    case 0x163B:
        if (nr.bit(0x83, 4)) return value_only(uarts.selected().framing);
        break;
    case 0x243B: return value_only(nr.register_latch);
    case 0x253B: return value_only(nextreg_read_value(nr.register_latch));
    default: break;
    }
    // 11. DivMMC and SPI.
    if (low == 0xE3 && nr.bit(0x83, 0)) {
        return value_only(static_cast<std::uint8_t>((divmmc.conmem << 7) | (divmmc.mapram << 6) | (divmmc.ram_bank & 0x0F)));
    }
    // The value is what the SPI side holds now; the effect then clocks out 0xFF for the next
    // exchange. A read therefore returns the byte from the transfer before it.
    if (low == 0xEB && nr.bit(0x83, 3)) return with_effect(spi.peek_data(), effect::spi, 0);
    // 12. Multiface.
    if (nr.bit(0x83, 1)) {
        const auto [enable, disable] = multiface_ports(multiface.mode);
        if (low == enable) {
            std::uint8_t value;
            if (multiface.mode == 3 || multiface.invisible) {
                // Repacked with the multiface effect, because the port still switches the
                // multiface even when its answer comes from the ordinary decode.
                value = static_cast<std::uint8_t>(default_read(*this, port) >> 8);
            } else if (multiface.mode == 0) {
                value = multiface_readback(*this, port);
            } else {
                value = static_cast<std::uint8_t>((ula.shadow_screen ? 0x80 : 0) | 0x7F);
            }
            return with_effect(value, effect::multiface_enable, 0);
        }
        if (low == disable) return with_effect(static_cast<std::uint8_t>(default_read(*this, port) >> 8), effect::multiface_disable, 0);
    }
    // 13. Everything else.
    return default_read(*this, port);
}

// Carries out the change that decode_port_read described. read_port calls it after decoding, so
// the value returned is the one from before the change, such as the UART byte at the head of the
// FIFO before take_data removes it.
void SpectrumNext::apply_port_read_effect(std::uint8_t code, std::uint8_t argument) {
    switch (code) {
    case effect::io_trap:
        if (nextregs.bit(0xD8, 0) && nextregs.bit(0x06, 3)) {
            iotrap_cause = argument;
            nmi_pending |= nmi_source::multiface;
        }
        break;
    case effect::dma: dma_advance_read(argument != 0); break;
    case effect::uart:
        if (argument == 3) {
            uarts.selected().acknowledge_status();
        } else {
            uarts.selected().take_data();
        }
        break;
    case effect::spi: next::sd_spi_transfer(spi, 0xFF); break;
    case effect::multiface_enable:
        overlay_stale = true;
        // An invisible multiface cannot be paged in by this port, except in mode 3.
        multiface.mf_enable = !multiface.invisible || multiface.mode == 3;
        multiface.port_io_dly = true;
        break;
    case effect::multiface_disable:
        overlay_stale = true;
        multiface.mf_enable = false;
        // In mode 0 the NMI state ends only if port_io_dly is still clear, and so a repeated
        // access while it is set leaves nmi_active alone.
        if (multiface.mode == 0 && !multiface.port_io_dly) multiface.nmi_active = false;
        multiface.port_io_dly = true;
        break;
    default: break;
    }
}

std::uint8_t SpectrumNext::read_port(std::uint16_t port) {
    const std::uint32_t decoded = decode_port_read(port);
    const auto code = static_cast<std::uint8_t>(decoded);
    std::uint8_t value;
    if (code == kNoEffect) {
        value = static_cast<std::uint8_t>(decoded >> 8);
    } else {
        apply_port_read_effect(code, static_cast<std::uint8_t>(decoded >> 8));
        value = static_cast<std::uint8_t>(decoded >> 16);
    }
    // Recorded after the effect, with the value that the caller receives.
    if (events.wants_port(event_bit::io_read, port)) events.record(PortReadEvent{value, port, image_line()});
    return value;
}

// The CPU's entry adds the breakpoint check ahead of the read, while the device state is still
// untouched. Direct calls to read_port skip that check but are still recorded as events.
std::uint8_t SpectrumNext::cpu_read_port(std::uint16_t port) {
    check_watch(debugger::BreakKind::PortRead, port);
    return read_port(port);
}

}  // namespace machines::spectrum_next
