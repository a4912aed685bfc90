// The CTC's channel writes, counting in both modes, chaining and interrupt enables.

#include <gtest/gtest.h>

#include "next/ctc.hpp"

namespace {

using next::Ctc;
using next::CtcState;

TEST(Ctc, TimerReachesZeroAfter4096CyclesAndShowsTheConstantAgain) {
    Ctc ctc;
    ctc.write_channel(0, 0x85);
    EXPECT_EQ(ctc.channels[0].state, CtcState::ResetTc);
    ctc.write_channel(0, 0x00);
    EXPECT_EQ(ctc.channels[0].state, CtcState::Run);
    EXPECT_EQ(ctc.channels[0].tc, 256);
    EXPECT_EQ(ctc.read_channel(0), 0);  // 256 reads as 0
    // 511 T35 at 8 cycles each: one tick short.
    for (int i = 0; i < 511; ++i) ctc.advance(8);
    EXPECT_FALSE(ctc.channels[0].int_pending);
    EXPECT_EQ(ctc.channels[0].down, 1);
    ctc.advance(8);
    EXPECT_TRUE(ctc.channels[0].int_pending);
    EXPECT_EQ(ctc.channels[0].down, 256);
    EXPECT_EQ(ctc.pending_mask(), 0x01);
}

TEST(Ctc, CountingDoesNotDependOnTheStepSize) {
    // 512 T35 make the same 4096 cycles whether they come in steps of 1 or 23 T35.
    for (std::uint32_t step : {1u, 4u, 23u}) {
        Ctc ctc;
        ctc.write_channel(0, 0x85);
        ctc.write_channel(0, 0x00);
        std::uint32_t t = 0;
        while (!ctc.channels[0].int_pending) {
            ctc.advance(8 * step);
            t += step;
        }
        EXPECT_GE(t, 512u) << step;
        EXPECT_LT(t, 512u + step) << step;
    }
}

TEST(Ctc, TriggerModeAndItsThreeWaysOut) {
    struct Case {
        const char* name;
        void (*release)(Ctc&);
    };
    const Case cases[] = {
        {"bit 4 toggled", [](Ctc& c) { c.write_channel(1, 0x99); }},
        {"control without the trigger bit", [](Ctc& c) { c.write_channel(1, 0x81); }},
        {"previous channel reaches zero",
         [](Ctc& c) {
             c.write_channel(0, 0x05);
             c.write_channel(0, 0x01);
             c.advance(16);
         }},
    };
    for (const Case& test : cases) {
        Ctc ctc;
        ctc.write_channel(1, 0x8D);
        ctc.write_channel(1, 0x10);
        EXPECT_EQ(ctc.channels[1].state, CtcState::Trigger) << test.name;
        ctc.advance(4096);
        EXPECT_EQ(ctc.channels[1].down, 0x10) << test.name;
        test.release(ctc);
        EXPECT_EQ(ctc.channels[1].state, CtcState::Run) << test.name;
    }
}

TEST(Ctc, CounterChannelsCountZerosOfThePreviousOne) {
    Ctc ctc;
    ctc.write_channel(0, 0x05);  // timer, prescaler 16
    ctc.write_channel(0, 0x01);  // zero on every tick
    ctc.write_channel(1, 0x45);  // counter mode
    ctc.write_channel(1, 0x03);
    ctc.write_channel(3, 0x45);
    ctc.write_channel(3, 0x02);
    ctc.advance(32);  // two ticks: channel 1 counts two in the same step
    EXPECT_EQ(ctc.channels[1].down, 1);
    EXPECT_EQ(ctc.read_channel(0), 1);  // tc 1 always reads 1
    ctc.advance(16);  // channel 1 reaches zero; channel 2 is stopped, so nothing reaches 3
    EXPECT_EQ(ctc.channels[1].down, 3);
    EXPECT_EQ(ctc.carry_wrap, 0u);

    // Channel 0 in counter mode sees channel 3's zeros one step later.
    Ctc wrap;
    wrap.write_channel(3, 0x05);
    wrap.write_channel(3, 0x01);
    wrap.write_channel(0, 0x45);
    wrap.write_channel(0, 0x05);
    wrap.advance(48);
    EXPECT_EQ(wrap.carry_wrap, 3u);
    EXPECT_EQ(wrap.channels[0].down, 5);
    wrap.advance(0);
    EXPECT_EQ(wrap.channels[0].down, 2);
}

TEST(Ctc, VectorWordsInterruptEnablesAndReset) {
    Ctc ctc;
    ctc.write_channel(2, 0xA0);
    EXPECT_EQ(ctc, Ctc{});
    ctc.write_channel(0, 0xAE);
    EXPECT_EQ(ctc.vector_base, 0xA8);

    for (unsigned k = 0; k < 4; ++k) ctc.write_channel(k, 0x65);
    ctc.set_interrupt_enables(0x05);
    EXPECT_EQ(ctc.interrupt_enables(), 0x05);
    EXPECT_EQ(ctc.channels[0].control, 0xE5);
    EXPECT_EQ(ctc.channels[1].control, 0x65);
    EXPECT_EQ(ctc.channels[2].control, 0xE5);

    Ctc run;
    run.write_channel(0, 0x05);
    run.write_channel(0, 0x40);
    run.advance(160);
    run.write_channel(0, 0x03);  // software reset
    EXPECT_EQ(run.channels[0].state, CtcState::Reset);
    const std::uint16_t stopped = run.channels[0].down;
    run.advance(4096);
    EXPECT_EQ(run.channels[0].down, stopped);
    run.write_channel(0, 0x05);
    EXPECT_EQ(run.channels[0].state, CtcState::ResetTc);
    run.write_channel(0, 0x20);
    EXPECT_EQ(run.channels[0].state, CtcState::Run);
    EXPECT_EQ(run.channels[0].down, 0x20);
}

TEST(Ctc, AnyByteIsATimeConstantAfterAControlWord) {
    Ctc ctc;
    ctc.write_channel(1, 0x05);
    ctc.write_channel(1, 0x07);  // bit 0 set, still the constant
    EXPECT_EQ(ctc.channels[1].tc, 7);
    EXPECT_EQ(ctc.channels[1].control, 0x05);
}

}  // namespace
