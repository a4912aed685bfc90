// zxnDMA transfers driven by assembled programs: lengths by port, the cycles
// charged, timed streams and their frame rebase, the time devices see, events,
// nesting through the DMA's own port, and the debugger's watches left quiet.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "machines/spectrum_next/next_fixture.hpp"
#include "next/loopback_endpoint.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

namespace event_bit = machines::spectrum_next::event_bit;
using machines::DmaTransferEvent;
using machines::HookEvent;
using machines::PortWriteEvent;

// Programs run from 0x8000 and enable_program puts the OUT at .org 0x80. The two constants must
// move together with that layout.
constexpr std::uint16_t kEnableAt = 0x8080;  // the OUT that enables the transfer
// OUT (C),A is two bytes long, so the closing loop starts right behind it.
constexpr std::uint16_t kDone = 0x8082;
// Cost of OUT (C),A without waits; the tests add the DMA's cycles on top, because the transfer is
// charged to the instruction that enables it.
constexpr std::uint32_t kOutCycles = 12;

std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// One transfer from port A to port B, as the bytes that program it and load
// its addresses (the ENABLE comes apart).
struct Transfer {
    std::uint16_t port_a = 0xA000;
    bool a_io = false;
    // Address modes: 1 counts up after each byte, 2 stays on one address, as a port needs.
    std::uint8_t a_mode = 1;
    std::uint16_t port_b = 0xC000;
    bool b_io = false;
    std::uint8_t b_mode = 1;
    // The length register's raw value. How many bytes move depends on the port used: through 0x0B
    // it is one more than this.
    std::uint16_t length = 1;
    // Zero means no pacing; otherwise a byte takes four T-states per unit.
    std::uint8_t prescaler = 0;
    std::uint8_t mode = 1;  // 0 byte, 1 continuous, 2 burst
    bool auto_restart = false;

    std::vector<std::uint8_t> bytes() const {
        // With the defaults this gives C3, 7D 00 A0 01 00, 14, 50 20 00, AD 00 C0, 82, CF: fifteen
        // bytes. The order matters, since a command's bits say which parameter bytes follow it: 7D
        // announces address and length, 50 a timing byte, and the 20 in that one the prescaler.
        // RESET comes first to drop earlier settings, and LOAD last so that it takes the finished
        // addresses.
        return {0xC3,  // RESET
                0x7D, lo(port_a), hi(port_a), lo(length), hi(length),
                static_cast<std::uint8_t>(0x04 | (a_io ? 0x08 : 0) | (a_mode << 4)),
                static_cast<std::uint8_t>(0x40 | (b_io ? 0x08 : 0) | (b_mode << 4)), 0x20, prescaler,
                static_cast<std::uint8_t>(0x8D | (mode << 5)), lo(port_b), hi(port_b),
                static_cast<std::uint8_t>(auto_restart ? 0xA2 : 0x82),
                0xCF};  // LOAD
    }
};

// `length` bytes from memory at `from` into the DMA's own port 0x6B.
Transfer into_dma_port(std::uint16_t from, std::uint16_t length) {
    Transfer t;
    t.port_a = from;
    t.port_b = 0x006B;
    t.b_io = true;
    // The destination stays put, so the bytes arrive at the port one after another like a stream
    // of OUTs.
    t.b_mode = 2;
    t.length = length;
    return t;
}

// A program that runs `prelude`, writes `bytes` to `port` with OTIR, and
// writes ENABLE by one OUT at kEnableAt; then it loops at kDone.
std::vector<std::uint8_t> enable_program(std::uint8_t port, const std::vector<std::uint8_t>& bytes,
                                         const std::string& prelude = "") {
    std::string table;
    // Joins the bytes as decimal numbers with commas between them, the form the .byte line takes.
    for (const std::uint8_t b : bytes) table += (table.empty() ? "" : ", ") + std::to_string(b);
    // The code is assembled at 0 but runs at 0x8000, hence the + 0x8000 on absolute addresses; the
    // relative jumps need none. BC holds the byte count in B and the port in C, for example 15 *
    // 256 + 0x6B = 3947. OTIR leaves C alone, so the final OUT goes to the same port. Since B is 8
    // bits wide, the table can have at most 255 bytes by this sum, and the prelude and setup code
    // must end before .org 0x80.
    return test_support::assemble_z80n(prelude + "\n"
                                       "        ld hl, bytes + 0x8000\n"
                                       "        ld bc, " + std::to_string(bytes.size() * 256 + port) + "\n"
                                       "        otir\n"
                                       "        ld a, 0x87\n"
                                       "        jp enable + 0x8000\n"
                                       "        .org 0x80\n"
                                       "enable: out (c), a\n"
                                       "done:   jr done\n"
                                       "bytes:  .byte " + table + "\n");
}

