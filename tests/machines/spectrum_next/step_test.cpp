// The instruction step: speed fractions, frames, PC history, the
// instruction trace, the boot ROM print hook, watchpoints and resets.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/log_lines.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using test_support::assemble_z80n;

// Runs short programs on a blank machine and checks what an instruction leaves behind in clocks,
// beam position, history, trace, breakpoints and reset state. start_program puts the code at 8000;
// tests that need a long row of NOPs move pc to zeroed RAM afterwards. run_instruction,
// step_instruction and run_frame drive the same machine by different routes. The last two tests
// run one machine by steps and another by frames and demand equal results, so a change to one
// route must hold for the other too.
TEST(NextStep, TwentyEightMegahertzCarriesTheFraction) {
    auto m = blank_next();
    m->nextregs[0x07] = 3;
    m->set_mem_wait(false);
    start_program(*m, {0x00, 0x00});
    std::uint32_t frame_t = 100;
    EXPECT_EQ(m->run_instruction(frame_t), 4u);
    EXPECT_EQ(frame_t, 100u);
    // At 28 MHz one CPU cycle is an eighth of a 3.5 MHz T-state. The first NOP leaves 4 eighths
    // and frame_t at 100; the second makes 8, which carries one T-state and returns the fraction
    // to 0.
    EXPECT_EQ(m->speed_fraction, 4u);
    EXPECT_EQ(m->run_instruction(frame_t), 4u);
    EXPECT_EQ(frame_t, 101u);
    EXPECT_EQ(m->speed_fraction, 0u);
    EXPECT_EQ(m->timing.hc, 2);
    // The total counts CPU cycles, 4 for each NOP, and not the single T-state the frame advanced.
    EXPECT_EQ(m->total_tstates, 8u);
}

TEST(NextStep, CpuReturnsToAnInstructionBoundary) {
    auto m = blank_next();
    start_program(*m, assemble_z80n("ld bc,0x1234\nld (0x9000),bc\nadd hl,bc"));
    for (int i = 0; i < 3; ++i) {
        m->step_instruction();
        z80::Cpu boundary = m->cpu;
        // set_boundary is applied to a copy. If the step already left the CPU between
        // instructions, it changes nothing and the two stay equal.
        z80::set_boundary(boundary);
        EXPECT_EQ(m->cpu, boundary) << "after instruction " << i;
    }
    EXPECT_EQ(m->read_mapped_byte(0x9000), 0x34);
}

TEST(NextStep, FrameEndsWhenTheBeamWraps) {
    auto m = blank_next();
    start_program(*m, {});
    m->cpu.registers.pc = 0xC000;  // zeroed RAM: NOPs
    std::uint32_t steps = 0;
    // The step limit keeps the loop finite if the beam never wraps.
    while (m->timing.frame == 0 && steps < 20000) {
        m->step_instruction();
        ++steps;
    }
    // 70908 is 17727 NOPs of 4 T-states with nothing left over, so no time is carried into the
    // next frame. The NOP after that adds the first 4.
    EXPECT_EQ(steps, 70908u / 4);
    EXPECT_FALSE(m->frame_started);
    EXPECT_EQ(m->carried_frame_ts, 0u);
    EXPECT_EQ(m->frame_start_tstate, 70908u);
    EXPECT_EQ(m->rendered_lines, 256);
    m->step_instruction();
    EXPECT_EQ(m->carried_frame_ts, 4u);
}

TEST(NextStep, FrameTimingChangesAtTheEndOfFrame) {
    auto m = blank_next();
    m->nextregs.nr_03_machine_timing = 0;
    m->nextregs[0x05] = 0x04;
    // The length passed in is still that of the frame now ending, since the argument is worked out
    // before end_frame applies the new timing.
    m->end_frame(0, m->tstates_per_frame());
    EXPECT_EQ(m->tstates_per_frame(), 59136u);
}

TEST(NextStep, TraceWritesPcSpAndOpcode) {
    auto m = blank_next();
    const auto path = test_support::scratch_dir("next-trace") / "trace.txt";
    ASSERT_TRUE(m->open_pc_trace(path).ok());
    start_program(*m, assemble_z80n("ld a,0x12"));
    m->cpu.registers.sp = 0xFF4A;
    m->step_instruction();
    // The machine is still in frame 0, so limiting the trace to frames 1 and 2 leaves the second
    // instruction out of the file.
    m->set_pc_trace_range(1, 2);
    m->step_instruction();  // frame 0: outside
    ASSERT_EQ(m->close_pc_trace().value(), machines::PcTraceStop::Stopped);
    EXPECT_EQ(m->close_pc_trace().value(), machines::PcTraceStop::NotRunning);
    const auto bytes = test_support::read_file(path);
    // The one line gives PC, SP and the first opcode byte: 3E is ld a,n, and its operand 12 is not
    // written.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "8000 FF4A 3E\n");
    EXPECT_FALSE(m->open_pc_trace(path.parent_path() / "missing" / "t.txt").ok());
}

