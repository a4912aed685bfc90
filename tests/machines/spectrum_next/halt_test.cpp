// The Next sleeping in HALT: a breakpoint after the HALT stops once per
// wake-up, not on every halt cycle.

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using test_support::assemble_z80n;

TEST(NextHalt, BreakpointAfterHaltStopsOncePerWakeUp) {
    auto m = blank_next();
    m->write_nextreg(0x50, 20);
    poke(*m, 0x0038, assemble_z80n("ei\nret"));
    start_program(*m, assemble_z80n("ld de,0\nim 1\nei\nloop: halt\ninc de\njr loop"));
    constexpr std::uint16_t kAfterHalt = 0x8007;
    m->breakpoints.add({debugger::BreakKind::Execute, 0, kAfterHalt});
    m->breakpoints.set_active(true);
    constexpr std::uint32_t kFrames = 6;
    int stops = 0;
    for (int calls = 0; m->timing.frame < kFrames && calls < 100; ++calls) {
        m->run_frame();
        if (!m->pending_hit) continue;
        m->pending_hit.reset();
        ++stops;
        EXPECT_EQ(m->cpu.registers.pc, kAfterHalt);
        EXPECT_EQ(m->cpu.registers.de, stops - 1) << "each stop is before the INC DE of one wake-up";
    }
    EXPECT_GE(stops, static_cast<int>(kFrames) - 1);
    EXPECT_LE(stops, static_cast<int>(kFrames));
}

}  // namespace
}  // namespace spectrum_next_test
