// The frame run loop: execution, physical and register breakpoints with
// skip-once, watchpoints at the frame's end, queued events, and the esxDOS
// call trace through an assembled RST 8 handler in the DivMMC ROM.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/log_lines.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using debugger::BreakKind;
using debugger::BreakpointSpec;
using test_support::assemble_z80n;

// The log target the captured breakpoint messages are filtered on, so lines logged under other
// targets don't enter the counts below.
constexpr const char* kFrameTarget = "machines::spectrum_next::frame";

// Runs `program` from 0x8000 with one breakpoint; returns the machine after one run.
std::unique_ptr<SpectrumNext> run_to_breakpoint(const std::string& program, const BreakpointSpec& breakpoint) {
    auto m = blank_next();
    start_program(*m, assemble_z80n(program));
    m->breakpoints.add(breakpoint);
    m->breakpoints.set_active(true);
    m->run_frame();
    return m;
}

// The loop's first instruction, LD A,1, takes two bytes and 7 T-states, which is why the first run
// stops at 0x8002 with 7 T-states carried into the unfinished frame.
TEST(NextRunFrame, ExecutionBreakpointStopsBeforeAndSkipsOnce) {
    test_support::LogCapture log({kFrameTarget});
    auto m = run_to_breakpoint("start: ld a,1\nld b,2\nld c,3\njr start", {BreakKind::Execute, 0, 0x8002});
    EXPECT_EQ(m->cpu.registers.pc, 0x8002);
    EXPECT_EQ(m->cpu.registers.b(), 0) << "stopped before the instruction";
    ASSERT_TRUE(m->pending_hit);
    EXPECT_EQ(m->pending_hit->kind, BreakKind::Execute);
    EXPECT_TRUE(m->frame_started);
    EXPECT_EQ(m->carried_frame_ts, 7u);
    // 0x8002 lies in slot 4 (0x8002 / 0x2000), which holds page 4 here, and the remainder 0x0002
    // is the offset in the page.
    EXPECT_EQ(log.matching("bp: FIRE at $8002 (page 4, off $0002)").size(), 1u);

    // The stop is cleared by hand before resuming. The breakpoint still stands at PC, so the
    // resumed run has to pass over it once. Otherwise it would stop again without running LD B,2,
    // and B would stay 0.
    m->pending_hit.reset();
    m->run_frame();
    EXPECT_EQ(log.matching("bp: skip-once consumed at $8002").size(), 1u);
    EXPECT_EQ(m->cpu.registers.b(), 2);
    EXPECT_EQ(m->cpu.registers.pc, 0x8002) << "stopped again on the next pass of the loop";
}

// A single step after a stop has run the stopped instruction, so the next run
// checks the breakpoint where the step left PC.
TEST(NextRunFrame, StepAfterAStopLeavesNoSkipForTheNextAddress) {
    auto m = run_to_breakpoint("start: nop\nnop\nnop\njr start", {BreakKind::Execute, 0, 0x8002});
    ASSERT_EQ(m->cpu.registers.pc, 0x8002);
    m->breakpoints.add({BreakKind::Execute, 0, 0x8003});
    m->pending_hit.reset();
    // The step runs the NOP at 0x8002 and so uses up the pass that the stop had granted. If that
    // pass outlived the step, the next run would slip past 0x8003, go round the loop and stop at
    // 0x8002 instead.
    m->step_instruction();
    ASSERT_EQ(m->cpu.registers.pc, 0x8003);
    m->run_frame();
    EXPECT_EQ(m->cpu.registers.pc, 0x8003);
    EXPECT_TRUE(m->pending_hit);
}

// A paged breakpoint names a page and an offset rather than a CPU address. Page 4, offset 2 is
// what PC 0x8002 reaches; page 9 is not in that slot, so the same offset gives no stop.
TEST(NextRunFrame, PhysicalBreakpointNeedsThePageInPcsSlot) {
    auto hit = run_to_breakpoint("start: nop\nnop\nnop\njr start", {BreakKind::ExecutePaged, 4, 0x0002});
    EXPECT_TRUE(hit->pending_hit);
    EXPECT_EQ(hit->cpu.registers.pc, 0x8002);

    auto miss = run_to_breakpoint("start: nop\nnop\nnop\njr start", {BreakKind::ExecutePaged, 9, 0x0002});
    EXPECT_FALSE(miss->pending_hit);
    EXPECT_FALSE(miss->frame_started) << "the frame ran to its end";
    // The filter bit sends only offset 2 of each slot to the lookup.
    const std::vector<debugger::Breakpoints::PagedPoint> reached{{4, 0x0002}};
    // The loop passes offset 2 many times in the frame, yet the list holds that point once.
    EXPECT_EQ(miss->breakpoints.unmatched_points(), reached);
}

