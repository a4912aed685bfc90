// Port reads and writes over ports, enable bits and machine timings.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machines/spectrum_next/next_fixture.hpp"

namespace spectrum_next_test {
namespace {

using Prepare = std::function<void(SpectrumNext&)>;
namespace event_bit = machines::spectrum_next::event_bit;

std::unique_ptr<SpectrumNext> booted_next() {
    auto m = blank_next();
    // Rows with a null setup run on this state, which their names treat as +3 timing.
    m->write_nextreg(0x03, 0x03);
    return m;
}

Prepare regs(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> writes) {
    // The pairs are copied into a vector because the array behind an initializer_list dies with
    // the calling expression, while the returned function runs later. Writes go out in the order
    // listed.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> list(writes);
    return [list](SpectrumNext& m) {
        for (const auto& [r, v] : list) m.write_nextreg(r, v);
    };
}

Prepare timing(std::uint8_t t) {
    return [t](SpectrumNext& m) {
        // Sets the timing field and its row of counters directly, not through register 0x03, so
        // the machine type stays as it is. The 48K machine type row below needs the two to differ.
        m.nextregs.nr_03_machine_timing = t;
        m.timing.apply_row(t, false);
    };
}

// Runs a, then b, on the same machine. The order counts: the AY must receive its value before 0x84
// closes its port. Neither argument may be null, since calling an empty std::function throws.
Prepare both(Prepare a, Prepare b) {
    return [a, b](SpectrumNext& m) {
        a(m);
        b(m);
    };
}

struct ReadRow {
    const char* name;
    // Null means no preparation; the loop tests for it before calling.
    Prepare setup;
    std::uint16_t port;
    std::uint8_t value;
};

TEST(NextPortRead, Values) {
    const Prepare ay_reg_7_is_0x3c = [](SpectrumNext& m) {
        // Register 7 is selected first because 0xBFFD writes to whichever register is current. All
        // eight of its bits are kept, so 0x3C can come back unchanged.
        m.write_port(0xFFFD, 7);
        m.write_port(0xBFFD, 0x3C);
    };
    // The mode is set on the object because bits 7-6 of 0x0A are kept once config mode is over.
    const Prepare mf_mode = [](SpectrumNext& m) { m.multiface.mode = 0; };
    const ReadRow rows[] = {
        {"trap 0x2FFD without 0x06 bit 3", regs({{0xD8, 1}, {0x06, 0x00}}), 0x2FFD, 0xFF},
        {"0x2FFD without traps: odd port", regs({{0xD8, 0}}), 0x2FFD, 0xFF},
        {"CTC disabled: odd port 0x3B", regs({{0x85, 0x00}}), 0x183B, 0xFF},
        {"CTC channel 0", regs({{0x85, 0x08}}), 0x183B, 0x00},
        {"CTC channel 4 is inert", regs({{0x85, 0x08}}), 0x1C3B, 0x00},
        {"TurboSound chip number, whatever 0x84", both(regs({{0x08, 0x12}}), [](SpectrumNext& m) {
             // Low bits 01 pick chip 2, just as 10 picks chip 1. The chip is chosen before 0x84 is
             // cleared, and its number must still be readable afterwards.
             m.write_port(0xFFFD, 0xFD);
             m.write_nextreg(0x84, 0x00);
         }), 0x8001, 2},
        {"chip number 0 without TurboSound", both(regs({{0x08, 0x12}}), [](SpectrumNext& m) {
             // The same chip is selected, then 0x08 is rewritten without bit 1, which turns
             // TurboSound off and brings the number back to 0.
             m.write_port(0xFFFD, 0xFD);
             m.write_nextreg(0x08, 0x10);
         }), 0x8001, 0},
        {"AY read at 0xFFFD", ay_reg_7_is_0x3c, 0xFFFD, 0x3C},
        {"AY read disabled", both(ay_reg_7_is_0x3c, regs({{0x84, 0x00}})), 0xFFFD, 0xFF},
        {"0xBFFD reads the AY under +3", ay_reg_7_is_0x3c, 0xBFFD, 0x3C},
        {"0xBFFD under 128K timing", both(ay_reg_7_is_0x3c, timing(2)), 0xBFFD, 0xFF},
        {"multiface 0x3F in mode 0 reads the border",
         both(mf_mode, [](SpectrumNext& m) { m.write_port(0x00FE, 0x05); }), 0x003F, 0x05},
        {"multiface 0x7F3F reads 0x7FFD", both(mf_mode, [](SpectrumNext& m) { m.write_port(0x7FFD, 0x1B); }), 0x7F3F, 0x1B},
        {"multiface 0x1F3F reads 0x1FFD", both(mf_mode, [](SpectrumNext& m) { m.write_port(0x1FFD, 0x06); }), 0x1F3F, 0x06},
        {"multiface 0xEF3F reads 0xEFF7", both(mf_mode, [](SpectrumNext& m) { m.write_port(0xEFF7, 0x0C); }), 0xEF3F, 0x0C},
        {"multiface 0xDF3F reads 0xDFFD bit 0", both(mf_mode, [](SpectrumNext& m) { m.write_port(0xDFFD, 0x03); }), 0xDF3F, 0x01},
        {"multiface invisible: default read", [](SpectrumNext& m) { m.multiface.invisible = true; }, 0x003F, 0xFF},
        {"multiface mode 1 enable 0xBF", [](SpectrumNext& m) {
             m.multiface.mode = 1;
             // Set so the read gives 0xFF; the mode 2 row leaves it clear and reads 0x7F.
             m.ula.shadow_screen = true;
         }, 0x00BF, 0xFF},
        {"multiface mode 2 enable 0x9F", [](SpectrumNext& m) { m.multiface.mode = 2; }, 0x009F, 0x7F},
        {"multiface mode 3: default read", [](SpectrumNext& m) { m.multiface.mode = 3; }, 0x009F, 0xFF},
        {"multiface ports disabled", regs({{0x83, 0xFD}}), 0x003F, 0xFF},
        {"0xFE, A8-A15 high", nullptr, 0xFFFE, 0xBF},
        {"0xFE with a key on row 0", [](SpectrumNext& m) { m.keys[0] = 0xFE; }, 0xFEFE, 0xBE},
        {"0xFE with the key's row unselected", [](SpectrumNext& m) { m.keys[0] = 0xFE; }, 0xFDFE, 0xBF},
        {"0xFE with EAR in", [](SpectrumNext& m) { m.ula.ear_in = true; }, 0xFFFE, 0xFF},
        {"joystick mode 0 fire is key 0", [](SpectrumNext& m) {
             // Mode 0 turns the stick into key presses. Fire, bit 4, pulls bit 0 low on the half
             // row selected by A12 low (0xEF), so the idle 0xBF becomes 0xBE.
             m.nextregs.nr_05_joy0 = 0;
             m.joysticks[0] = 0x10;
         }, 0xEFFE, 0xBE},
        {"Kempston 1 (mode 1)", [](SpectrumNext& m) { m.joysticks[0] = 0xD1; }, 0x001F, 0x11},
        {"Kempston 1 in mode 5 keeps bits 6-7", [](SpectrumNext& m) {
             // 0xD1 comes back whole here, whereas in mode 1 the top two bits are masked off: 0xD1
             // & 0x3F = 0x11.
             m.nextregs.nr_05_joy0 = 5;
             m.joysticks[0] = 0xD1;
         }, 0x001F, 0xD1},
        {"Kempston 2 (mode 4)", [](SpectrumNext& m) {
             // The second stick answers at 0x37 only after this mode assigns it there; the next
             // row, left unassigned, reads 0xFF.
             m.nextregs.nr_05_joy1 = 4;
             m.joysticks[1] = 0x03;
         }, 0x0037, 0x03},
        {"Kempston 2 unassigned", nullptr, 0x0037, 0xFF},
        {"mouse X", [](SpectrumNext& m) { m.mouse.x = 0x42; }, 0xFBDF, 0x42},
        {"mouse Y", [](SpectrumNext& m) { m.mouse.y = 0x24; }, 0xFFDF, 0x24},
        {"mouse other nibble", nullptr, 0xCCDF, 0xFF},
        {"mouse buttons, none pressed, wheel 3", [](SpectrumNext& m) { m.mouse.wheel = 3; }, 0xFADF, 0x3F},
        {"0xFF under +3 timing", nullptr, 0x00FF, 0xFF},
        {"0xFF with the Timex port readable", both(regs({{0x08, 0x14}}), [](SpectrumNext& m) { m.ula.port_ff = 0x06; }),
         0x00FF, 0x06},
        {"NextREG select", [](SpectrumNext& m) { m.write_port(0x243B, 0x8E); }, 0x243B, 0x8E},
        {"NextREG data", [](SpectrumNext& m) { m.write_port(0x243B, 0x8E); }, 0x253B, 0x08},
        {"Layer 2 port", [](SpectrumNext& m) { m.write_port(0x123B, 0xC7); }, 0x123B, 0xC7},
        {"Layer 2 port disabled", regs({{0x83, 0x7F}}), 0x123B, 0xFF},
        {"DivMMC control", [](SpectrumNext& m) { m.write_port(0x00E3, 0xC5); }, 0x00E3, 0xC5},
        {"UART status: idle transmitter", nullptr, 0x133B, 0x10},
        {"UART select and prescaler", [](SpectrumNext& m) { m.write_port(0x153B, 0x55); }, 0x153B, 0x45},
        {"I2C clock line", [](SpectrumNext& m) { m.write_port(0x103B, 0x00); }, 0x103B, 0xFE},
        {"DMA status", nullptr, 0x006B, 0x1A},
        {"SPI with no card", nullptr, 0x00EB, 0xFF},
    };
    for (const ReadRow& row : rows) {
        // A new machine for each row keeps latches, locks and selected registers from one row out
        // of the next.
        auto m = booted_next();
        if (row.setup) row.setup(*m);
        EXPECT_EQ(m->read_port(row.port), row.value) << row.name;
    }
}

TEST(NextPortRead, FloatingBusUnderTheUlaTimings) {
    for (const std::uint8_t t : {1, 2}) {
        auto m = booted_next();
        timing(t)(*m);
        // The display is fetched from bank 5 in physical RAM, so the test bytes go straight there
        // and do not depend on what the slots map.
        const std::uint32_t bank5 = next::physical::kRam + 5 * next::physical::kBankSize;
        m->memory.write(bank5 + 0x0000, 0x5A);  // bitmap of line 0, column 0
        m->memory.write(bank5 + 0x1800, 0xA5);  // its attribute
        // vc 64 is the first line of the picture, which is why vc 63 at the end must read as idle.
        m->timing.vc = 64;
        // hc advances two counts for each step h of the fetch pattern, hence the factor 2 here and
        // in the offsets below.
        const std::uint16_t start = static_cast<std::uint16_t>(2 * m->timing.active_start_in_line);
        m->timing.hc = start;
        EXPECT_EQ(m->read_port(0x00FF), 0x5A) << "timing " << unsigned{t};
        // Step h = 1 carries the attribute byte, following the bitmap byte at h = 0.
        m->timing.hc = static_cast<std::uint16_t>(start + 2);
        EXPECT_EQ(m->read_port(0x00FF), 0xA5);
        // Steps 4 to 7 fetch nothing, so the bus floats to 0xFF.
        for (unsigned h = 4; h < 8; ++h) {
            m->timing.hc = static_cast<std::uint16_t>(start + 2 * h);
            EXPECT_EQ(m->read_port(0x00FF), 0xFF) << "idle half, h = " << h;
        }
        m->timing.vc = 63;
        m->timing.hc = start;
        EXPECT_EQ(m->read_port(0x00FF), 0xFF) << "above the screen";
    }
}

TEST(NextPortRead, IoTrapEffects) {
    struct Row {
        std::uint16_t port;
        std::uint8_t nr06;
        std::uint8_t cause;
        std::uint8_t nmi;
    } rows[] = {
        {0x2FFD, 0x00, 0, 0},
        {0x2FFD, 0x08, 1, machines::spectrum_next::nmi_source::multiface},
        {0x3FFD, 0x08, 2, machines::spectrum_next::nmi_source::multiface},
    };
    for (const Row& row : rows) {
        auto m = booted_next();
        m->write_nextreg(0xD8, 1);
        m->write_nextreg(0x06, row.nr06);
        // The value read is 0xFF with or without a trap, so the trap shows only in the cause, the
        // pending NMI and register 0xDA.
        EXPECT_EQ(m->read_port(row.port), 0xFF);
        EXPECT_EQ(m->iotrap_cause, row.cause) << std::hex << row.port;
        EXPECT_EQ(m->nmi_pending, row.nmi) << std::hex << row.port;
        EXPECT_EQ(m->nextreg_read_value(0xDA), row.cause);
    }
}

TEST(NextPortRead, DecodeIsPureTheEffectIsApart) {
    auto m = booted_next();
    m->write_port(0x00FE, 0x02);
    // The low byte of the result names an effect, with 0xFF for none. An effect moves the value up
    // to bits 23-16; without one it sits in bits 15-8.
    const std::uint32_t decoded = m->decode_port_read(0x003F);
    EXPECT_EQ(decoded, (0x02u << 16) | 4u) << "value in bits 23-16 with effect 4";
    // Decoding found effect 4 but did not carry it out. The read_port call further down does, and
    // only then does mf_enable change.
    EXPECT_FALSE(m->multiface.mf_enable);
    EXPECT_EQ(m->decode_port_read(0x00EB), (0xFFu << 16) | 3u);
    EXPECT_EQ(m->decode_port_read(0x143B), (0x00u << 8) | 0xFFu) << "empty FIFO: no effect";
    EXPECT_EQ(m->decode_port_read(0x00FE) & 0xFF, 0xFFu);
    EXPECT_EQ(m->read_port(0x003F), 0x02);
    EXPECT_TRUE(m->multiface.mf_enable);
    EXPECT_TRUE(m->multiface.port_io_dly);
    // Puts the multiface in an active NMI and clears the delay flag that the 0x3F read left set.
    // Reading 0xBF must then drop both mf_enable and nmi_active.
    m->multiface.nmi_active = true;
    m->multiface.port_io_dly = false;
    EXPECT_EQ(m->read_port(0x00BF), 0xFF);
    EXPECT_FALSE(m->multiface.mf_enable);
    EXPECT_FALSE(m->multiface.nmi_active);
}

TEST(NextPortRead, ReadEventsNeedAWatch) {
    auto m = booted_next();
    // The event bit alone is not enough: a default IoWatch matches no port.
    m->set_event_hooks(event_bit::io_read, std::nullopt, {});
    m->read_port(0x243B);
    EXPECT_TRUE(m->take_events().empty()) << "IoWatch not set";
    machines::IoWatch list;
    list.mode = machines::IoWatch::Mode::List;
    list.ports = {0x243B};
    m->set_event_hooks(event_bit::io_read, std::nullopt, list);
    // This port is not in the list, so its read leaves no event and the single one recorded
    // belongs to 0x243B.
    m->read_port(0x253B);
    m->read_port(0x243B);
    const auto events = m->take_events();
    ASSERT_EQ(events.size(), 1u);
    // 0x24 is the register number selected while nothing has yet been written to 0x243B.
    EXPECT_EQ(std::get<machines::PortReadEvent>(events[0]), (machines::PortReadEvent{0x24, 0x243B, 0}));
}

struct WriteRow {
    const char* name;
    Prepare setup;
    std::uint16_t port;
    std::uint8_t value;
    // Runs after the write and sees the machine as const; it makes its own expectations, so a row
    // can test several fields.
    std::function<void(const SpectrumNext&)> check;
};

TEST(NextPortWrite, Effects) {
    // Builds a check for one page number. A bank's first page is twice its number, so bank 3 gives
    // page 6, and 0xDFFD bit 0 adds 8 banks, giving page 16.
    const auto slot6 = [](std::uint8_t page) {
        return [page](const SpectrumNext& m) { EXPECT_EQ(m.memory.mmu.slots[6], page); };
    };
    // Bit 5 locks paging while leaving bank 0 selected, so a refused write shows as slot 6 still
    // at page 0.
    const Prepare locked = [](SpectrumNext& m) { m.write_port(0x7FFD, 0x20); };
    const WriteRow rows[] = {
        {"trap 0x3FFD", regs({{0xD8, 1}, {0x06, 0x08}}), 0x3FFD, 0x42,
         [](const SpectrumNext& m) {
             // Besides raising the NMI, a trapped write keeps its byte in 0xD9, where the handler
             // can fetch it.
             EXPECT_EQ(m.iotrap_cause, 3);
             EXPECT_EQ(m.nextregs[0xD9], 0x42);
             EXPECT_EQ(m.nmi_pending, machines::spectrum_next::nmi_source::multiface);
         }},
        {"0x3FFD without 0x06 bit 3 reaches the +3 port", regs({{0xD8, 1}, {0x06, 0x00}}), 0x3FFD, 0x42,
         [](const SpectrumNext& m) { EXPECT_EQ(m.iotrap_cause, 0); }},
        {"0x7FFD under timing 3", nullptr, 0x7FFD, 0x03, slot6(6)},
        {"0x7FFD under timing 2", timing(2), 0x7FFD, 0x03, slot6(6)},
        {"0x7FFD under timing 3 needs A14", nullptr, 0x3FFD, 0x03, slot6(0)},
        {"0x7FFD under timing 1 (NextZXOS's 48K mode)", timing(1), 0x7FFD, 0x03, slot6(6)},
        {"0x7FFD under timing 1 without A14", timing(1), 0x3FFD, 0x03, slot6(6)},
        {"0x7FFD under timing 4", timing(4), 0x7FFD, 0x03, slot6(6)},
        {"0x7FFD on the 48K machine type", both(timing(1), [](SpectrumNext& m) { m.nextregs.nr_03_machine_type = 1; }),
         0x7FFD, 0x03, slot6(0)},
        {"0x7FFD disabled", regs({{0x82, 0xFD}}), 0x7FFD, 0x03, slot6(0)},
        {"0x7FFD locked", locked, 0x7FFD, 0x03, slot6(0)},
        {"0xDFFD locked", locked, 0xDFFD, 0x01, slot6(0)},
        {"0x1FFD locked", locked, 0x1FFD, 0x01, [](const SpectrumNext& m) { EXPECT_FALSE(m.paging.port_1ffd_special); }},
        {"0xEFF7 pages while locked", locked, 0xEFF7, 0x08,
         [](const SpectrumNext& m) { EXPECT_EQ(m.memory.mmu.slots[0], 0x00); }},
        {"0xDFFD bank high", nullptr, 0xDFFD, 0x01, slot6(16)},
        {"0xDFFD without 0x82 bit 2 selects an AY register", regs({{0x82, 0xFB}, {0x84, 0x00}}), 0xDFFD, 0x0B,
         [](const SpectrumNext& m) {
             // With its paging enable off, 0xDFFD falls through to the AY select decode, and the
             // high bank bits must stay untouched.
             EXPECT_EQ(m.ay[0].selected, 0x0B);
             EXPECT_EQ(m.paging.port_dffd_bank_hi, 0);
         }},
        {"0x1FFD special paging", nullptr, 0x1FFD, 0x07,
         [](const SpectrumNext& m) {
             // 0x07 is the special bit plus configuration 3, which starts with bank 4 (page 8) and
             // then bank 7 (pages 14 and 15). Register 0x53 has to follow slot 3 even though a
             // port did the paging.
             EXPECT_EQ(m.memory.mmu.slots[0], 8);
             EXPECT_EQ(m.memory.mmu.slots[2], 14);
             EXPECT_EQ(m.nextregs[0x53], 15);
         }},
        {"0x1FFD ROM bit", nullptr, 0x1FFD, 0x04, [](const SpectrumNext& m) { EXPECT_EQ(m.memory.rom_bank, 2); }},
        {"0x57 at byte 3 without bit 6 ends a 4-byte sprite", [](SpectrumNext& m) {
             // Selects sprite 2, then three writes move the index to byte 3. Bit 6 of that byte
             // tells whether a fifth byte follows; here it is clear, so the index jumps to sprite
             // 3, at 3 * 8 = 24.
             m.write_port(0x303B, 0x02);
             for (int i = 0; i < 3; ++i) m.write_port(0x0057, 0);
         }, 0x0057, 0x00, [](const SpectrumNext& m) { EXPECT_EQ(m.sprites.attr_index, 3 * 8); }},
        {"0x57 at byte 3 with bit 6 goes to byte 4", [](SpectrumNext& m) {
             // The same start, but bit 6 is set in the fourth byte, so the index goes on to 2 * 8
             // + 4 = 20.
             m.write_port(0x303B, 0x02);
             for (int i = 0; i < 3; ++i) m.write_port(0x0057, 0);
         }, 0x0057, 0x40, [](const SpectrumNext& m) { EXPECT_EQ(m.sprites.attr_index, 2 * 8 + 4); }},
        {"0x57 at byte 4 always ends", [](SpectrumNext& m) {
             // The last sprite. Four bytes with bit 6 set bring the index to byte 4, and the fifth
             // write then wraps it to sprite 0.
             m.write_port(0x303B, 0x7F);
             for (int i = 0; i < 4; ++i) m.write_port(0x0057, 0x40);
         }, 0x0057, 0x40, [](const SpectrumNext& m) {
             EXPECT_EQ(m.sprites.attr_index, 0);
             EXPECT_EQ(m.sprites.attributes[0x7F * 8 + 4], 0x40);
         }},
        {"0xE7 = 0x7F deselects both cards", [](SpectrumNext& m) { m.write_port(0x00E7, 0xFE); }, 0x00E7, 0x7F,
         [](const SpectrumNext& m) { EXPECT_EQ(m.spi.cs, 3); }},
        {"0xE7 = 0xFE selects card 0", nullptr, 0x00E7, 0xFE, [](const SpectrumNext& m) { EXPECT_EQ(m.spi.cs, 2); }},
        {"0xE7 swapped by 0x0A bit 5", [](SpectrumNext& m) { m.nextregs[0x0A] = 0x20; }, 0x00E7, 0xFE,
         [](const SpectrumNext& m) { EXPECT_EQ(m.spi.cs, 1); }},
        {"0x1F: multiface mode 2 and the SoundDrive DAC", both(regs({{0x08, 0x18}}), [](SpectrumNext& m) {
             m.write_nextreg(0x03, 0x07);  // config mode unlocks 0x0A bits 7-5
             m.write_nextreg(0x0A, 0x80);
         }), 0x001F, 0x90,
         [](const SpectrumNext& m) {
             // One write reaches two devices that share the port: the multiface hides itself and
             // the DAC takes the value.
             EXPECT_TRUE(m.multiface.invisible);
             EXPECT_EQ(m.dac.channels()[0], 0x90);
         }},
        {"0xFB with 0x84 bits 5 and 2 writes D only", regs({{0x08, 0x18}, {0x84, 0x24}}), 0x00FB, 0x11,
         [](const SpectrumNext& m) { EXPECT_EQ(m.dac.channels(), (spectrum::Dac::Channels{0x80, 0x80, 0x80, 0x11})); }},
        {"0xFB with 0x84 bit 5 alone writes A and D", regs({{0x08, 0x18}, {0x84, 0x20}}), 0x00FB, 0x11,
         [](const SpectrumNext& m) { EXPECT_EQ(m.dac.channels(), (spectrum::Dac::Channels{0x11, 0x80, 0x80, 0x11})); }},
        {"DAC port with the DAC off", regs({{0x08, 0x10}}), 0x00B3, 0x11,
         [](const SpectrumNext& m) { EXPECT_EQ(m.dac.channels(), spectrum::Dac::kSilent); }},
        {"0xFFFD 0xFF without TurboSound is ignored", nullptr, 0xFFFD, 0xFF,
         [](const SpectrumNext& m) { EXPECT_EQ(m.ay[0].selected, 0); }},
        {"0xFFFD 0x9E selects chip 1, stereo off", regs({{0x08, 0x12}}), 0xFFFD, 0x9E,
         [](const SpectrumNext& m) {
             // 0x9E is 1001 1110 in binary: the low bits 10 pick chip 1, and bits 6-5, both clear,
             // are its two stereo sides.
             EXPECT_EQ(m.ay_select, 1);
             EXPECT_EQ(m.ay_stereo[1], (std::array<bool, 2>{false, false}));
         }},
        {"0xFFFD 0x1E selects register 14", nullptr, 0xFFFD, 0x1E, [](const SpectrumNext& m) { EXPECT_EQ(m.ay[0].selected, 14); }},
        {"0xBF3B mode 1 keeps the index", [](SpectrumNext& m) { m.write_port(0xBF3B, 0x05); }, 0xBF3B, 0x40,
         [](const SpectrumNext& m) {
             // Bits 7-6 of 0x40 are the mode. Its low bits are 0, yet the index stays at the 5
             // written before, because only mode 0 loads it.
             EXPECT_EQ(m.port_bf3b_ulap_mode, 1);
             EXPECT_EQ(m.port_bf3b_ulap_index, 5);
         }},
        {"0xFF3B palette entry", nullptr, 0xFF3B, 0xFF,
         [](const SpectrumNext& m) { EXPECT_EQ(m.palettes.entries[0xC0], 0x1FF); }},
        {"0x1C3B with the CTC on changes nothing", regs({{0x85, 0x08}}), 0x1C3B, 0x00,
         [](const SpectrumNext& m) { EXPECT_EQ(m.border, 0); }},
        {"0x123B paging offset", nullptr, 0x123B, 0x13, [](const SpectrumNext& m) {
             // Bit 4 of 0x13 makes the low bits an offset, so the 3 is stored there and does not
             // switch on write mapping through bit 0.
             EXPECT_EQ(m.layer2.paging_offset, 3);
             EXPECT_FALSE(m.layer2.map_wr_en);
         }},
        {"0xFF Timex port", nullptr, 0x00FF, 0x46, [](const SpectrumNext& m) {
             // 0x46 has bit 6 set, which disables the ULA interrupt, and register 0x22 reports
             // that in bit 2.
             EXPECT_EQ(m.ula.port_ff, 0x46);
             EXPECT_EQ(m.nextreg_read_value(0x22) & 0x04, 0x04);
         }},
        {"0xFF disabled by 0x82 bit 0", regs({{0x82, 0xFE}}), 0x00FF, 0x46, [](const SpectrumNext& m) {
             EXPECT_EQ(m.ula.port_ff, 0x00);
             EXPECT_EQ(m.nextreg_read_value(0x22) & 0x04, 0x00) << "the ULA interrupt stays on";
         }},
        {"UART prescaler high bits", nullptr, 0x143B, 0x81,
         [](const SpectrumNext& m) { EXPECT_EQ(m.uarts.channels[0].prescalar_lsb, (1 << 7) | 0x73); }},
    };
    for (const WriteRow& row : rows) {
        // The checks do not mention their row, so the trace supplies the name on a failure.
        SCOPED_TRACE(row.name);
        auto m = booted_next();
        if (row.setup) row.setup(*m);
        m->write_port(row.port, row.value);
        row.check(*m);
    }
}

TEST(NextPortWrite, BorderLogGrowsOnlyOnAChange) {
    auto m = booted_next();
    m->frame_ts = 1000;
    // 0x18 has colour 0 with bits 3 and 4 set. MIC and EAR change, but the log still holds just
    // its opening entry.
    m->write_port(0x00FE, 0x18);
    EXPECT_EQ(m->border_changes.size(), 1u) << "colour 0 again";
    EXPECT_TRUE(m->ula.mic);
    EXPECT_TRUE(m->ula.ear_out);
    m->frame_ts = 2000;
    // Only the low address byte matters, so 0x12FE sets the border too. The second write of 3 is
    // no change and adds no entry.
    m->write_port(0x12FE, 0x03);
    m->write_port(0x00FE, 0x03);
    ASSERT_EQ(m->border_changes.size(), 2u);
    EXPECT_EQ(m->border_changes[1], (std::pair<std::uint32_t, std::uint8_t>{2000, 3}));
    EXPECT_FALSE(m->ula.mic);
}

TEST(NextPortWrite, BreakpointOnlyForTheCpu) {
    auto m = booted_next();
    m->breakpoints.set_active(true);
    const std::uint16_t id = m->breakpoints.add({debugger::BreakKind::PortWrite, 0, 0x00FE});
    // A direct write_port call does not consult breakpoints; cpu_write_port does. Even on a hit
    // the write is completed, and the hit waits in pending_hit.
    m->write_port(0x00FE, 1);
    EXPECT_FALSE(m->pending_hit.has_value());
    EXPECT_EQ(m->border, 1) << "the write goes on";
    m->cpu_write_port(0x00FE, 2);
    ASSERT_TRUE(m->pending_hit.has_value());
    EXPECT_EQ(m->pending_hit->id, id);
    EXPECT_EQ(m->border, 2);
}

TEST(NextPortWrite, NextregDataPortRecordsPortThenRegister) {
    auto m = booted_next();
    machines::IoWatch every;
    every.mode = machines::IoWatch::Mode::Every;
    m->set_event_hooks(event_bit::nextreg | event_bit::io_write, std::nullopt, every);
    m->write_port(0x243B, 0x40);
    m->write_port(0x253B, 0x12);
    const auto events = m->take_events();
    // Selecting through 0x243B is one port event. The data write adds a port event and then the
    // register event it causes, in that order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<machines::PortWriteEvent>(events[1]), (machines::PortWriteEvent{0x12, 0x253B, 0}));
    EXPECT_EQ(std::get<machines::NextregWriteEvent>(events[2]), (machines::NextregWriteEvent{0x40, 0x12, 0}));

    // Replaces the earlier hooks, watch included, so the io_write bit is on but no port is
    // matched.
    m->set_event_hooks(event_bit::io_write, std::nullopt, {});
    m->write_port(0x00FE, 1);
    EXPECT_TRUE(m->take_events().empty()) << "IoWatch not set";
}

}  // namespace
}  // namespace spectrum_next_test
