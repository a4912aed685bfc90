/*
 * Checks what a debugger sees of a Next machine: reads without side effects, registers and flags,
 * the raster line, port latches, packed state words, page bounds and break conditions. Each test
 * builds its own machine with blank_machine, plants state in the SpectrumNext core behind next(),
 * and reads it back through the wrapping SpectrumNextMachine or its DebugView. The packed words
 * and latches are compared as whole numbers, so a field that moves by one bit fails the check. The
 * last test runs a small program instead of planting values.
 */
#include <gtest/gtest.h>

#include <limits>

#include "machines/spectrum_next/machine_interface.hpp"
#include "next_fixture.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::SpectrumNextMachine;
using machines::spectrum_next::TimingVariant;
using debugger::RegisterId;

std::unique_ptr<SpectrumNextMachine> blank_machine() {
    return std::make_unique<SpectrumNextMachine>(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
}

// What a debugger read could disturb: the last-read latch, channel 0's
// receive FIFO, the SPI exchanges with the card and the DMA's read-back.
struct Disturbable {
    std::uint8_t last_read;
    std::uint64_t rx_stored;
    std::uint64_t rx_head;
    std::uint32_t spi_transfers;
    std::uint8_t card_output;
    next::Dma dma;

    // Copies the values out, so the snapshot doesn't follow the machine. sd0 is dereferenced here,
    // so a card image has to be attached first.
    explicit Disturbable(const SpectrumNext& n)
        : last_read(n.memory.last_read),
          rx_stored(n.uarts.channels[0].rx_stored),
          rx_head(n.uarts.channels[0].rx_head),
          spi_transfers(n.spi.transfers),
          card_output(n.spi.sd0->output_byte()),
          dma(n.dma) {}
    bool operator==(const Disturbable&) const = default;
};

TEST(NextDebugView, DebuggerReadsHaveNoSideEffects) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    // The two bytes are JR $, a jump to itself, so the program does nothing while the debugger
    // looks on.
    start_program(n, {0x18, 0xFE});
    ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(512 * 64, 0)));
    n.write_port(0x00E7, 0xFE);  // select the card
    next::Uart& uart = n.uarts.channels[0];
    uart.rx_fifo[0] = {0x41, 0};
    uart.rx_fifo[1] = {0x42, 0};
    // Head stays where it is, while tail and count both say two bytes, matching the two entries
    // planted above.
    uart.rx_tail = uart.rx_stored = 2;
    n.write_port(0x006B, 0xBB);  // read mask follows
    // Mask 0x7F asks for all seven read-back values, which gives the DMA a read position that a
    // real port read would move on.
    n.write_port(0x006B, 0x7F);
    poke(n, 0x8000, {0x5A});
    // Slots are 8 KiB, so slot 5 covers 0xA000 to 0xBFFF, the range that the mem[$A000] condition
    // reads.
    n.memory.mmu.slots[5] = 0xFF;  // an empty slot answers the latch
    // Planted last, after the port writes and the poke, so the setup can't overwrite it before the
    // snapshot.
    n.memory.last_read = 0x33;
    const Disturbable before(n);

    const debugger::DebugView& view = m->debug_view();
    const auto condition = debugger::Condition::parse("mem[$8000] == $5A && mem[$A000] == $33 && nr[7] == 0");
    ASSERT_TRUE(condition);
    EXPECT_EQ(view.peek(0x8000), 0x5A);
    EXPECT_EQ(view.peek(0xA000), 0x33);
    EXPECT_TRUE(m->eval_condition(*condition));
    (void)m->call_stack();
    // These ports reach the state held in Disturbable: a device read of 0x143B pops the FIFO, and
    // one of 0x000B switches the DMA's length mode. Both view calls must avoid that.
    for (const std::uint16_t port : {0x143B, 0x133B, 0x00EB, 0x006B, 0x000B}) {
        (void)view.port_peek(port);
        (void)view.port_read(port);
    }
    // The counter is wider than the register number because an 8-bit one would wrap at 255 and the
    // loop would not end.
    for (unsigned reg = 0; reg < 256; ++reg) (void)view.nextreg(static_cast<std::uint8_t>(reg));
    EXPECT_TRUE(Disturbable(n) == before);

    EXPECT_EQ(view.port_peek(0x143B), 0x41) << "the FIFO's head without popping it";
    (void)m->read_port(0x143B);
    EXPECT_EQ(view.port_peek(0x143B), 0x42) << "the machine interface's read pops it";
}

