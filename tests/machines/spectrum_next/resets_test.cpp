// The action keys and the hard and soft resets: what each reset returns to
// power-on, what it keeps, the beam's advance, the CPU, and the resets a
// program asks for through NextREG 0x02.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::HotkeyAction;
using test_support::assemble_z80n;

// Puts a Next into a known non-default state, resets it and compares the result with tables of
// predicates. dirty() writes the marker values, reset_rows() and kept_rows() say what those fields
// must hold afterwards, and expect_rows() runs a table against the machine, so a marker changed in
// dirty() must be changed in the kept rows too. Both kinds of reset share the two tables; what
// differs between them, the register file and the CPU signals, is checked in their own tests. The
// later tests start from a blank machine and drive single rules: the reset type, the beam, the
// boot ROM overlay, the hotkey enables and a reset requested by guest code.
constexpr std::array<std::uint8_t, 8> kPowerOnSlots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};

// Every field a reset may touch moved away from power-on, plus the ones both
// resets keep.
void dirty(SpectrumNext& m) {
    // The XOR gives each register a different byte, so a value landing in the wrong register shows
    // up: 0x05 holds 0x5F and 0x06 holds 0x5C, against 0xA0 at power-on for the latter.
    for (unsigned r = 0; r < 256; ++r) m.nextregs[static_cast<std::uint8_t>(r)] = static_cast<std::uint8_t>(r ^ 0x5A);
    // These clips belong to the register file and are compared with it as a whole; working_clips,
    // dirtied further down, is a separate copy with its own rules.
    for (auto& clip : m.nextregs.clips) clip = {{1, 2, 3, 4}, 2};
    m.nextregs.register_latch = 0x7F;
    m.nextregs.nr_03_machine_type = 1;
    m.nextregs.nr_03_machine_timing = 1;
    m.nextregs.nr_03_config_mode = 0;
    m.nextregs.nr_03_user_dt_lock = 1;
    m.nextregs.nr_04_romram_bank = 5;
    m.nextregs.nr_05_joy0 = 3;
    m.nextregs.nr_05_joy1 = 2;
    m.nextregs.cpu_speed_actual = 2;

    z80::Registers& r = m.cpu.registers;
    // A non-zero PC matters for the soft reset, which treats the CPU's cycle state differently
    // when PC is already 0.
    r.pc = 0x8000;
    r.sp = 0x1000;
    r.af = 0x1111;
    r.af_alt = 0x2222;
    // BC, DE, HL, IX and IY get values that kept_rows() repeats literally, since both resets leave
    // them alone.
    r.bc = 0x1234;
    r.de = 0x2345;
    r.hl = 0x3456;
    r.ix = 0x4567;
    r.iy = 0x5678;
    r.i = 5;
    r.r = 6;
    r.interrupt_mode = z80::InterruptMode::Mode2;
    r.iff1 = r.iff2 = true;
    // Three signals are raised so the resets can be told apart: the hard reset clears them all,
    // the soft reset leaves only int_line.
    m.cpu.signals = z80::signal::halted | z80::signal::int_line | z80::signal::flags_written;
    m.cpu.t_state = 3;

    m.timing.apply_row(1, false);
    // Together with vc this places the beam where 256 more pixel clocks cross a line end, which
    // the "beam 256 on" row relies on.
    m.timing.hc = 300;
    m.timing.vc = 100;
    m.copper_last_vc = 5;
    m.border_changes.push_back({100, 4});
    m.keys[0] = 0x00;
    m.ula.mic = m.ula.ear_out = m.ula.ear_in = true;
    m.ula.border = 3;
    m.ula.port_ff = 0x05;
    m.border = 6;
    m.turbosound_en = true;

    m.divmmc.conmem = m.divmmc.mapram = m.divmmc.automap = m.divmmc.nmi_active = true;
    m.divmmc.automap_hold_on = true;
    m.divmmc.ram_bank = 5;
    m.multiface.nmi_active = m.multiface.mf_enable = true;
    m.multiface.invisible = false;
    // Mode 2 is also what the multiface row expects after the reset, so this field is one that
    // stays.
    m.multiface.mode = 2;
    m.memory.mmu.slots = {1, 2, 3, 4, 5, 6, 7, 8};
    m.memory.rom_bank = 2;
    m.ula.shadow_screen = true;
    m.paging.port_7ffd_bank_lo = 3;
    m.paging.port_7ffd_hi = 1;
    m.paging.port_7ffd_locked = 1;
    m.paging.port_1ffd_special = true;
    m.paging.port_eff7_reg_3 = 1;
    m.frame_ts = 500;
    // A request is left standing so the rows can show that the reset itself clears it and does not
    // leave a second one behind.
    m.reset_request = 1;
    m.nmi_pending = 3;
    m.iotrap_cause = 1;
    m.stackless_retn_pending = true;

    m.layer2.map_wr_en = m.layer2.map_rd_en = m.layer2.map_shadow = true;
    m.layer2.segment = 2;
    m.layer2_display.enabled = true;
    m.layer2_display.scroll_x = 7;
    // All the working clips get the same marker, but only the Layer 2 and tilemap ones go back to
    // full windows; the ULA and sprite ones keep 9, 9, 9, 9 and index 1.
    for (auto& clip : m.working_clips) clip = {{9, 9, 9, 9}, 1};
    // Two entries far apart are changed because their power-on values differ: entry 5 returns to a
    // colour, entry 300 to 0.
    m.palettes.entries[5] = 0x1FF;
    m.palettes.entries[300] = 0x55;
    m.palettes.palette_autoinc = false;
    m.palettes.palette_idx = 9;

    for (spectrum::Ay& chip : m.ay) {
        chip.register_values.fill(7);
        chip.selected = 3;
        chip.tone_counters = {1, 2, 3};
        chip.noise_lfsr = 5;
        chip.envelope_first_cycle = false;
        // ay_mode and tstates_per_sample are configuration that survives a reset, unlike the
        // counters and registers around them.
        chip.ay_mode = false;
        chip.tstates_per_sample = 99.0;
        chip.tick_fraction = 0.5;
    }
    m.ay_select = 2;
    m.ay_stereo[1] = {false, false};
    for (unsigned c = 0; c < 4; ++c) m.dac.write_channel(0, c, 0x20);
    m.ctc.channels[2].tc = 17;
    m.ctc.channels[2].state = next::CtcState::Run;
    m.ctc.channels[2].int_pending = true;
    m.ctc.vector_base = 0x40;
    m.copper.ram[3] = 9;
    m.copper.write_addr = 4;
    m.copper.mode = 3;
    m.sprites.attributes[10] = 1;
    m.sprites.patterns[10] = 1;
    m.sprites.transparent_index = 1;
    m.sprites.mirror_autoinc = true;
    m.tilemap.control = 0x80;
    m.tilemap.map_base = 1;
    m.lores.enabled = true;
    m.lores.four_bit = true;
    m.dma.port_a_start = 0x1234;
    m.dma.mode = 2;
    m.dma_stream.active = true;
    m.picture.image[100] = 0xFF;
    // A byte in RAM page 0x20 stands for memory contents, which both resets keep.
    m.memory.ram[next::ram_page_address(0x20) + 5] = 0x77;
    m.im2_mode = 1;
}

