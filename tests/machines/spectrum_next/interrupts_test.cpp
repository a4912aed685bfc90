// Interrupt sampling and acknowledge from assembled IM 1 and IM 2 programs:
// frame interrupts per frame in every timing, the line interrupt, the INT
// pulse's length, hardware IM2 vectors, events and the in-ISR tracker.

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::InterruptEvent;
using machines::RetiEvent;
using test_support::assemble_z80n;

constexpr std::uint16_t kCounter = 0x9100;

// An IM 1 program: RAM in slot 0 with a handler at 0x0038 that counts
// interrupts at 0x9100; the main loop halts.
std::unique_ptr<SpectrumNext> im1_machine() {
    auto m = blank_next();
    m->write_nextreg(0x50, 20);
    poke(*m, 0x0038, assemble_z80n("push af\nld a,(0x9100)\ninc a\nld (0x9100),a\npop af\nei\nret"));
    start_program(*m, assemble_z80n("im 1\nei\nloop: halt\njr loop"));
    return m;
}

// An IM 2 program with I = 0x90: the handler address 0xA000 stands at every
// vector from 0x9000 to 0x9100; the handler counts and ends with RETI.
std::unique_ptr<SpectrumNext> im2_machine() {
    auto m = blank_next();
    for (std::uint16_t a = 0x9000; a <= 0x9100; a += 2) poke(*m, a, {0x00, 0xA0});
    poke(*m, 0xA000, assemble_z80n("push af\nld a,(0x9180)\ninc a\nld (0x9180),a\npop af\nei\nreti"));
    start_program(*m, assemble_z80n("ld a,0x90\nld i,a\nim 2\nei\nloop: halt\njr loop"));
    return m;
}

std::uint8_t counted(SpectrumNext& m, std::uint16_t at = kCounter) { return m.read_mapped_byte(at); }

TEST(NextInterrupts, OneFrameInterruptPerFrameInEveryTiming) {
    struct Case {
        std::uint8_t timing;
        bool hz60;
    };
    const Case cases[] = {{0, false}, {0, true}, {2, false}, {2, true}, {3, false}, {3, true}, {4, false}};
    for (const Case& c : cases) {
        for (bool hardware : {false, true}) {
            // IM 1 in legacy mode; IM 2 through the daisy chain (vector 0x16).
            auto m = hardware ? im2_machine() : im1_machine();
            const std::uint16_t counter = hardware ? 0x9180 : kCounter;
            if (hardware) m->write_nextreg(0xC0, 0x01);
            m->nextregs.nr_03_machine_timing = c.timing;
            m->nextregs[0x05] = c.hz60 ? 0x04 : 0x00;
            m->run_frame();  // the new timing applies from here
            const std::uint8_t before = counted(*m, counter);
            for (int i = 0; i < 10; ++i) m->run_frame();
            EXPECT_EQ(counted(*m, counter) - before, 10) << int(c.timing) << " 60 Hz " << c.hz60 << " IM2 " << hardware;
        }
    }
}

TEST(NextInterrupts, LineInterruptForLineZeroComparesAgainstTheLastLine) {
    auto m = im1_machine();
    m->write_nextreg(0x22, 0x06);  // line interrupt on, ULA interrupt off
    m->write_nextreg(0x23, 0x00);
    m->set_event_hooks(machines::spectrum_next::event_bit::interrupt, std::nullopt, {});
    std::vector<InterruptEvent> accepted;
    while (m->timing.frame < 3) {
        m->run_frame();  // stops at each event
        for (const auto& event : m->take_events()) {
            if (const auto* e = std::get_if<InterruptEvent>(&event)) accepted.push_back(*e);
        }
    }
    EXPECT_EQ(counted(*m), 3);
    ASSERT_EQ(accepted.size(), 3u);
    for (const InterruptEvent& e : accepted) {
        EXPECT_EQ(e.source, 2);
        EXPECT_EQ(e.vector, 0xFF);
        EXPECT_EQ(e.ts / 228, 63u) << "beam line 63 is display line 310 = vc_max";
        EXPECT_GE(e.ts % 228, (136u + 243) / 2);
    }
}

TEST(NextInterrupts, PulseLasts32CpuCyclesUnlessTheCtcHoldsIt) {
    for (bool ctc_holds : {false, true}) {
        auto m = blank_next();
        m->nextregs[0x07] = 3;  // 28 MHz: a NOP is 4 cycles, half a T35
        m->set_mem_wait(false);
        start_program(*m, {});
        m->cpu.registers.pc = 0xC000;  // NOPs with interrupts off
        m->timing.vc = m->timing.int_vc;
        m->timing.hc = m->timing.int_hc - 2;
        if (ctc_holds) {
            m->ctc.channels[0].control = 0x80;
            m->ctc.channels[0].int_pending = true;
        }
        std::uint32_t frame_t = 0;
        m->run_instruction(frame_t);
        m->run_instruction(frame_t);  // the beam crosses the ULA point here
        int high = 0;
        for (int i = 0; i < 20; ++i) {
            m->run_instruction(frame_t);
            if (m->int_level) ++high;
        }
        EXPECT_EQ(high, ctc_holds ? 20 : 8) << "8 NOPs of 4 cycles: 4 T35";
    }
}