// Steps `program` up to its enabling OUT; returns the frame T-state at which that OUT starts.
std::uint32_t run_to_enable(SpectrumNext& m, const std::vector<std::uint8_t>& program) {
    start_program(m, program);
    // The step limit ends the loop if the program never gets there, and the check below then
    // reports it instead of hanging.
    for (int i = 0; i < 100000 && m.cpu.registers.pc != kEnableAt; ++i) m.step_instruction();
    EXPECT_EQ(m.cpu.registers.pc, kEnableAt);
    return m.carried_frame_ts;
}

std::vector<HookEvent> dma_events(const std::vector<HookEvent>& events) {
    std::vector<HookEvent> out;
    for (const HookEvent& e : events) {
        // Keeps the order of the events, which the nesting tests compare.
        if (std::holds_alternative<DmaTransferEvent>(e)) out.push_back(e);
    }
    return out;
}

TEST(NextDmaTransfer, LengthByPort) {
    struct Row {
        std::uint8_t port;
        std::uint16_t block_len;
        std::uint32_t moved;
    };
    // Through 0x6B the length counts bytes as written, with 0 moving one; through 0x0B one more
    // byte moves, so 0x0FFF gives 0x1000 and 0xFFFF the full 0x10000.
    const Row rows[] = {{0x6B, 0, 1}, {0x0B, 0, 1}, {0x6B, 0x1000, 0x1000}, {0x0B, 0x0FFF, 0x1000}, {0x0B, 0xFFFF, 0x10000}};
    for (const Row& row : rows) {
        auto m = blank_next();
        Transfer t;
        t.length = row.block_len;
        t.b_mode = 2;  // everything lands on 0xC000: the last byte moved tells the length
        // The cast matters for the 0x10000 row, where the source wraps round the address space and
        // its last byte is at 0x9FFF.
        const std::uint16_t last = static_cast<std::uint16_t>(t.port_a + row.moved - 1);
        const auto program = enable_program(row.port, t.bytes());
        run_to_enable(*m, program);
        // Planted after the program has set the DMA up but before the OUT runs, so the marker is
        // there when the block reads it.
        poke(*m, last, {0x5A});
        // The whole block finishes inside one step: for 0x1000 bytes that is 12 + 4096 * 8 = 32780
        // cycles.
        EXPECT_EQ(m->step_instruction(), kOutCycles + row.moved * 8) << row.moved;
        EXPECT_EQ(m->cpu.registers.pc, kDone);
        EXPECT_EQ(m->read_mapped_byte(0xC000), 0x5A) << row.moved;
        ASSERT_EQ(m->dma_log.size(), 1u);
        EXPECT_EQ(m->dma_log[0].length, row.moved);
        EXPECT_EQ(m->dma.counter, row.block_len) << "counter reads the length register after a block";
        // Bit 0 tells a finished block: 0x1B here, against the 0x1A read while a stream is still
        // running.
        EXPECT_EQ(m->dma.status(), 0x1B);
        EXPECT_FALSE(m->dma.loaded) << "without auto-restart the next ENABLE reloads";
        EXPECT_FALSE(m->dma_stream.active);
    }
}

TEST(NextDmaTransfer, AtOnceCostsBySpeedAndPrescaler) {
    struct Row {
        const char* name;
        std::uint8_t speed;
        std::uint16_t length;
        std::uint8_t prescaler;
        std::uint32_t cycles;
    };
    const Row rows[] = {
        {"3.5 MHz, 8 cycles a byte", 0, 0x1000, 0, kOutCycles + 0x1000 * 8},
        // 4 + 4 + the read-wait; the DMA's memory writes take back the OUT's own waits
        {"28 MHz with the read-wait, 9 a byte", 3, 0x1000, 0, kOutCycles + 0x1000 * 9},
        {"continuous mode with a prescaler moves at once", 0, 16, 0x37, kOutCycles + 16 * 220},
    };
    for (const Row& row : rows) {
        auto m = blank_next();
        // Set before the program starts, so the speed holds for the setup and the transfer alike.
        m->nextregs[0x07] = row.speed;
        Transfer t;
        t.length = row.length;
        t.prescaler = row.prescaler;
        run_to_enable(*m, enable_program(0x6B, t.bytes()));
        poke(*m, 0xA000, {1, 2, 3});
        EXPECT_EQ(m->step_instruction(), row.cycles) << row.name;
        EXPECT_FALSE(m->dma_stream.active) << row.name;
        EXPECT_EQ(m->read_mapped_byte(0xC002), 3) << row.name;
    }
}