// One named check on the machine. The predicate returns true when the field holds what its table
// expects, which in kept_rows() is the dirtied value and not the power-on one.
struct Row {
    const char* what;
    std::function<bool(const SpectrumNext&)> at_power_on;
};

// Device state both resets return to power-on (the register file aside).
const std::vector<Row>& reset_rows() {
    // Built on the first call and then shared, so the returned reference stays valid for the rest
    // of the program.
    static const std::vector<Row> rows = {
        {"pc sp af af' i r im iff", [](const SpectrumNext& m) {
             const z80::Registers& r = m.cpu.registers;
             return r.pc == 0 && r.sp == 0xFFFF && r.af == 0xFFFF && r.af_alt == 0xFFFF && r.i == 0 && r.r == 0 &&
                    r.interrupt_mode == z80::InterruptMode::Mode0 && !r.iff1 && !r.iff2;
         }},
        {"not halted", [](const SpectrumNext& m) { return !z80::halted(m.cpu); }},
        {"timing parameters", [](const SpectrumNext& m) {
             // hc_max and vc_max are the last positions, not counts: a line has 456 pixel clocks
             // and a frame 311 lines.
             return m.timing.hc_max == 455 && m.timing.vc_max == 310 && m.timing.int_hc == 128 &&
                    m.timing.int_vc == 1 && m.timing.active_start_in_line == 64 && m.timing.min_hactive == 136;
         }},
        {"beam 256 on", [](const SpectrumNext& m) { return m.timing.vc == 101 && m.timing.hc == 100; }},
        {"copper line", [](const SpectrumNext& m) { return m.copper_last_vc == 0xFFFF; }},
        {"border log", [](const SpectrumNext& m) {
             // The log restarts with one entry, colour 0 at position 0, and is not left empty,
             // even though the machine's own border field keeps its 6.
             return m.border_changes == std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 0}};
         }},
        {"keys released", [](const SpectrumNext& m) { return m.keys[0] == 0xFF; }},
        {"ula port", [](const SpectrumNext& m) {
             return !m.ula.mic && !m.ula.ear_out && !m.ula.ear_in && m.ula.border == 0 && !m.ula.shadow_screen;
         }},
        {"divmmc", [](const SpectrumNext& m) {
             const next::DivMmc& d = m.divmmc;
             return !d.conmem && !d.mapram && !d.automap && !d.automap_hold_on && !d.nmi_active && d.ram_bank == 0;
         }},
        {"multiface", [](const SpectrumNext& m) {
             // Mode is compared with the value from dirty(), so this row mixes returned fields
             // with a kept one.
             return !m.multiface.nmi_active && m.multiface.invisible && !m.multiface.mf_enable &&
                    m.multiface.mode == 2;
         }},
        {"mmu slots", [](const SpectrumNext& m) { return m.memory.mmu.slots == kPowerOnSlots; }},
        {"paging", [](const SpectrumNext& m) {
             return m.memory.rom_bank == 0 && m.frame_ts == 0 && m.paging.port_7ffd_bank_lo == 0 &&
                    m.paging.port_7ffd_hi == 0 && m.paging.port_7ffd_locked == 0 && !m.paging.port_1ffd_special &&
                    m.paging.port_eff7_reg_3 == 0;
         }},
        {"requests", [](const SpectrumNext& m) {
             return m.reset_request == 0 && m.nmi_pending == 0 && m.iotrap_cause == 0 && !m.stackless_retn_pending;
         }},
        {"layer 2", [](const SpectrumNext& m) {
             return !m.layer2.map_wr_en && !m.layer2.map_rd_en && !m.layer2.map_shadow && m.layer2.segment == 0 &&
                    !m.layer2_display.enabled && m.layer2_display.scroll_x == 0 &&
                    m.working_clips[next::ClipLayer2] == next::ClipWindow{{0, 255, 0, 191}, 0};
         }},
        {"palettes", [](const SpectrumNext& m) {
             // Entry 5 is nine bits wide: 0x16 shifted up by one with the low bit set gives 0x2D.
             return m.palettes.entries[5] == (0x16 << 1 | 1) && m.palettes.entries[300] == 0 &&
                    m.palettes.palette_autoinc && m.palettes.palette_idx == 0;
         }},
        {"ay chips", [](const SpectrumNext& m) {
             for (const spectrum::Ay& chip : m.ay) {
                 // The noise register restarts at 1 and not 0, because a feedback shift register
                 // holding all zeros would stay there.
                 if (chip.register_values != std::array<std::uint8_t, 16>{} || chip.selected != 0 ||
                     chip.tone_counters != std::array<std::uint16_t, 3>{} || chip.noise_lfsr != 1 ||
                     !chip.envelope_first_cycle || chip.tick_fraction != 0.0) {
                     return false;
                 }
             }
             return true;
         }},
        {"ay threshold and mode kept", [](const SpectrumNext& m) {
             // This row sits in the reset table but checks kept values: 99.0 and false are what
             // dirty() stored.
             return m.ay[0].tstates_per_sample == 99.0 && !m.ay[0].ay_mode;
         }},
        {"ay select and panning", [](const SpectrumNext& m) {
             return m.ay_select == 0 && m.ay_stereo[1] == std::array<bool, 2>{true, true};
         }},
        {"dac at 0x80, level 0", [](const SpectrumNext& m) {
             return m.dac.channels() == spectrum::Dac::kSilent && m.dac.left_level() == 0 && m.dac.right_level() == 0;
         }},
        {"ctc", [](const SpectrumNext& m) { return m.ctc == next::Ctc{}; }},
        {"copper", [](const SpectrumNext& m) {
             // Offset 3 is the byte dirty() wrote, so its 0 shows that the copper's program memory
             // is cleared along with its pointer and mode.
             return m.copper.ram[3] == 0 && m.copper.write_addr == 0 && m.copper.mode == 0;
         }},
        {"sprites", [](const SpectrumNext& m) {
             return m.sprites.attributes[10] == 0 && m.sprites.patterns[10] == 0 &&
                    m.sprites.transparent_index == 0xE3 && m.sprites.mirror_index == 7 && !m.sprites.mirror_autoinc;
         }},
        {"tilemap", [](const SpectrumNext& m) {
             return m.tilemap.control == 0 && m.tilemap.map_base == 0x2C &&
                    m.working_clips[next::ClipTilemap] == next::ClipWindow{{0, 159, 0, 255}, 0};
         }},
        {"lores", [](const SpectrumNext& m) { return !m.lores.enabled && !m.lores.four_bit; }},
        {"dma registers and stream", [](const SpectrumNext& m) { return m.dma == next::Dma{} && !m.dma_stream.active; }},
        {"frame buffer black", [](const SpectrumNext& m) { return m.picture.image[100] == 0; }},
    };
    return rows;
}