TEST(NextDebugView, RegistersAndFlags) {
    auto m = blank_machine();
    z80::Registers& r = m->next().cpu.registers;
    // F is 0x85, or 1000 0101 in binary: S (bit 7), PV (bit 2) and C (bit 0) are set and Z (bit 6)
    // is clear.
    r.af = 0x1285;
    r.bc = 0x3456;
    r.interrupt_mode = z80::InterruptMode::Mode2;
    const debugger::DebugView& view = *m;
    EXPECT_EQ(view.register_value(RegisterId::A), 0x12);
    EXPECT_EQ(view.register_value(RegisterId::C), 0x56);
    EXPECT_EQ(view.register_value(RegisterId::IM), 2);
    EXPECT_EQ(view.register_value(static_cast<RegisterId>(99)), 0x12) << "unknown ids answer A";
    EXPECT_TRUE(view.flag(debugger::FlagIndex::S));
    EXPECT_TRUE(view.flag(debugger::FlagIndex::PV));
    EXPECT_FALSE(view.flag(debugger::FlagIndex::Z));
    EXPECT_TRUE(view.flag(debugger::FlagIndex::C));
    EXPECT_EQ(view.interrupt_mode(), 2);
    EXPECT_TRUE(view.has_pc_history());
}

TEST(NextDebugView, RasterPositionStaysWithinTheImage) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    n.frame_ts = 0;
    EXPECT_EQ(m->raster_position(), 0);
    n.frame_ts = n.tstates_per_frame() - 1;
    EXPECT_LE(m->raster_position(), 256);
    // Forty whole lines in, the answer is 8, so the image starts 32 lines into the frame. The
    // lines above it answer 0, as the check at frame_ts 0 shows.
    n.frame_ts = 40 * n.timing.tstates_per_line();
    EXPECT_EQ(m->raster_position(), 8);
}

TEST(NextDebugView, PortLatches) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    n.paging = {5, 2, 1, 9, 1, 0, 1, 1, 1, true};
    n.ula.shadow_screen = true;
    n.port_bf3b_ulap_index = 0x21;
    n.port_bf3b_ulap_mode = 1;
    n.timing.variant = TimingVariant::Plus3;
    EXPECT_EQ(m->port_latch(0x3FFD), std::nullopt) << "0x3FFD is the +3's FDC port";
    // 0xBD is put together from several fields: 5 in bits 0 to 2, 8 for the shadow screen, 0x30
    // for the ROM and lock bits, and 2 in bits 6 and 7.
    EXPECT_EQ(m->port_latch(0x7FFD), 0xBD);
    EXPECT_EQ(m->port_latch(0xDFFD), 9);
    EXPECT_EQ(m->port_latch(0x1FFD), 7);
    EXPECT_EQ(m->port_latch(0xEFF7), 4);
    // Mode 1 goes to bit 6 and the index fills the bits below: 0x40 + 0x21 = 0x61.
    EXPECT_EQ(m->port_latch(0xBF3B), 0x61);
    EXPECT_EQ(m->port_latch(0x00FE), std::nullopt);
    n.timing.variant = TimingVariant::T128K;
    // With the 128K timing, 0x3FFD decodes as an alias of 0x7FFD, so the same paging state now
    // gives the value it refused under the +3.
    EXPECT_EQ(m->port_latch(0x3FFD), 0xBD);
}

TEST(NextDebugView, PackedStates) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    EXPECT_EQ(m->im2_open_source().source_index, -1);
    EXPECT_EQ(m->im2_open_source().state, -1);
    n.im2.device.peripherals[4].im2_int_req = true;
    n.im2.device.peripherals[7].state = next::Im2State::Ack;
    // The lowest index wins: source 4 merely requests, yet it comes before source 7, which is
    // already in Ack. Planting Isr on source 2 then takes over from both.
    EXPECT_EQ(m->im2_open_source().source_index, 4);
    EXPECT_EQ(m->im2_open_source().state, 0);
    n.im2.device.peripherals[2].state = next::Im2State::Isr;
    EXPECT_EQ(m->im2_open_source().source_index, 2);
    EXPECT_EQ(m->im2_open_source().state, 3);

    n.divmmc.conmem = true;
    EXPECT_EQ(m->divmmc_state(), 0x100u);
    n.divmmc.ram_bank = 13;
    n.divmmc.automap_hold_off = true;
    // The RAM bank, 13 or 0x0D, starts at bit 32 and the hold-off flag is bit 40, above the conmem
    // flag at bit 8.
    EXPECT_EQ(m->divmmc_state(), 0x010D'0000'0100u);

    n.copper.exec_addr = 0x123;
    n.copper.mode = 2;
    n.copper.write_addr = 0x456;
    // Four 16-bit fields: 0x123 shows in the top and bottom ones, 0x456 in the second and mode 2
    // in the third.
    EXPECT_EQ(m->copper_state(), 0x0123'0456'0002'0123u);

    n.paging.port_7ffd_rom_bit = 1;
    n.memory.rom_bank = 3;
    n.nextregs[0x8C] = 0x80;
    // ROM bank 3 starts at bit 24 and the configuration flag is bit 32, so the word needs more
    // than 32 bits.
    EXPECT_EQ(m->paging_state(), 0x1'0301'0100u) << "configuration mode is on at power-on";

    // Each size is the nominal memory less 256 KiB, for example 1024 KiB - 256 KiB = 768 KiB =
    // 786432 bytes.
    const std::pair<next::MemorySize, std::uint32_t> sizes[] = {
        {next::MemorySize::OneMb, 786432}, {next::MemorySize::TwoMb, 1835008}, {next::MemorySize::FourMb, 3932160}};
    for (const auto& [size, bytes] : sizes) {
        n.memory.config = size;
        EXPECT_EQ(m->ram_size(), bytes);
    }
}