TEST(NextDmaTransfer, PrescalerInByteModeTimesEachByte) {
    auto m = blank_next();
    Transfer t;
    t.length = 5;
    t.prescaler = 0x37;
    // Byte mode with a prescaler leaves the CPU running between bytes. The transfer becomes a
    // stream that later instructions carry on, unlike the continuous mode in the test above.
    t.mode = 0;
    const std::uint32_t t0 = run_to_enable(*m, enable_program(0x6B, t.bytes()));
    poke(*m, 0xA000, {10, 11, 12, 13, 14});
    m->step_instruction();
    ASSERT_TRUE(m->dma_stream.active);
    // The period is the distance between bytes and rw_cost the cycles that moving one takes from
    // the CPU.
    EXPECT_EQ(m->dma_stream.period, 220u);
    EXPECT_EQ(m->dma_stream.rw_cost, 8u);
    while (m->dma_stream.active) {
        const std::uint32_t moved = 5 - m->dma_stream.remaining;
        // The first byte moves at once at t0 and the others 220 T-states apart: 439 after t0 gives
        // 1 + 439 / 220 = 2, and 440 gives 3.
        ASSERT_EQ(moved, 1 + (m->carried_frame_ts - t0) / 220) << "at " << m->carried_frame_ts;
        ASSERT_EQ(m->read_mapped_byte(static_cast<std::uint16_t>(0xC000 + moved - 1)), 10 + moved - 1);
        // The byte after the newest is still blank, so nothing moved early.
        ASSERT_EQ(m->read_mapped_byte(static_cast<std::uint16_t>(0xC000 + moved)), 0);
        if (moved == 2) {  // a read-back during the stream shows its live counter
            m->write_port(0x6B, 0xBB);
            // Mask 0x02 selects the counter's low byte alone, so a single read answers it. Two
            // bytes have moved by then, and the source has gone on to 0xA002.
            m->write_port(0x6B, 0x02);
            EXPECT_EQ(m->read_port(0x6B), 2);
            EXPECT_EQ(m->dma.counter, 2);
            EXPECT_EQ(m->dma.src, 0xA002);
        }
        m->step_instruction();
    }
    EXPECT_EQ(m->read_mapped_byte(0xC004), 14);
    EXPECT_EQ(m->dma.status(), 0x1B);
    // Once the block ends, the counter shows the length register again instead of the live count.
    EXPECT_EQ(m->dma.counter, 5);
    EXPECT_FALSE(m->dma.loaded);
}

TEST(NextDmaTransfer, AutoRestartRunsOnWithoutStatus) {
    struct Row {
        std::uint8_t speed;
        std::uint32_t period;
        std::uint32_t rw_cost;
    };
    // The period is in T-states and rw_cost in CPU cycles. At 28 MHz a T-state holds eight cycles,
    // so the 9 cycles of a byte come to 9 / 8 = 1, rounded down.
    for (const Row& row : {Row{0, 8, 8}, Row{3, 1, 9}}) {
        auto m = blank_next();
        m->nextregs[0x07] = row.speed;
        Transfer t;
        t.length = 4;
        t.auto_restart = true;
        run_to_enable(*m, enable_program(0x6B, t.bytes()));
        // The fifth byte lies just past the block. It must never arrive at 0xC004, however often
        // the block repeats.
        poke(*m, 0xA000, {1, 2, 3, 4, 5});
        // Far more steps than one pass of four bytes needs, so the block has restarted many times
        // by the end.
        for (int i = 0; i < 400; ++i) m->step_instruction();
        ASSERT_TRUE(m->dma_stream.active);
        EXPECT_EQ(m->dma_stream.period, row.period);
        EXPECT_EQ(m->dma_stream.rw_cost, row.rw_cost);
        EXPECT_EQ(m->dma.status(), 0x1A) << "block boundaries change no status";
        for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(m->read_mapped_byte(0xC000 + i), i + 1);
        EXPECT_EQ(m->read_mapped_byte(0xC004), 0) << "each block restarts at the start addresses";
        // Restarts add no log entry; the log counts starts by ENABLE.
        ASSERT_EQ(m->dma_log.size(), 1u);
    }
}