// What both resets keep.
const std::vector<Row>& kept_rows() {
    static const std::vector<Row> rows = {
        {"bc de hl ix iy", [](const SpectrumNext& m) {
             const z80::Registers& r = m.cpu.registers;
             return r.bc == 0x1234 && r.de == 0x2345 && r.hl == 0x3456 && r.ix == 0x4567 && r.iy == 0x5678;
         }},
        {"memory", [](const SpectrumNext& m) { return m.memory.ram[next::ram_page_address(0x20) + 5] == 0x77; }},
        {"machine border, port 0xFF, turbosound", [](const SpectrumNext& m) {
             return m.border == 6 && m.ula.port_ff == 0x05 && m.turbosound_en;
         }},
        {"ula and sprite clips", [](const SpectrumNext& m) {
             // The index is part of the comparison, so a reset that kept the four edges but
             // rewound the index to 0 would fail here.
             return m.working_clips[next::ClipUla] == next::ClipWindow{{9, 9, 9, 9}, 1} &&
                    m.working_clips[next::ClipSprites] == next::ClipWindow{{9, 9, 9, 9}, 1};
         }},
        {"im2 mode", [](const SpectrumNext& m) { return m.im2_mode == 1; }},
    };
    return rows;
}

// Uses EXPECT and not ASSERT so that one run reports every row that fails, each labelled with the
// reset and the row's name.
void expect_rows(const SpectrumNext& m, const std::vector<Row>& rows, const char* reset) {
    for (const Row& row : rows) EXPECT_TRUE(row.at_power_on(m)) << reset << ": " << row.what;
}