// Pages and indices past the memory answer neutrally and read nothing outside it.
TEST(NextDebugView, BoundsOfPagesAndIndices) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    n.memory.ram.back() = 0x99;
    EXPECT_EQ(m->read_ram_page(479, 0x1FFF), 0x99);
    EXPECT_EQ(m->read_ram_page(480, 0), std::nullopt);
    EXPECT_EQ(m->read_ram_page(65535, 0xFFFF), std::nullopt);
    // Physical pages count 32 pages ahead of the RAM, so 511 is RAM page 479, and offset 0xFFFF is
    // cut to 0x1FFF.
    EXPECT_EQ(m->read_physical(511, 0xFFFF), 0x99) << "offsets count within the page";
    EXPECT_EQ(m->read_physical(512, 0), 0xFF);
    // The result keeps the requested size of 255 patterns, with zeros for those past slot 63.
    EXPECT_EQ(m->sprite_patterns(64, 255), machines::Bytes(255 * 256, 0));
    n.sprites.patterns.back() = 7;
    EXPECT_EQ(m->sprite_patterns(63, 255)[255], 7);

    // Fills pages 478 and 479. A screenshot from 479 has just 8 KiB of RAM left to show, so the
    // two pictures differ.
    std::fill(n.memory.ram.end() - 0x4000, n.memory.ram.end(), 0xFF);
    const auto last = m->bank_screenshot(478).value();
    const auto past = m->bank_screenshot(479).value();
    EXPECT_NE(last.pixels, past.pixels) << "page 478 shows the last 16 KiB";
    EXPECT_FALSE(m->bank_screenshot(480).has_value()) << "past the RAM there is no page";
    // Multiplied by the page size, this number would wrap round 64 bits and could land inside the
    // RAM again.
    EXPECT_FALSE(m->bank_screenshot(std::numeric_limits<std::uint64_t>::max()).has_value());
    EXPECT_FALSE(n.display_override.has_value());
    EXPECT_TRUE(m->set_mmu_slot(0, 0xE0)) << "ROM values are accepted";
    // Page 223 (0xDF) is the highest that loads, well below the 480 physical pages, while 0xE0 and
    // up count as ROM in a slot.
    EXPECT_TRUE(m->load_page(223, machines::Bytes(8192, 0)));
    EXPECT_FALSE(m->load_page(224, machines::Bytes(8192, 0)));
}

// The debugger's conditions read a running Next through its view.
TEST(NextDebugView, ConditionsOnARunningNext) {
    auto m = blank_machine();
    SpectrumNext& n = m->next();
    // LD A,2 / NEXTREG 0x07,A / LD A,0x77 / LD (0x9000),A / JR $: speed 2 and a marker byte.
    start_program(n, {0x3E, 0x02, 0xED, 0x92, 0x07, 0x3E, 0x77, 0x32, 0x00, 0x90, 0x18, 0xFE});
    const auto speed = debugger::Condition::parse("(nr[7] & 3) == 2").value();
    const auto marker = debugger::Condition::parse("mem[$9000] == $77").value();
    // start_program has only placed the code, so both conditions still read the values from before
    // it runs.
    EXPECT_FALSE(m->eval_condition(speed));
    EXPECT_FALSE(m->eval_condition(marker));
    m->run_frame();
    EXPECT_TRUE(m->eval_condition(speed));
    EXPECT_TRUE(m->eval_condition(marker));
    // At speed 2 a 12-cycle JR lasts 3 T-states, so 3000 of them take roughly 9000, enough to pass
    // the 32 lines above the image.
    for (int i = 0; i < 3000; ++i) m->step_instruction();
    const std::uint16_t line = m->debug_view().raster_position();
    EXPECT_EQ(line, n.timing.image_line(n.frame_ts));
    EXPECT_GT(line, 0);
}

}  // namespace
}  // namespace spectrum_next_test