TEST(NextDmaTransfer, StreamCarriesIntoTheNextFrame) {
    auto m = blank_next();
    Transfer t;
    t.length = 200;
    // 255 * 4 = 1020 T-states a byte, so 200 bytes take about 204000, more than a frame, and the
    // stream is bound to cross its end.
    t.prescaler = 0xFF;
    t.mode = 0;
    const std::uint32_t t0 = run_to_enable(*m, enable_program(0x6B, t.bytes()));
    m->step_instruction();
    ASSERT_EQ(m->dma_stream.period, 1020u);
    std::uint32_t final_t = 0;  // the frame T-state at which the frame ended
    while (m->timing.frame == 0) {
        const std::uint32_t before = m->carried_frame_ts;
        // Taken from the time before the step plus its cycles, because the step that ends the
        // frame also restarts the frame clock.
        final_t = before + m->step_instruction();  // 3.5 MHz: cycles are T-states
    }
    const std::uint32_t moved = 200 - m->dma_stream.remaining;
    // Also keeps the unsigned subtraction below from wrapping.
    ASSERT_GT(t0 + moved * 1020, final_t) << "the next byte is due after the frame's end";
    // Counted from t0, byte number `moved` falls due at t0 + moved * 1020. Less the old frame's
    // end, that is its time in the new frame, so the spacing stays at 1020 across the boundary.
    const std::uint32_t due = t0 + moved * 1020 - final_t;
    EXPECT_EQ(m->dma_stream.next_due, due);
    // Until the due time no byte moves, and the first step that reaches it moves exactly one.
    while (m->carried_frame_ts < due) {
        EXPECT_EQ(200 - m->dma_stream.remaining, moved);
        m->step_instruction();
    }
    EXPECT_EQ(200 - m->dma_stream.remaining, moved + 1);
}

TEST(NextDmaTransfer, DisableStopsTheStreamWithoutStatus) {
    auto m = blank_next();
    Transfer t;
    t.length = 10;
    t.prescaler = 0x10;
    // Burst mode with a prescaler streams as byte mode does, here at 16 * 4 = 64 T-states a byte.
    t.mode = 2;
    run_to_enable(*m, enable_program(0x6B, t.bytes()));
    // These steps take some 400 T-states, short of the 576 at which the tenth byte falls due, so
    // the stream is still active.
    for (int i = 0; i < 30; ++i) m->step_instruction();
    ASSERT_TRUE(m->dma_stream.active);
    const std::uint32_t remaining = m->dma_stream.remaining;
    // The DISABLE goes through the other DMA port than the one that started the stream, and it
    // still stops it.
    m->write_port(0x0B, 0x83);
    EXPECT_FALSE(m->dma_stream.active);
    EXPECT_EQ(m->dma.status(), 0x1A);
    // A block cut short doesn't leave the count of bytes moved in the counter.
    EXPECT_EQ(m->dma.counter, 0);
    for (int i = 0; i < 30; ++i) m->step_instruction();
    EXPECT_EQ(m->dma_stream.remaining, remaining);
}

TEST(NextDmaTransfer, ResetEndsTheStream) {
    auto m = blank_next();
    Transfer t;
    t.length = 10;
    t.auto_restart = true;
    run_to_enable(*m, enable_program(0x6B, t.bytes()));
    m->step_instruction();
    ASSERT_TRUE(m->dma_stream.active);
    m->reset_dma();
    EXPECT_FALSE(m->dma_stream.active);
    EXPECT_EQ(m->dma, next::Dma{});
    // The source was blank until now, so bytes moved before the reset were zeros. Any 0x55 at the
    // destination would have to come from a byte moved after it.
    poke(*m, 0xA000, std::vector<std::uint8_t>(10, 0x55));
    for (int i = 0; i < 50; ++i) m->step_instruction();
    for (std::uint16_t a = 0xC000; a < 0xC00A; ++a) EXPECT_EQ(m->read_mapped_byte(a), 0) << "nothing moves after the reset";
}

TEST(NextDmaTransfer, PortsSeeEachBytesTime) {
    auto m = blank_next();
    Transfer t;
    t.port_b = 0x00FE;
    t.b_io = true;
    t.b_mode = 2;
    t.length = 8;
    t.prescaler = 0x37;  // continuous: at once, each byte 220 T-states on
    const std::uint32_t t0 = run_to_enable(*m, enable_program(0x6B, t.bytes()));
    poke(*m, 0xA000, {1, 2, 3, 4, 5, 6, 7, 0});
    m->step_instruction();
    // Nine entries: one that was there before the transfer and eight from its bytes, hence the 1 +
    // i below.
    ASSERT_EQ(m->border_changes.size(), 9u);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(m->border_changes[1 + i].first, t0 + i * 220);
        // The eighth byte is 0, matching (7 + 1) & 7.
        EXPECT_EQ(m->border_changes[1 + i].second, (i + 1) & 7);
    }
    // The clock was moved forward for each byte's write and is put back, as the block's cycles are
    // charged separately.
    EXPECT_EQ(m->frame_ts, t0) << "the instruction's time comes back";
}