TEST(NextResets, HardResetReturnsEverythingListedAndKeepsTheRest) {
    auto m = blank_next();
    dirty(*m);
    m->hard_reset();
    expect_rows(*m, reset_rows(), "hard");
    expect_rows(*m, kept_rows(), "hard");
    // The comparison covers the bytes, the clips and the separate nr_ fields, so the register file
    // needs no rows of its own.
    EXPECT_EQ(m->nextregs, next::NextregFile::power_on()) << "the whole register file";
    EXPECT_EQ(m->cpu.signals, 0u);
    EXPECT_EQ(m->cpu.t_state, 1);
}

TEST(NextResets, SoftResetKeepsTheRegisterFileButTheMmu) {
    auto m = blank_next();
    dirty(*m);
    // Copied before the reset and then patched with the permitted changes, so any other register
    // the soft reset touches makes the comparison fail.
    next::NextregFile expected = m->nextregs;
    m->soft_reset();
    expect_rows(*m, reset_rows(), "soft");
    expect_rows(*m, kept_rows(), "soft");
    // Registers 0x50 to 0x57 mirror the eight MMU slots, so they must follow the slots back: 0x50
    // becomes 0xFF and 0x57 becomes 0x01.
    for (unsigned s = 0; s < 8; ++s) expected[static_cast<std::uint8_t>(0x50 + s)] = kPowerOnSlots[s];
    expected.register_latch = 0x24;
    // Taken from the result because its value depends on the previous one;
    // ResetTypeAfterHardSoftSoft checks that sequence.
    expected.reset_type = m->nextregs.reset_type;
    EXPECT_EQ(m->nextregs, expected) << "only the MMU registers, the latch and the reset type change";
    EXPECT_EQ(m->cpu.signals, z80::signal::int_line) << "PC was not 0: INT and NMI inputs and latches only";
    EXPECT_EQ(m->cpu.t_state, 1);
}

