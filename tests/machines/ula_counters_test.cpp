// The beam's advance: position around the frame, the frame flag and the
// position it started from.

#include <gtest/gtest.h>

#include "machines/ula_counters.hpp"

namespace machines {
namespace {

// Checks advance() against plain arithmetic on a linear position, vc * width + hc, where each
// T-state moves the beam two hc steps. On the 48K a frame has 448 * 312 = 139776 positions: from
// 311,447 (139775) one T-state reaches 139777, which wraps to 1.
TEST(UlaCounters, AdvanceWrapsLinesAndFrames) {
    for (const UlaTiming& timing : {kUlaTiming48K, kUlaTiming128K, kUlaTimingPlus2A}) {
        const std::uint32_t width = timing.hc_max + 1u;
        // The last line is the only one here from which a step may complete a frame. The longest
        // step, 229 T-states or 458 positions, is more than a whole 48K line.
        const std::uint32_t lines[] = {timing.vc_max, 0u, 1u, 2u};
        for (const std::uint32_t vc : lines) {
            for (std::uint32_t hc = 0; hc < width; ++hc) {
                for (const std::uint32_t tstates : {0u, 1u, 2u, 4u, 7u, 11u, 16u, 23u, 100u, 229u}) {
                    UlaCounters c;
                    c.reset(timing);
                    c.hc = static_cast<std::uint16_t>(hc);
                    c.vc = static_cast<std::uint16_t>(vc);
                    const std::uint32_t from = vc * width + hc;
                    c.advance(tstates);
                    const std::uint32_t to = c.vc * width + c.hc;
                    ASSERT_EQ(to, (from + 2 * tstates) % (width * (timing.vc_max + 1u)));
                    ASSERT_EQ(c.last_advance_from, from);
                    ASSERT_EQ(c.frame_complete, vc == timing.vc_max && hc + 2 * tstates >= width)
                        << vc << "," << hc << " +" << tstates;
                    ASSERT_EQ(c.frame_tstate(), to / 2);
                }
            }
        }
    }
}

}  // namespace
}  // namespace machines