TEST(NextDmaTransfer, SpritePortBlockRecordsEachWriteBetweenStartAndEnd) {
    auto m = blank_next();
    machines::IoWatch watch;
    watch.mode = machines::IoWatch::Mode::List;
    watch.ports = {0x005B};
    // Both kinds of event go into one list, so their order shows that the port writes fall between
    // the transfer's two events.
    m->set_event_hooks(event_bit::io_write | event_bit::dma, std::nullopt, watch);
    Transfer t;
    t.port_b = 0x005B;
    t.b_io = true;
    t.b_mode = 2;
    t.length = 100;
    t.prescaler = 0x37;
    const std::uint32_t t0 = run_to_enable(*m, enable_program(0x6B, t.bytes()));
    m->step_instruction();
    const auto events = m->take_events();
    // One start, 100 port writes and one end.
    ASSERT_EQ(events.size(), 102u);
    const auto& start = std::get<DmaTransferEvent>(events.front());
    const auto& end = std::get<DmaTransferEvent>(events.back());
    EXPECT_EQ(start.start, 1);
    EXPECT_EQ(end.start, 0);
    EXPECT_EQ(start.src, 0xA000);
    // The end event carries the address after the last byte, while the start event has the first
    // one.
    EXPECT_EQ(end.src, 0xA000 + 100);
    EXPECT_EQ(end.dest, 0x005B);
    EXPECT_EQ(end.count, 100u);
    EXPECT_EQ(end.dest_io, 1);
    EXPECT_EQ(end.prescaler, 0x37);
    // The pc reported lies inside the two-byte OUT, not at the instruction that follows.
    EXPECT_EQ(end.pc, kEnableAt + 1);
    for (std::size_t i = 0; i < 100; ++i) {
        const auto& write = std::get<PortWriteEvent>(events[1 + i]);
        EXPECT_EQ(write.port, 0x005B);
        EXPECT_EQ(write.line, m->timing.image_line(static_cast<std::uint32_t>(t0 + i * 220))) << i;
    }
    // The last byte has index 99, so its write is at t0 + 99 * 220 = t0 + 21780.
    EXPECT_EQ(m->rendered_lines, m->timing.image_line(t0 + 99 * 220)) << "the picture caught up byte by byte";
    EXPECT_GT(m->rendered_lines, m->timing.image_line(t0));
    EXPECT_EQ(m->sprites.pattern_index, 100);
}

TEST(NextDmaTransfer, AtOnceScreenCopyWritesAtTheStartTime) {
    auto m = blank_next();
    Transfer t;
    t.port_b = 0x4000;
    t.length = 0x1800;
    // DJNZ from B = 0 loops 256 times, and six rounds take about 20000 T-states. That brings the
    // beam down into the picture before the copy, which the two asserts on the line confirm.
    const std::string delay = "ld d, 6\nld b, 0\npause: djnz pause\ndec d\njr nz, pause";
    const std::uint32_t t0 = run_to_enable(*m, enable_program(0x6B, t.bytes(), delay));
    const std::uint16_t line = m->timing.image_line(t0);
    ASSERT_GT(line, 0);
    ASSERT_LT(line, 192);
    poke(*m, 0xA000, {0xAA});
    m->step_instruction();
    EXPECT_EQ(m->read_mapped_byte(0x4000), 0xAA);
    // Without a prescaler the bytes share the start time, although the block is charged 0x1800 * 8
    // = 49152 cycles. Had the clock moved with them, more lines would have been rendered by now.
    EXPECT_EQ(m->rendered_lines, line) << "every write happened at the block's start";
}