TEST(NextStep, PcHistoryKeepsTheLatest16K) {
    auto m = blank_next();
    m->set_pc_history(true);
    start_program(*m, {});
    // 4001 steps are one more than the history holds, so the entry for 8000 is pushed out and 8001
    // to C000 remain.
    for (int i = 0; i < 0x4001; ++i) m->step_instruction();
    const auto entries = m->pc_history.entries();
    ASSERT_EQ(entries.size(), 0x4000u);
    EXPECT_EQ(entries.front().pc, 0x8001);
    EXPECT_EQ(entries.back().pc, 0xC000);
    EXPECT_EQ(entries.back().sp, 0xFF00);
    m->set_pc_history(false);
    EXPECT_TRUE(m->pc_history.entries().empty());
}

TEST(NextStep, BootRomPrintHookStopsAtTheImageEnd) {
    std::vector<std::uint8_t> image(8192, 0xFF);
    // The literal is split because \"\\x01C\" would be read as one hexadecimal escape.
    const char tail[] = "AB\x01" "C";  // no terminating 0 before the end
    // Only four characters are copied, to 1FFC up to 1FFF, so the literal's own terminating 0
    // stays out of the image.
    std::copy(tail, tail + 4, image.begin() + 0x1FFC);
    image[0x0103] = 0x00;
    SpectrumNext m(image, true);
    m.cpu.registers.pc = 0x0103;
    m.cpu.registers.sp = 0x8000;
    // The hook takes the text's address from the stack at SP + 2. FFFC cut to 13 bits is 1FFC,
    // where the text starts; the control byte 01 is left out of the logged line.
    poke(m, 0x8002, {0xFC, 0xFF});  // high bits above 0x1F are dropped
    LogLines log("machines::spectrum_next::frame");
    m.step_instruction();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[bootrom] ABC"});

    EXPECT_EQ(machines::spectrum_next::boot_rom_text(image, 0x1FFF), "C");
    EXPECT_EQ(machines::spectrum_next::boot_rom_text(image, 0x0103), "");
}

TEST(NextStep, MousePacketsFollowTheT35Clock) {
    auto m = blank_next();
    m->nextregs[0x07] = 3;
    m->set_mem_wait(false);
    start_program(*m, {});
    m->cpu.registers.pc = 0xC000;
    m->mouse.pending_dx = 5;
    // A NOP takes 4 cycles at 28 MHz, so two NOPs make one T35. The packet is due after 43750 T35,
    // which is NOP number 87500; the loop stops one short.
    for (int i = 0; i < 43750 * 2 - 1; ++i) m->step_instruction();  // 8 cycles of 28 MHz per T35
    EXPECT_EQ(m->mouse.x, 0);
    m->step_instruction();
    EXPECT_EQ(m->mouse.x, 5);
}

TEST(NextStep, WatchpointBecomesPendingOnlyWhenNoneIs) {
    auto m = blank_next();
    m->breakpoints.set_active(true);
    const std::uint16_t write_id = m->breakpoints.add({debugger::BreakKind::MemoryWrite, 0, 0x9000});
    const std::uint16_t read_id = m->breakpoints.add({debugger::BreakKind::MemoryRead, 0, 0x9001});
    start_program(*m, assemble_z80n("ld (0x9000),a\nld a,(0x9001)\nld a,(0x9001)"));
    m->step_instruction();
    ASSERT_TRUE(m->pending_hit.has_value());
    EXPECT_EQ(m->pending_hit->id, write_id);
    // This instruction reads 9001 and meets the read watchpoint, but the write hit is still
    // pending and the new one is dropped, not queued. After the reset the same read does register.
    m->step_instruction();
    EXPECT_EQ(m->pending_hit->id, write_id) << "the first hit stays";
    m->pending_hit.reset();
    m->step_instruction();
    ASSERT_TRUE(m->pending_hit.has_value());
    EXPECT_EQ(m->pending_hit->id, read_id);
    EXPECT_EQ(m->pending_hit->kind, debugger::BreakKind::MemoryRead);
}


