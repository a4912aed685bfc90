// The beam's INT line after each advance, against its definition: the beam
// inside the 32 counts from the interrupt position, or that position passed
// (around the frame) during the advance.

#include <gtest/gtest.h>

#include "machines/ula_counters.hpp"

namespace machines {
namespace {

bool expected_int(const UlaTiming& t, std::uint32_t from, std::uint32_t to) {
    const std::uint32_t width = t.hc_max + 1u;
    const std::uint32_t frame = width * (t.vc_max + 1u);
    const std::uint32_t point = t.int_vc * width + t.int_hc;
    if (to / width == t.int_vc && to % width >= t.int_hc && to % width < t.int_hc + 32u) return true;
    if (from == to) return false;
    for (std::uint32_t p = (from + 1) % frame;; p = (p + 1) % frame) {
        if (p == point) return true;
        if (p == to) return false;
    }
}

TEST(UlaCounters, InterruptLineAroundTheInterruptPosition) {
    for (const UlaTiming& timing : {kUlaTiming48K, kUlaTiming128K, kUlaTimingPlus2A}) {
        const std::uint32_t width = timing.hc_max + 1u;
        const std::uint32_t lines[] = {timing.vc_max, 0u, 1u, 2u};
        for (const std::uint32_t vc : lines) {
            for (std::uint32_t hc = 0; hc < width; ++hc) {
                for (const std::uint32_t tstates : {0u, 1u, 2u, 4u, 7u, 11u, 16u, 23u, 100u, 229u}) {
                    UlaCounters c;
                    c.reset(timing);
                    c.hc = static_cast<std::uint16_t>(hc);
                    c.vc = static_cast<std::uint16_t>(vc);
                    const std::uint32_t from = vc * width + hc;
                    const bool line = c.advance(tstates);
                    const std::uint32_t to = c.vc * width + c.hc;
                    ASSERT_EQ(to, (from + 2 * tstates) % (width * (timing.vc_max + 1u)));
                    ASSERT_EQ(c.last_advance_from, from);
                    ASSERT_EQ(c.frame_complete, vc == timing.vc_max && hc + 2 * tstates >= width)
                        << vc << "," << hc << " +" << tstates;
                    ASSERT_EQ(line, expected_int(timing, from, to)) << vc << "," << hc << " +" << tstates;
                    ASSERT_EQ(c.interrupt_line(), line);
                }
            }
        }
    }
}

}  // namespace
}  // namespace machines