TEST(NextResets, SoftResetWithPcAlreadyZeroKeepsTheCycleState) {
    auto m = blank_next();
    // PC at 0 selects the other path of the CPU reset: the T-state, the machine cycle and
    // flags_written stay as set here, while SP still returns to 0xFFFF.
    m->cpu.registers.pc = 0;
    m->cpu.registers.sp = 0x1234;
    m->cpu.t_state = 3;
    m->cpu.machine_cycle = z80::MachineCycle::M2;
    m->cpu.signals = z80::signal::halted | z80::signal::flags_written;
    m->soft_reset();
    EXPECT_EQ(m->cpu.t_state, 3);
    EXPECT_EQ(m->cpu.machine_cycle, z80::MachineCycle::M2);
    EXPECT_EQ(m->cpu.signals, z80::signal::flags_written) << "only the halted bit goes";
    EXPECT_EQ(m->cpu.registers.sp, 0xFFFF);
}

TEST(NextResets, ResetTypeAfterHardSoftSoft) {
    auto m = blank_next();
    m->hard_reset();
    // The sequence goes 4, 2, 1: a hard reset sets 4 and each soft reset here moves the bit down
    // one place.
    EXPECT_EQ(m->nextregs.reset_type, 4);
    m->soft_reset();
    EXPECT_EQ(m->nextregs.reset_type, 2);
    m->soft_reset();
    EXPECT_EQ(m->nextregs.reset_type, 1);
    // Zero is set by hand to show that a soft reset has no bit to move and leaves it at 0.
    m->nextregs.reset_type = 0;
    m->soft_reset();
    EXPECT_EQ(m->nextregs.reset_type, 0);
}

TEST(NextResets, HardResetRestoresNextreg06AndSoftResetKeepsTheGuestsValue) {
    auto m = blank_next();
    m->write_nextreg(0x06, 0x12);
    m->nextregs.register_latch = 0x33;
    m->hard_reset();
    EXPECT_EQ(m->nextregs[0x06], 0xA0);
    EXPECT_EQ(m->nextregs.register_latch, 0x24);
    // Written again because the hard reset above has just replaced the guest's value with 0xA0.
    m->write_nextreg(0x06, 0x12);
    m->soft_reset();
    EXPECT_EQ(m->nextregs[0x06], 0x12);
}

