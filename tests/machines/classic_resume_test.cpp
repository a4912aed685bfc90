// A debugger stop must not change what the program does: each classic model
// runs a busy assembled ROM (a counter and a screen walk in contended RAM, an
// IM 1 handler writing the border and an attribute) with a breakpoint, a
// watchpoint or a register compare, resumed with run_frame after every stop,
// and must end where the uninterrupted run ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "classic_models.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The main loop never halts, so any change of timing (contention, the moment
// the interrupt is taken) shows in DE, HL, the counter and the screen.
constexpr const char* kRomSource = R"(
count   equ 0x5b00
frames  equ 0x5b02
        org 0
        di
        ld sp,0x7ff0
        ld hl,0x4000
        ld de,0
        ld a,2
        out (0xfe),a
        im 1
        ei
main:   inc de
        ld (count),de
        ld a,e
        ld (hl),a
        inc hl
        ld a,h
        cp 0x5b
        jr c,main
wrap:   ld h,0x40
        jr main

        org 0x38
        push af
        push hl
        ld hl,(frames)
        inc hl
        ld (frames),hl
        ld a,l
        and 7
        out (0xfe),a
        ld (0x5900),a
        pop hl
        pop af
        ei
        ret

        org 0x3fff
        db 0
)";

constexpr std::uint16_t kMain = 0x0011;         // `inc de`, once per pass of the loop
constexpr std::uint16_t kHandler = 0x0038;
constexpr std::uint16_t kWrap = 0x001E;         // `ld h,0x40`, checked below
constexpr std::uint16_t kHandlerStack = 0x7FEC;  // SP after the handler's first push
constexpr std::uint32_t kFrames = 24;

const Bytes& rom() {
    static const Bytes image = test_support::assemble(kRomSource);
    return image;
}

template <class M>
std::unique_ptr<M> make_machine() {
    return testing::make_classic<M>(rom());
}

Bytes saved(Machine& m) {
    auto bytes = m.save_state(false);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes ? *bytes : Bytes{};
}

// Runs until `frames` frames have ended, resuming after every stop; the
// number of stops.
std::size_t run_resumed(Machine& m, std::uint32_t frames) {
    std::size_t stops = 0;
    for (int calls = 0; m.frame_count() < frames && calls < 2000; ++calls) {
        m.run_frame();
        if (m.take_break_hit()) ++stops;
    }
    return stops;
}

struct StopCase {
    const char* what;
    debugger::BreakpointSpec stop;
    std::size_t min_stops;
};

const StopCase kStops[] = {
    {"breakpoint on the IM 1 handler", {debugger::BreakKind::Execute, 0, kHandler, 0}, kFrames - 1},
    {"breakpoint where the screen walk wraps", {debugger::BreakKind::Execute, 0, kWrap, 0}, 2},
    {"watchpoint on the handler's attribute write", {debugger::BreakKind::MemoryWrite, 0, 0x5900, 0}, kFrames - 1},
    {"register compare true twice in every handler",
     {debugger::BreakKind::RegisterCompare, static_cast<std::uint8_t>(debugger::RegisterId::SP),
      static_cast<std::uint16_t>(debugger::ComparisonOp::Equal), kHandlerStack},
     2 * (kFrames - 1)},
};

template <class M>
class ClassicResumeTest : public ::testing::Test {};

using Models = testing::ClassicModels;
TYPED_TEST_SUITE(ClassicResumeTest, Models);

TYPED_TEST(ClassicResumeTest, RunResumedAfterEveryStopEndsAsTheUninterruptedRun) {
    ASSERT_EQ(rom()[kWrap], 0x26);
    auto reference = make_machine<TypeParam>();
    for (std::uint32_t i = 0; i < kFrames; ++i) reference->run_frame();
    ASSERT_EQ(reference->frame_count(), kFrames);
    const Bytes expected = saved(*reference);

    for (const StopCase& c : kStops) {
        auto m = make_machine<TypeParam>();
        m->set_breakpoints_active(true);
        m->add_breakpoint(c.stop);
        EXPECT_GE(run_resumed(*m, kFrames), c.min_stops) << c.what;
        EXPECT_EQ(m->frame_count(), kFrames) << c.what;
        EXPECT_EQ(m->registers().de, reference->registers().de) << c.what;
        EXPECT_EQ(saved(*m), expected) << c.what;
        EXPECT_TRUE(std::ranges::equal(m->framebuffer(), reference->framebuffer())) << c.what;
    }
}