TEST(NextRunFrame, RegisterCompareStopsAfterTheInstruction) {
    // A register compare reuses the general fields: the second is the register, the third the
    // comparison and the fourth the value compared with.
    const BreakpointSpec a_is_42{BreakKind::RegisterCompare, static_cast<std::uint8_t>(debugger::RegisterId::A),
                                 static_cast<std::uint16_t>(debugger::ComparisonOp::Equal), 0x42};
    auto m = run_to_breakpoint("start: nop\nld a,0x42\nnop\njr start", a_is_42);
    ASSERT_TRUE(m->pending_hit);
    EXPECT_EQ(m->pending_hit->kind, BreakKind::RegisterCompare);
    // The NOP fills 0x8000 and LD A,0x42 fills 0x8001 and 0x8002. A holds the value only once the
    // load has run, so PC is already past it.
    EXPECT_EQ(m->cpu.registers.pc, 0x8003);
}

TEST(NextRunFrame, WatchpointOnTheFramesLastInstructionEndsTheFrameFirst) {
    auto m = blank_next();
    start_program(*m, assemble_z80n("start: ld (0x9000),a\njr start"));
    m->breakpoints.add({BreakKind::MemoryWrite, 0, 0x9000});
    m->breakpoints.set_active(true);
    // Puts the beam four counts before the end of the frame, which is 2 T-states. The 13 T-states
    // of LD (0x9000),A run over that edge, so the write and the end of the frame fall in one
    // instruction.
    m->timing.vc = m->timing.vc_max;
    m->timing.hc = m->timing.hc_max - 3;
    m->run_frame();
    ASSERT_TRUE(m->pending_hit);
    EXPECT_EQ(m->pending_hit->kind, BreakKind::MemoryWrite);
    EXPECT_FALSE(m->frame_started);
    // One whole frame: 311 lines of 456 counts, two counts to a T-state, make 70908.
    EXPECT_EQ(m->frame_start_tstate, 70908u);
    EXPECT_EQ(m->timing.frame, 1u);
}

// NEXTREG with an immediate value takes four bytes and 20 T-states, hence PC 0x8004 and 20
// carried. Taking the event empties the queue, and the loop writes no further register, so the
// second run reaches the end of the same frame.
TEST(NextRunFrame, QueuedEventStopsAfterItsInstructionAndTheFrameGoesOn) {
    auto m = blank_next();
    start_program(*m, assemble_z80n("nextreg 0x7F,1\nloop: nop\njr loop"));
    m->set_event_hooks(machines::spectrum_next::event_bit::nextreg, std::nullopt, {});
    m->run_frame();
    EXPECT_EQ(m->cpu.registers.pc, 0x8004);
    EXPECT_TRUE(m->frame_started);
    EXPECT_EQ(m->carried_frame_ts, 20u);
    EXPECT_EQ(m->take_events().size(), 1u);
    m->run_frame();
    EXPECT_FALSE(m->frame_started);
    EXPECT_EQ(m->timing.frame, 1u);
}

TEST(NextRunFrame, AResetRequestStopsTheRunAndEndsTheFrame) {
    auto m = blank_next();
    start_program(*m, assemble_z80n("nextreg 0x02,0x01\nloop: nop\njr loop"));
    m->run_frame();
    EXPECT_EQ(m->cpu.registers.pc, 0) << "soft reset after the NEXTREG";
    // The request is already back to 0 when the run returns, so the reset is carried out within
    // run_frame. The frame start moves on by a full frame although only one instruction ran.
    EXPECT_EQ(m->reset_request, 0);
    EXPECT_FALSE(m->frame_started);
    EXPECT_EQ(m->frame_start_tstate, 70908u);
}