TEST(NextDmaTransfer, DebuggerWatchesStayQuietAndPortReadsTakeEffect) {
    auto m = blank_next();
    m->breakpoints.set_active(true);
    // A read, a write and both port directions are watched on addresses the two transfers use, so
    // a DMA access treated like the CPU's would leave a pending hit.
    m->breakpoints.add({debugger::BreakKind::MemoryRead, 0, 0xA000});
    m->breakpoints.add({debugger::BreakKind::MemoryWrite, 0, 0xC000});
    m->breakpoints.add({debugger::BreakKind::PortWrite, 0, 0x00FE});
    m->breakpoints.add({debugger::BreakKind::PortRead, 0, 0x006B});

    Transfer to_port;
    to_port.port_b = 0x00FE;
    to_port.b_io = true;
    to_port.b_mode = 2;
    run_to_enable(*m, enable_program(0x6B, to_port.bytes()));
    poke(*m, 0xA000, {0x03});
    m->step_instruction();
    EXPECT_EQ(m->border, 3);

    Transfer from_own_port;  // the DMA reads its own read-back sequence
    // Source and read-back share one port, so each byte the block reads moves the read position
    // on. Three bytes fetch the status and both halves of the counter, which leaves read_idx at 3.
    from_own_port.port_a = 0x006B;
    from_own_port.a_io = true;
    from_own_port.a_mode = 2;
    from_own_port.length = 3;
    run_to_enable(*m, enable_program(0x6B, from_own_port.bytes()));
    m->step_instruction();
    EXPECT_EQ(m->read_mapped_byte(0xC000), 0x1A) << "status after RESET";
    EXPECT_EQ(m->read_mapped_byte(0xC001), 0x00) << "counter low";
    EXPECT_EQ(m->dma.read_idx, 3);
    // Checked once at the end, as a hit from either transfer would still be waiting here.
    EXPECT_FALSE(m->pending_hit.has_value());

    m->read_port(0x000B);
    EXPECT_FALSE(m->dma.zxn_mode) << "a read through 0x0B selects the Z80 DMA length";
}

// The DMA's port reads and writes have the same device effects as the CPU's:
// reading the UART's data port pops its FIFO, and a command written to the SPI
// data port reaches the SD-command event and breakpoint.
TEST(NextDmaTransfer, UartReadsPopAndSpiWritesReachTheSdCommandCheck) {
    auto m = blank_next();
    auto endpoint = std::make_unique<next::LoopbackEndpoint>();
    for (const std::uint8_t b : {0x41, 0x54, 0x0D}) endpoint->write_byte(b);
    m->attach_uart(std::move(endpoint));
    // Lets enough time pass for all three bytes to arrive in the receive FIFO, as the next line
    // makes sure.
    m->uarts.tick(100'000, m->nextregs[0x0B]);
    ASSERT_EQ(m->uarts.channels[0].rx_stored, 3u);

    Transfer from_uart;
    from_uart.port_a = 0x143B;
    from_uart.a_io = true;
    // The port address must not count up, or the second byte would be read from another port.
    from_uart.a_mode = 2;
    from_uart.length = 3;
    run_to_enable(*m, enable_program(0x6B, from_uart.bytes()));
    m->step_instruction();
    EXPECT_EQ(m->read_mapped_byte(0xC000), 0x41);
    EXPECT_EQ(m->read_mapped_byte(0xC001), 0x54);
    EXPECT_EQ(m->read_mapped_byte(0xC002), 0x0D);
    EXPECT_EQ(m->uarts.channels[0].rx_stored, 0u);

    ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(512 * 1024, 0)));
    m->set_event_hooks(event_bit::sd_command, std::nullopt, {});
    m->breakpoints.set_active(true);
    m->breakpoints.add({debugger::BreakKind::SdCommand, 0, 0, 0});
    Transfer to_spi;
    to_spi.port_b = 0x00EB;
    to_spi.b_io = true;
    to_spi.b_mode = 2;
    to_spi.length = 6;
    // The prelude selects the card before the DMA is programmed; the command bytes are meant for a
    // selected card.
    run_to_enable(*m, enable_program(0x6B, to_spi.bytes(), "        ld a, 0xFE\n        out (0xE7), a"));
    poke(*m, 0xA000, {0x40, 0x00, 0x00, 0x00, 0x00, 0x95});  // CMD0
    // Throws away the events of the setup, so the list below holds just those of the transfer.
    m->take_events();
    m->step_instruction();
    const std::vector<HookEvent> events = m->take_events();
    std::vector<std::uint8_t> commands;
    for (const HookEvent& e : events) {
        if (const auto* sd = std::get_if<machines::SdCommandEvent>(&e)) commands.push_back(sd->cmd);
    }
    // Only the first byte, 0x40 plus the command number, counts as a command. The four argument
    // bytes and the checksum must not be taken for more.
    EXPECT_EQ(commands, std::vector<std::uint8_t>{0});
    // Unlike the memory and port watches in the test above, an SD-command breakpoint does fire for
    // a DMA write.
    ASSERT_TRUE(m->pending_hit.has_value());
    EXPECT_EQ(m->pending_hit->kind, debugger::BreakKind::SdCommand);
}

