// The action keys and the two resets. A reset runs between instructions:
// from an action key, from the machine interface's reset, or from the frame
// run loop after the instruction that wrote NextREG 0x02.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace {

constexpr std::array<std::uint8_t, 8> kPowerOnSlots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};

// Signal bits a soft reset keeps when it restarts the instruction: the INT
// and NMI inputs and the acceptance latches.
constexpr std::uint32_t kSoftResetSignals = z80::signal::int_line | z80::signal::nmi_pending |
                                            z80::signal::ei_executed | z80::signal::nmi_accepted |
                                            z80::signal::int_accepted;

// Bits 1-0 stepped 0, 1, 2, 3, 0; bits 7-2 kept.
std::uint8_t next_in_cycle(std::uint8_t value) {
    return static_cast<std::uint8_t>((value & 0xFC) | ((value + 1) & 3));
}

}  // namespace

void SpectrumNext::hotkey(machines::HotkeyAction action) {
    using machines::HotkeyAction;
    switch (action) {
    case HotkeyAction::HardReset: hard_reset(); break;
    case HotkeyAction::SoftReset: soft_reset(); break;
    case HotkeyAction::Toggle50_60Hz:
        if (nextregs.bit(0x06, 5)) {
            const std::uint8_t s = nextregs[0x05] ^ 0x04;
            nextregs[0x05] = s;
            nextregs.nr_05_joy0 = static_cast<std::uint8_t>((s >> 6) | ((s >> 1) & 4));
            nextregs.nr_05_joy1 = static_cast<std::uint8_t>(((s >> 4) & 3) | ((s << 1) & 4));
        }
        break;
    case HotkeyAction::CycleCpuSpeed:
        if (nextregs.bit(0x06, 7)) nextregs[0x07] = next_in_cycle(nextregs[0x07]);
        break;
    case HotkeyAction::CycleScanlineMode: nextregs[0x09] = next_in_cycle(nextregs[0x09]); break;
    case HotkeyAction::MultifaceNmi:
        if (nextregs.bit(0x06, 3)) nmi_pending |= nmi_source::multiface;
        break;
    case HotkeyAction::DivMmcNmi:
        if (nextregs.bit(0x06, 4) && nextregs.bit(0x83, 0)) nmi_pending |= nmi_source::divmmc;
        break;
    }
}

void SpectrumNext::hard_reset() {
    z80::reset(cpu);
    reset_beam_and_ula();
    nextregs = next::NextregFile::power_on();
    reset_paging();
    bootrom_active = boot_rom[0] != 0xFF;
    reset_requests();
    reset_layer2_and_palettes();
    reset_peripherals();
    recompute_overlay();
    std::fill(picture.image.begin(), picture.image.end(), std::uint8_t{0});
}

bool SpectrumNext::perform_requested_reset() {
    if (reset_request == 0) return false;
    const bool hard = (reset_request & 2) != 0;
    reset_request = 0;
    if (hard) {
        hard_reset();
    } else {
        soft_reset();
    }
    return true;
}

void SpectrumNext::soft_reset() {
    const std::uint8_t t = nextregs.reset_type;
    nextregs.reset_type = static_cast<std::uint8_t>(((t >> 1) & 2) | ((t & 3) != 0 ? 1 : 0));
    nextregs.register_latch = 0x24;

    // With PC already 0 the instruction in progress and the signals stay.
    const std::uint32_t signals = cpu.signals;
    if (cpu.registers.pc != 0) {
        z80::reset(cpu);
        cpu.signals = signals & kSoftResetSignals;
    } else {
        z80::reset_registers(cpu.registers);
        cpu.signals = signals & ~z80::signal::halted;
    }

    reset_beam_and_ula();
    for (unsigned s = 0; s < 8; ++s) nextregs[static_cast<std::uint8_t>(0x50 + s)] = kPowerOnSlots[s];
    reset_paging();
    reset_requests();
    bootrom_active = nextregs.nr_03_config_mode != 0 && boot_rom[0] != 0xFF;
    reset_layer2_and_palettes();
    reset_peripherals();
    recompute_overlay();
    std::fill(picture.image.begin(), picture.image.end(), std::uint8_t{0});
}

void SpectrumNext::reset_peripherals() {
    catch_up_ay();
    for (spectrum::Ay& chip : ay) chip.reset();
    ay_select = 0;
    for (auto& sides : ay_stereo) sides = {true, true};
    // frame_ts is 0 here: both resets cleared it.
    for (unsigned channel = 0; channel < 4; ++channel) dac.write_channel(frame_ts, channel, 0x80);
    ctc = next::Ctc{};
    im2.lines_stale = true;
    // Copies into the memories' own room: a reset allocates nothing.
    static const next::Copper power_on_copper;
    static const next::Sprites power_on_sprites;
    copper = power_on_copper;
    const std::uint32_t sprite_version = sprites.version;
    sprites = power_on_sprites;
    sprites.mirror_index = 7;
    sprites.version = sprite_version + 1;
    tilemap = next::Tilemap{};
    working_clips[next::ClipTilemap] = next::power_on_clips()[next::ClipTilemap];
    lores = next::LoRes{};
    reset_dma();
}

// Steps shared by both resets: the bus clock, the beam moved on by 256
// pixel clocks under the power-on timing, the copper's line and the ULA port.
void SpectrumNext::reset_beam_and_ula() {
    bus_clock = 0;
    speed_fraction = 0;
    timing.hc_max = 455;
    timing.vc_max = 310;
    timing.int_hc = 128;
    timing.int_vc = 1;
    timing.active_start_in_line = 64;
    timing.min_hactive = 136;
    timing.advance(256);
    copper_last_vc = 0xFFFF;
    border_changes.assign(1, {0, 0});
    keys.fill(0xFF);
    keys_late_due = 0;
    keys_lagging = false;
    ula.mic = false;
    ula.ear_out = false;
    ula.ear_in = false;
    ula.border = 0;
}

// DivMMC and multiface paging, the MMU slots and the 128K/+3 paging ports.
void SpectrumNext::reset_paging() {
    divmmc.ram_bank = 0;
    divmmc.conmem = false;
    divmmc.mapram = false;
    divmmc.end_automap();
    multiface.nmi_active = false;
    multiface.invisible = true;
    multiface.mf_enable = false;
    memory.mmu.slots = kPowerOnSlots;
    frame_ts = 0;
    carried_frame_ts = 0;
    memory.rom_bank = 0;
    ula.shadow_screen = false;
    paging = next::PagingPorts{};
}

void SpectrumNext::reset_requests() {
    reset_request = 0;
    nmi_pending = 0;
    iotrap_cause = 0;
    stackless_retn_pending = false;
}

void SpectrumNext::reset_layer2_and_palettes() {
    layer2 = next::Layer2Paging{};
    layer2_display = next::Layer2Display{};
    working_clips[next::ClipLayer2] = next::power_on_clips()[next::ClipLayer2];
    static const next::Palettes power_on_palettes = next::Palettes::power_on();
    palettes = power_on_palettes;  // a copy into the lists' own room
}

}  // namespace machines::spectrum_next