TEST(NextInterrupts, AFrameWrappingInstructionStillRaisesTheUlaInterrupt) {
    auto m = blank_next();
    m->nextregs.nr_03_machine_timing = 4;  // Pentagon: the point is at the frame's end
    m->end_frame(0, m->tstates_per_frame());
    start_program(*m, assemble_z80n("ld a,(0x9000)\nnop"));
    m->timing.vc = m->timing.vc_max;
    m->timing.hc = m->timing.int_hc - 10;
    std::uint32_t frame_t = 71000;
    m->run_instruction(frame_t);  // 13 T: past the point and the frame's end
    ASSERT_TRUE(m->timing.frame_complete);
    m->run_instruction(frame_t);
    EXPECT_TRUE(m->int_level);
    EXPECT_EQ(m->irq.hold, 32u - 4);
}

TEST(NextInterrupts, HardwareIm2VectorsEventsAndInIsr) {
    struct Case {
        std::uint8_t c0;
        std::uint8_t vector;
        std::uint16_t table_entry;
    };
    for (const Case c : {Case{0xA1, 0xA8, 0x90A8}, Case{0x00, 0xFF, 0x90FF}}) {
        auto m = im2_machine();
        poke(*m, c.table_entry, {0x00, 0xA0});
        m->write_nextreg(0x22, 0x04);  // ULA interrupt off
        m->write_nextreg(0xC0, c.c0);
        m->write_port(0x193B, 0xA5);  // channel 1: timer / 256, interrupts on
        m->write_port(0x193B, 0x10);
        m->set_event_hooks(machines::spectrum_next::event_bit::interrupt, std::nullopt, {});
        m->breakpoints.add({debugger::BreakKind::Execute, 0, 0xA000});
        m->breakpoints.set_active(true);
        m->run_frame();  // stops after the acknowledge, with its event queued
        ASSERT_EQ(m->cpu.registers.pc, 0xA000) << int(c.c0);
        EXPECT_FALSE(m->pending_hit);
        const auto events = m->take_events();
        ASSERT_EQ(events.size(), 1u);
        const auto& e = std::get<InterruptEvent>(events[0]);
        EXPECT_EQ(e.source, 1);
        EXPECT_EQ(e.vector, c.vector);
        EXPECT_EQ(e.im2, c.c0 & 1);
        EXPECT_EQ(e.pc, 0x8008);
        EXPECT_EQ(e.sp, 0xFF00);
        EXPECT_TRUE(m->ctc.channels[1].int_in_service);

        m->run_frame();  // the handler's breakpoint
        ASSERT_TRUE(m->pending_hit);
        EXPECT_TRUE(m->in_isr());
        m->pending_hit.reset();
        m->run_frame();  // stops after RETI, with its event queued
        ASSERT_EQ(m->cpu.registers.pc, 0x8008);
        EXPECT_FALSE(m->in_isr());
        EXPECT_FALSE(m->ctc.channels[1].int_in_service) << "released by RETI";
        const auto after = m->take_events();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<RetiEvent>(after.front()));
        EXPECT_EQ(counted(*m, 0x9180), 1);
    }
}

TEST(NextInterrupts, CtcCountsTheSame512TAtEveryCpuSpeed) {
    for (std::uint8_t speed = 0; speed < 4; ++speed) {
        auto m = blank_next();
        m->write_nextreg(0x07, speed);
        start_program(*m, {});
        m->cpu.registers.pc = 0xC000;  // NOPs
        m->write_port(0x183B, 0x85);
        m->write_port(0x183B, 0x00);
        std::uint32_t frame_t = 0;
        while (!m->ctc.channels[0].int_pending && frame_t < 2000) m->run_instruction(frame_t);
        EXPECT_EQ(frame_t, 512u) << "speed " << int(speed);
        EXPECT_EQ(m->ctc.read_channel(0), 0);  // tc 256 again
    }
    auto m = blank_next();
    for (unsigned k = 0; k < 4; ++k) m->write_port(static_cast<std::uint16_t>(0x183B + 0x100 * k), 0x45);
    m->write_nextreg(0xC5, 0x05);
    EXPECT_EQ(m->nextreg_read_value(0xC5), 0x05);
    EXPECT_EQ(m->ctc.channels[1].control, 0x45);
    EXPECT_EQ(m->ctc.channels[2].control, 0xC5);
}

TEST(NextInterrupts, RequestLinesTakeOneCtcChannel) {
    auto m = blank_next();
    m->write_nextreg(0x22, 0x04);
    for (unsigned k : {0u, 1u}) {
        m->ctc.channels[k].control = 0x80;
        m->ctc.channels[k].int_pending = true;
    }
    EXPECT_EQ(m->im2_request_lines(), 1u << 3);
    m->ctc.channels[0].int_pending = false;
    m->ctc.channels[0].int_in_service = true;
    EXPECT_EQ(m->im2_request_lines(), 0u);
}

}  // namespace
}  // namespace spectrum_next_test