TEST(NextDmaTransfer, LogKeepsTheLast64Starts) {
    auto m = blank_next();
    // D goes from 1 to 65 and serves as the length of each transfer, so every log entry can be
    // told by its length. The loop sends no LOAD; ENABLE takes the start addresses itself after a
    // finished block.
    const auto program = test_support::assemble_z80n(
        "        ld bc, 0x006B\n"
        "        ld a, 0xAD\n"  // port B 0xC000
        "        out (c), a\n"
        "        xor a\n"
        "        out (c), a\n"
        "        ld a, 0xC0\n"
        "        out (c), a\n"
        "        ld d, 1\n"
        "next:   ld a, 0x25\n"  // WR0: A to B, length low byte
        "        out (c), a\n"
        "        out (c), d\n"
        "        ld a, 0x87\n"
        "        out (c), a\n"
        "        inc d\n"
        "        ld a, d\n"
        "        cp 66\n"
        "        jr nz, next\n"
        "done:   jr done\n");
    start_program(*m, program);
    // The closing JR takes the last two bytes of the program, so its address follows from the
    // size.
    const auto done = static_cast<std::uint16_t>(0x8000 + program.size() - 2);
    for (int i = 0; i < 10000 && m->cpu.registers.pc != done; ++i) m->step_instruction();
    ASSERT_EQ(m->cpu.registers.pc, done);
    ASSERT_EQ(m->dma_log.size(), 64u);
    // 65 starts into 64 places drop the oldest, the one of length 1.
    EXPECT_EQ(m->dma_log.front().length, 2u);
    EXPECT_EQ(m->dma_log.back().length, 65u);
}

// A transfer into the DMA's own port whose bytes program and enable another.
TEST(NextDmaNesting, OwnPortStartsTheInnerBlockFirst) {
    auto m = blank_next();
    m->set_event_hooks(event_bit::dma, std::nullopt, {});
    // ENABLE is the eleventh of twelve bytes, so the outer block still has one to write when the
    // inner one starts. That last byte, 0x8B, clears the status, so the 0x1B checked at the end
    // must come from the outer block's own end.
    const std::vector<std::uint8_t> inner = {0x7D, 0x00, 0xB0, 0x03, 0x00,  // A 0xB000, 3 bytes
                                             0x10,                          // B memory, increment
                                             0xAD, 0x00, 0xC0,              // B 0xC000
                                             0xCF, 0x87, 0x8B};
    const Transfer outer = into_dma_port(0xA000, static_cast<std::uint16_t>(inner.size()));
    run_to_enable(*m, enable_program(0x6B, outer.bytes()));
    poke(*m, 0xA000, inner);
    poke(*m, 0xB000, {7, 8, 9});
    m->step_instruction();
    EXPECT_EQ(m->read_mapped_byte(0xC002), 9);
    const auto events = dma_events(m->take_events());
    ASSERT_EQ(events.size(), 4u);
    // The events nest like brackets: outer start, inner start, inner end, outer end. The counts
    // are the outer block's 12 bytes and the inner block's 3.
    const std::uint32_t counts[] = {12, 3, 3, 12};
    const std::uint8_t starts[] = {1, 1, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<DmaTransferEvent>(events[i]).count, counts[i]) << i;
        EXPECT_EQ(std::get<DmaTransferEvent>(events[i]).start, starts[i]) << i;
    }
    EXPECT_EQ(m->dma.status(), 0x1B) << "the outer block's end follows the inner one's";
    EXPECT_EQ(m->dma_depth, 0);
}