// The esxDOS trace: the caller at 0x8000 opens "GAME.NEX", calls M_P3DOS and
// an unnamed code, each through RST 8 into the handler in the DivMMC ROM.
class NextEsxdosTrace : public ::testing::Test {
protected:
    void SetUp() override {
        const auto source = test_support::read_file(test_support::source_dir() /
                                                    "tests/machines/spectrum_next/esxdos_handler.s");
        const auto handler = assemble_z80n(std::string(source.begin(), source.end()));
        // The image's last byte must land at 0x1FF8, the address the handler leaves through, so
        // the size is fixed at one more than that.
        ASSERT_EQ(handler.size(), 0x1FF9u);
        for (std::size_t i = 0; i < handler.size(); ++i) {
            m->memory.write(next::physical::kDivmmcRom + static_cast<std::uint32_t>(i), handler[i]);
        }
        m->write_nextreg(0x0A, 0x11);  // DivMMC automap on
        m->write_nextreg(0xB9, 0x03);  // RST 8 maps whatever ROM is in
        m->write_nextreg(0xBA, 0x02);  // ... at its own fetch
        poke(*m, 0x9000, {'G', 'A', 'M', 'E', '.', 'N', 'E', 'X', 0x00});
        m->enable_esxdos_trace(true);
    }
    // Set up when the fixture is constructed, so the machine exists before SetUp writes to it, and
    // each test has its own.
    std::unique_ptr<SpectrumNext> m = blank_next();
};

TEST_F(NextEsxdosTrace, CallsAndReturnsAreLoggedByteExact) {
    LogLines log("machines::spectrum_next::instruction_hooks");
    start_program(*m, assemble_z80n("ld bc,0x0100\nld de,0\nld hl,0x9000\nld ix,0\nld a,0x2A\n"
                                    "rst 8\n.db 0x9A\nrst 8\n.db 0x94\nrst 8\n.db 0x99\nhalt"));
    // One frame covers all three calls, since the program ends in HALT. Each call logs one line on
    // entry and one on return, and the byte after RST 8 is the function code.
    m->run_frame();
    const std::vector<std::string> expected = {
        "[esxdos] f0     9A:F_OPEN       -> A=2A BC=0100 DE=0000 HL=9000 IX=0000 \"GAME.NEX\"",
        "[esxdos] f0     9A:F_OPEN       <- ok  A=01 BC=0100 DE=0000 HL=9000   [in A=2A BC=0100 DE=0000 HL=9000 "
        "IX=0000 \"GAME.NEX\"]",
        "[esxdos] f0     94:M_P3DOS      -> A=01 BC=0100 DE=0000 HL=9000 IX=0000",
        "[esxdos] f0     94:M_P3DOS      <- ok  A=00 BC=0100 DE=0000 HL=9000   [in A=01 BC=0100 DE=0000 HL=9000 "
        "IX=0000]",
        "[esxdos] f0     99:esx?         -> A=00 BC=0100 DE=0000 HL=9000 IX=0000",
        "[esxdos] f0     99:esx?         <- ERR A=05 BC=0100 DE=0000 HL=9000   [in A=00 BC=0100 DE=0000 HL=9000 "
        "IX=0000]",
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_FALSE(m->divmmc.automap) << "left through 0x1FF8";
    EXPECT_TRUE(m->esxdos.pending.empty());
}

// Here trace_esxdos is called by hand and the CPU runs nothing. The call at 0x8000 is due back at
// 0x8002, past RST 8 and its code byte, with SP as it was at the call, 0xFF00. The right PC with
// SP 0xFEFE leaves it pending.
TEST_F(NextEsxdosTrace, AReturnNeedsBothPcAndSp) {
    start_program(*m, {0xCF, 0x9B});
    m->trace_esxdos();
    ASSERT_EQ(m->esxdos.pending.size(), 1u);
    m->cpu.registers.pc = 0x8002;
    m->cpu.registers.sp = 0xFEFE;
    m->trace_esxdos();
    EXPECT_EQ(m->esxdos.pending.size(), 1u);
    m->cpu.registers.sp = 0xFF00;
    m->trace_esxdos();
    EXPECT_TRUE(m->esxdos.pending.empty());
}

TEST_F(NextEsxdosTrace, The65thPendingCallDropsTheOldest) {
    start_program(*m, {0xCF, 0x9D});
    // PC stays on the RST 8, so each pass records another call, told apart by SP. The first call
    // (0xF000) is dropped at the 65th, which leaves 0xEFFE (i = 1) at the front and 0xEF80 (i =
    // 64) at the back.
    for (std::uint16_t i = 0; i < 65; ++i) {
        m->cpu.registers.sp = static_cast<std::uint16_t>(0xF000 - 2 * i);
        m->trace_esxdos();
    }
    ASSERT_EQ(m->esxdos.pending.size(), 64u);
    EXPECT_EQ(m->esxdos.pending.front().sp, 0xEFFE);
    EXPECT_EQ(m->esxdos.pending.back().sp, 0xF000 - 128);
}

}  // namespace
}  // namespace spectrum_next_test
