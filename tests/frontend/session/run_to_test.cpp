/*
 * Checks that running to an address resumes a paused session, registers a temporary breakpoint
 * there and stops the machine on it.
 */
#include "frontend/session/run_to.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machines/spectrum48k.hpp"

namespace frontend::session {
namespace {

TEST(RunTo, ArmsAOneShotBreakpointAndResumesUntilItIsReached) {
    machines::Spectrum48K machine(std::vector<std::uint8_t>(16384, 0));  // NOPs into RAM
    // Switched off first, so the hit below also shows that run_to makes breakpoints active again.
    machine.set_breakpoints_active(false);
    DebugSession session;
    session.pause();

    const std::uint16_t id = run_to(machine, session, 0x8000, "runto 8000");
    EXPECT_FALSE(session.paused);
    EXPECT_EQ(session.stop_reason, "");
    EXPECT_TRUE(session.temporary_breakpoints.contains(id));
    ASSERT_TRUE(session.breakpoints.contains(id));
    EXPECT_EQ(session.breakpoints.at(id).address, 0x8000);
    EXPECT_EQ(session.breakpoints.at(id).text, "runto 8000");

    std::optional<debugger::BreakHit> hit;
    // Reaching 0x8000 takes 32768 NOPs of 4 T-states, 131072 in all. That is just under two frames
    // of 69888 before contention, so five frames leave room.
    for (int frame = 0; frame < 5 && !hit; ++frame) {
        machine.run_frame();
        hit = machine.take_break_hit();
    }
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->id, id);
    EXPECT_EQ(machine.pc(), 0x8000);
}

}  // namespace
}  // namespace frontend::session