// A block of ENABLE bytes into the DMA's own port: each ENABLE asks for the
// block already running, which does not start again. One pass, charged
// once, and nothing held back for later.
TEST(NextDmaNesting, SelfEnablingBlockRunsOnce) {
    for (const std::uint16_t length : {1, 256}) {
        SCOPED_TRACE(length);
        auto m = blank_next();
        m->set_event_hooks(event_bit::dma, std::nullopt, {});
        run_to_enable(*m, enable_program(0x6B, into_dma_port(0xA000, length).bytes()));
        poke(*m, 0xA000, std::vector<std::uint8_t>(length, 0x87));
        // The block writes to a port and not to memory, so the RAM after the run must equal this
        // copy.
        const auto ram = m->memory.ram;
        // Cycles for one pass alone: 12 + 256 * 8 = 2060 for the longer block, whatever its 256
        // ENABLEs ask for.
        ASSERT_EQ(m->step_instruction(), kOutCycles + length * 8u);
        const auto events = dma_events(m->take_events());
        ASSERT_EQ(events.size(), 2u) << "one start, one end";
        EXPECT_EQ(std::get<DmaTransferEvent>(events[0]).count, length);
        EXPECT_FALSE(m->dma.pending);
        for (int i = 0; i < 100; ++i) m->step_instruction();
        EXPECT_TRUE(m->take_events().empty()) << "no start afterwards";
        EXPECT_EQ(m->cpu.registers.pc, kDone) << "the program runs on";
        EXPECT_EQ(m->dma_depth, 0);
        EXPECT_TRUE(m->memory.ram == ram);
    }
}

// Five blocks, each programming and enabling the next through the DMA's own
// port, the last the first: four nest inside the OUT, the fifth waits for the
// DMA's turn after the instruction and nests four deep again; the start held
// back there is dropped.
TEST(NextDmaNesting, BlocksRestartingOneAnotherStopAfterTheHeldBackStart) {
    auto m = blank_next();
    m->set_event_hooks(event_bit::dma, std::nullopt, {});
    constexpr std::uint16_t kPrograms = 0xA100;
    // The modulo closes the ring: program 4 names program 0 as its successor.
    const auto program_of = [](unsigned k) { return static_cast<std::uint16_t>(kPrograms + 0x20 * (k % 5)); };
    for (unsigned k = 0; k < 5; ++k) {
        const std::uint16_t next = program_of(k + 1);
        // Thirteen bytes, the same number each program gives as the length of the next, with the
        // ENABLE as the last one. A wrong count would cut off the ENABLE and break the chain.
        poke(*m, program_of(k), {0x7D, lo(next), hi(next), 13, 0,  // A: the next program, 13 bytes
                                 0x14, 0x28,                       // A memory, increment; B I/O, fixed
                                 0xAD, 0x6B, 0x00,                 // B: port 0x6B
                                 0x82, 0xCF, 0x87});
    }
    run_to_enable(*m, enable_program(0x6B, into_dma_port(program_of(0), 13).bytes()));
    // enable_program wrote its table at 0x8000 onwards; the programs lie above it.
    for (unsigned k = 0; k < 5; ++k) ASSERT_EQ(m->read_mapped_byte(program_of(k)), 0x7D);
    m->step_instruction();
    // Programs 0 to 3 nest first and 4, 0, 1 and 2 follow in the second turn: 4 + 4 = 8 starts.
    // The one held back after that would have been program 3.
    EXPECT_EQ(m->dma_log.size(), 8u);
    EXPECT_FALSE(m->dma.pending);
    for (int i = 0; i < 100; ++i) m->step_instruction();
    // Still eight after more instructions, so the dropped start doesn't come back later.
    EXPECT_EQ(m->dma_log.size(), 8u);
    EXPECT_EQ(m->cpu.registers.pc, kDone);
    const std::uint16_t starts[] = {0, 1, 2, 3, 4, 0, 1, 2};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(m->dma_log[i].start_src, program_of(starts[i])) << i;
}

// The cycles the DMA takes from one instruction stop at a limit rather than
// wrap round 32 bits: a block of 65536 bytes at prescaler 255 on top of
// nearly as many cycles as 32 bits hold.
TEST(NextDmaTransfer, StallStopsAtItsLimit) {
    auto m = blank_next();
    m->speed_multiplier = 1;
    // The block costs 65536 * 1020 = 66846720 cycles. Added to this value the sum passes 32 bits
    // and would wrap to 66781184, well below the limit, so a wrapped total can't pass for a capped
    // one.
    m->dma_stall_cycles = 0xFFFF0000u;
    m->dma.prescaler = 255;
    m->dma.block_len = 0xFFFF;
    // Z80 DMA length: 0xFFFF then moves 65536 bytes, the longest block there is.
    m->dma.zxn_mode = false;
    m->dma.port_b_start = 0xC000;
    m->dma.dir_a_to_b = true;
    m->dma.pending = true;
    // Called directly with `pending` planted, so no OUT and no program take part in the sum.
    m->start_pending_dma();
    EXPECT_EQ(m->dma_stall_cycles, 1u << 28);
}

}  // namespace
}  // namespace spectrum_next_test