TEST(NextResets, BeamAdvancesBy256PixelClocks) {
    // A beam position before the reset and the one wanted after it, with the frame count and
    // completion flag that a wrap past the last line changes.
    struct Case {
        std::uint16_t vc, hc;
        std::uint16_t want_vc, want_hc;
        std::uint32_t frames;
        bool complete;
    };
    const Case cases[] = {
        {20, 300, 21, 100, 0, false},
        {20, 100, 20, 356, 0, false},
        {310, 300, 0, 100, 1, true},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        m->timing.vc = c.vc;
        m->timing.hc = c.hc;
        m->hard_reset();
        EXPECT_EQ(m->timing.vc, c.want_vc) << c.vc << "/" << c.hc;
        EXPECT_EQ(m->timing.hc, c.want_hc) << c.vc << "/" << c.hc;
        EXPECT_EQ(m->timing.frame, c.frames) << c.vc << "/" << c.hc;
        EXPECT_EQ(m->timing.frame_complete, c.complete) << c.vc << "/" << c.hc;
        EXPECT_EQ(m->timing.last_advance_from, c.vc * 456u + c.hc);
    }
}

TEST(NextResets, BootRomFollowsTheImageAndConfigMode) {
    std::vector<std::uint8_t> rom(8192, 0x00);
    SpectrumNext with_rom(rom, false);
    with_rom.hard_reset();
    EXPECT_TRUE(with_rom.bootrom_active) << "first byte not 0xFF";
    // Cleared after the hard reset, which restores the register file and with it this field. A
    // soft reset keeps the 0, so the overlay goes off.
    with_rom.nextregs.nr_03_config_mode = 0;
    with_rom.soft_reset();
    EXPECT_FALSE(with_rom.bootrom_active) << "config mode off";
    with_rom.nextregs.nr_03_config_mode = 1;
    with_rom.soft_reset();
    EXPECT_TRUE(with_rom.bootrom_active);
    EXPECT_EQ(with_rom.read_mapped_byte(0x0000), 0x00) << "the overlay is in force at once";

    auto without = blank_next();
    // Switched on by hand so that the reset has something to turn off; otherwise the check could
    // pass without the image being looked at.
    without->bootrom_active = true;
    without->hard_reset();
    EXPECT_FALSE(without->bootrom_active) << "an image of 0xFF is no boot ROM";
}

TEST(NextHotkeys, ActionsFollowTheirEnables) {
    // The register a hotkey acts on with its value before and after, the enables in NextREG 0x06
    // and 0x83, and the NMI expected to be pending. The NMI cases name register 0x00 only to show
    // that it is left unchanged.
    struct Case {
        const char* what;
        HotkeyAction action;
        std::uint8_t reg, before;
        std::uint8_t nr06, nr83;
        std::uint8_t want;
        std::uint8_t want_nmi;
    };
    // The 50/60 Hz key flips bit 2, 0x40 to 0x44. Speed and scanlines step the low two bits and
    // wrap within them, so 0x32 becomes 0x33 and 0x13 becomes 0x10. Speed needs bit 7 of NextREG
    // 0x06, the Multiface NMI bit 3, and the DivMMC NMI bit 4 together with bit 0 of NextREG 0x83.
    const Case cases[] = {
        {"50/60 Hz at power-on", HotkeyAction::Toggle50_60Hz, 0x05, 0x40, 0xA0, 0xFF, 0x44, 0},
        {"50/60 Hz disabled", HotkeyAction::Toggle50_60Hz, 0x05, 0x40, 0x00, 0xFF, 0x40, 0},
        {"speed 3 wraps", HotkeyAction::CycleCpuSpeed, 0x07, 0x03, 0xA0, 0xFF, 0x00, 0},
        {"speed keeps bits 7-2", HotkeyAction::CycleCpuSpeed, 0x07, 0x32, 0xA0, 0xFF, 0x33, 0},
        {"speed disabled", HotkeyAction::CycleCpuSpeed, 0x07, 0x32, 0x20, 0xFF, 0x32, 0},
        {"scanlines always", HotkeyAction::CycleScanlineMode, 0x09, 0x13, 0x00, 0xFF, 0x10, 0},
        {"multiface nmi", HotkeyAction::MultifaceNmi, 0x00, 0x0A, 0x08, 0xFF, 0x0A, 2},
        {"multiface nmi disabled", HotkeyAction::MultifaceNmi, 0x00, 0x0A, 0x00, 0xFF, 0x0A, 0},
        {"divmmc nmi", HotkeyAction::DivMmcNmi, 0x00, 0x0A, 0x10, 0x01, 0x0A, 1},
        {"divmmc nmi without divmmc", HotkeyAction::DivMmcNmi, 0x00, 0x0A, 0x10, 0xFE, 0x0A, 0},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        m->nextregs[0x06] = c.nr06;
        m->nextregs[0x83] = c.nr83;
        m->nextregs[c.reg] = c.before;
        m->hotkey(c.action);
        EXPECT_EQ(m->nextregs[c.reg], c.want) << c.what;
        EXPECT_EQ(m->nmi_pending, c.want_nmi) << c.what;
    }
}