// A stop at a breakpoint does not repeat: the next run_frame or
// step_instruction executes the instruction there, so the loop's breakpoint
// stops once per pass, and never twice at the same pass.
TYPED_TEST(ClassicResumeTest, BreakpointInALoopStopsOncePerPass) {
    ASSERT_EQ(rom()[kMain], 0x13);
    auto m = make_machine<TypeParam>();
    m->set_breakpoints_active(true);
    m->add_breakpoint({debugger::BreakKind::Execute, 0, kMain, 0});
    std::optional<std::uint16_t> last_de;
    int stops = 0;
    for (int calls = 0; stops < 50 && calls < 200; ++calls) {
        m->run_frame();
        if (!m->take_break_hit()) continue;
        ++stops;
        ASSERT_EQ(m->pc(), kMain);
        const std::uint16_t de = m->registers().de;
        if (last_de) {
            ASSERT_EQ(de, static_cast<std::uint16_t>(*last_de + 1)) << "stop " << stops;
        }
        last_de = de;
    }
    ASSERT_EQ(stops, 50);

    // A step from the stop runs the instruction at the breakpoint, and the
    // run after it stops at the next pass.
    m->step_instruction();
    EXPECT_FALSE(m->take_break_hit());
    EXPECT_EQ(m->pc(), kMain + 1);
    EXPECT_EQ(m->registers().de, static_cast<std::uint16_t>(*last_de + 1));
    m->run_frame();
    ASSERT_TRUE(m->take_break_hit());
    EXPECT_EQ(m->pc(), kMain);
    EXPECT_EQ(m->registers().de, static_cast<std::uint16_t>(*last_de + 1));
}

// The savestate of a machine stopped in mid-frame holds the open frame.
TYPED_TEST(ClassicResumeTest, SavestateTakenAtAStopContinuesTheOpenFrame) {
    auto reference = make_machine<TypeParam>();
    for (std::uint32_t i = 0; i < kFrames; ++i) reference->run_frame();
    const Bytes expected = saved(*reference);

    auto stopped = make_machine<TypeParam>();
    stopped->set_breakpoints_active(true);
    stopped->add_breakpoint({debugger::BreakKind::Execute, 0, kHandler, 0});
    while (!stopped->take_break_hit()) stopped->run_frame();
    ASSERT_EQ(stopped->pc(), kHandler);
    ASSERT_GT(stopped->bus().clock, 0u);
    const std::uint32_t stop_clock = stopped->bus().clock;
    const Bytes at_stop = saved(*stopped);

    auto fresh = make_machine<TypeParam>();
    ASSERT_TRUE(fresh->load_state(at_stop));
    EXPECT_EQ(fresh->bus().clock, stop_clock);
    run_resumed(*fresh, kFrames);
    EXPECT_EQ(saved(*fresh), expected);
    EXPECT_TRUE(std::ranges::equal(fresh->framebuffer(), reference->framebuffer()));

    // Loaded into the machine with the breakpoint, the state stops there
    // first, without running anything, then goes on alike.
    stopped->run_frame();
    ASSERT_TRUE(stopped->load_state(at_stop));
    stopped->run_frame();
    ASSERT_TRUE(stopped->take_break_hit());
    EXPECT_EQ(saved(*stopped), at_stop);
    run_resumed(*stopped, kFrames);
    EXPECT_EQ(saved(*stopped), expected);
    EXPECT_TRUE(std::ranges::equal(stopped->framebuffer(), reference->framebuffer()));
}

}  // namespace
}  // namespace machines