// Whole runs skip the interrupt sampling and the copper between the points
// where either has work; single steps never do. Both must end in the same
// state: ULA, line and CTC interrupts taken through IM2, a copper that
// moves the line interrupt and the fallback colour, a CTC timer that the
// handler stops after a while.
TEST(NextStep, WholeFramesEndAsSingleSteps) {
    // The 257 bytes from FE00 all hold FD, so whatever vector is supplied, IM 2 jumps to FDFD,
    // where a C3 (jp) leads to the handler. The labels count from 0, hence the 8000 added to the
    // handler's address. The handler counts interrupts at C100 and stops the CTC channel at the
    // 24th.
    const std::string program = R"(
        di
        ld sp,0xC000
        ld a,0xFE
        ld i,a
        ld hl,0xFE00
        ld de,0xFE01
        ld bc,256
        ld (hl),0xFD
        ldir
        ld a,0xC3
        ld (0xFDFD),a
        ld hl,0x8000+handler
        ld (0xFDFE),hl
        im 2
        nextreg 0x22,0x02
        nextreg 0x23,100
        nextreg 0x61,0x00
        nextreg 0x62,0x00
        nextreg 0x60,0x84
        nextreg 0x60,40
        nextreg 0x60,0x4A
        nextreg 0x60,0x1C
        nextreg 0x60,0x80
        nextreg 0x60,120
        nextreg 0x60,0x23
        nextreg 0x60,150
        nextreg 0x60,0x81
        nextreg 0x60,0xFF
        nextreg 0x62,0xC0
        nextreg 0xC5,0x01
        ld bc,0x183B
        ld a,0xA5
        out (c),a
        ld a,40
        out (c),a
        ei
loop:   ld hl,0x4000
        ld (hl),a
        inc a
        out (0xFE),a
        jr loop
handler:
        push af
        push bc
        ld a,(0xC100)
        inc a
        ld (0xC100),a
        cp 24
        jr nz,done
        ld bc,0x183B
        ld a,0x03
        out (c),a
done:   pop bc
        pop af
        ei
        reti
)";
    auto whole = blank_next();
    auto stepped = blank_next();
    start_program(*whole, assemble_z80n(program));
    start_program(*stepped, assemble_z80n(program));
    constexpr std::uint32_t kFrames = 6;
    for (std::uint32_t i = 0; i < kFrames; ++i) whole->run_frame();
    while (stepped->timing.frame < kFrames) stepped->step_instruction();
    const z80::Registers& a = whole->cpu.registers;
    const z80::Registers& b = stepped->cpu.registers;
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.sp, b.sp);
    EXPECT_EQ(a.af, b.af);
    EXPECT_EQ(a.bc, b.bc);
    EXPECT_EQ(a.hl, b.hl);
    EXPECT_EQ(whole->total_tstates, stepped->total_tstates);
    EXPECT_EQ(whole->irq.counters, stepped->irq.counters);
    // Two machines that took no interrupts would also be equal, so these counts make sure the
    // program exercised them.
    EXPECT_GT(whole->irq.counters[0], 0u) << "the line interrupt was taken";
    EXPECT_GT(whole->irq.counters[2], 0u) << "the CTC requested";
    EXPECT_EQ(whole->copper.exec_addr, stepped->copper.exec_addr);
    EXPECT_EQ(whole->nextregs[0x23], 150);
    EXPECT_EQ(whole->ctc.channels, stepped->ctc.channels);
    EXPECT_EQ(whole->memory.ram, stepped->memory.ram);
    EXPECT_TRUE(whole->picture.image == stepped->picture.image);
}

// A stepped NextREG 0x02 write resets before the step returns, leaving the
// machine as the frame run does after the same instruction.
TEST(NextStep, ARequestedResetHappensInsideTheStep) {
    for (const std::uint8_t request : {0x01, 0x02}) {  // soft, hard
        SCOPED_TRACE(request);
        auto stepped = blank_next();
        auto run = blank_next();
        for (SpectrumNext* m : {stepped.get(), run.get()}) {
            start_program(*m, {0xED, 0x91, 0x02, request});  // nextreg 0x02,request
            // The speed is changed after the setup so that the two kinds of reset leave different
            // states.
            m->write_nextreg(0x07, 0x02);  // 14 MHz, which the hard reset undoes
        }
        stepped->step_instruction();
        run->run_frame();
        // Without the reset inside the step, pc would stand at 8004, just after the instruction.
        EXPECT_EQ(stepped->cpu.registers.pc, 0);
        EXPECT_EQ(stepped->reset_request, 0);
        auto a = stepped->save_state(false);
        auto b = run->save_state(false);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(*a == *b);
    }
}

}  // namespace
}  // namespace spectrum_next_test