TEST(NextHotkeys, FiftySixtyRederivesTheJoystickModes) {
    auto m = blank_next();
    m->nextregs[0x05] = 0xCA;  // joy0 bits 7-6 = 3 and bit 3; joy1 bits 5-4 = 0 and bit 1
    m->hotkey(HotkeyAction::Toggle50_60Hz);
    // Only bit 2 flips. Each joystick mode is then put together from a high bit and a two-bit
    // field: joy0 is bit 3 over bits 7-6, 4 + 3 = 7, and joy1 is bit 1 over bits 5-4, 4 + 0 = 4.
    EXPECT_EQ(m->nextregs[0x05], 0xCE);
    EXPECT_EQ(m->nextregs.nr_05_joy0, 7);
    EXPECT_EQ(m->nextregs.nr_05_joy1, 4);
}

TEST(NextHotkeys, ResetsAreActionsZeroAndOne) {
    auto m = blank_next();
    m->hotkey(HotkeyAction::SoftReset);
    EXPECT_EQ(m->nextregs.reset_type, 2);
    m->hotkey(HotkeyAction::HardReset);
    EXPECT_EQ(m->nextregs.reset_type, 4);
}

TEST(NextGuestReset, NextregWriteResetsAfterTheInstructionAndEndsTheFrame) {
    struct Case {
        std::uint8_t value;
        std::uint8_t reset_type;
    };
    // Bit 0 asks for a soft reset and bit 1 for a hard one; with both set the hard reset wins, so
    // 0x03 ends with type 4.
    for (const Case c : {Case{0x01, 2}, Case{0x02, 4}, Case{0x03, 4}}) {
        auto m = blank_next();
        // BC works as a witness, since resets keep it: had the program run on past the NEXTREG,
        // the second load would have zeroed it. Clearing register 0x06 first lets the two resets
        // be told apart, and the closing loop keeps a program that was not reset from running off
        // its end.
        start_program(*m, assemble_z80n("ld bc,0x1234\nnextreg 0x06,0x00\nnextreg 0x02," + std::to_string(c.value) +
                                        "\nld bc,0\nloop: jr loop"));
        m->run_frame();
        // PC still at 0 shows that no instruction ran between the reset and the return from
        // run_frame().
        EXPECT_EQ(m->cpu.registers.pc, 0) << int{c.value};
        EXPECT_EQ(m->cpu.registers.bc, 0x1234) << "the reset came right after the NEXTREG";
        EXPECT_EQ(m->reset_request, 0);
        EXPECT_EQ(m->nextregs.reset_type, c.reset_type) << int{c.value};
        EXPECT_EQ(m->nextregs[0x06], c.reset_type == 4 ? 0xA0 : 0x00) << "the hard reset restores the register file";
        EXPECT_FALSE(m->frame_started) << "the frame ended";
        // The next frame starts a whole frame later although only a few instructions ran: 456 *
        // 311 pixel clocks at two per T-state are 70908.
        EXPECT_EQ(m->frame_start_tstate, 70908u);
    }
}

TEST(NextGuestReset, ARunningDmaStreamEndsInBothResets) {
    for (const bool hard : {false, true}) {
        auto m = blank_next();
        m->dma_stream.active = true;
        // A pending request is set beside the active stream, because either one left over would
        // let a transfer go on after the reset.
        m->dma.pending = true;
        if (hard) {
            m->hard_reset();
        } else {
            m->soft_reset();
        }
        EXPECT_FALSE(m->dma_stream.active) << hard;
        EXPECT_FALSE(m->dma.pending) << hard;
    }
}

}  // namespace
}  // namespace spectrum_next_test
