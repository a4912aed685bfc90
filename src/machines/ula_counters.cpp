/*
 * Moves the ULA beam in pixel clocks and tells whether the INT line is up. Advancing records the
 * starting position first, because the interrupt test compares it with the new one to catch a step
 * that jumps past the INT point.
 */
#include "machines/ula_counters.hpp"

namespace machines {

bool UlaCounters::advance(std::uint32_t tstates) {
    const std::uint32_t width = timing.hc_max + 1u;
    last_advance_from = vc * width + hc;
    frame_complete = false;
    std::uint32_t h = hc + 2 * tstates;
    std::uint32_t v = vc;
    // With 448 clocks per line, hc 440 and 10 T-states give 460, which leaves 12 on the next line.
    while (h > timing.hc_max) {
        h -= width;
        if (++v > timing.vc_max) {
            v = 0;
            ++frame;
            frame_complete = true;
        }
    }
    hc = static_cast<std::uint16_t>(h);
    vc = static_cast<std::uint16_t>(v);
    return interrupt_line();
}

bool UlaCounters::interrupt_line() const {
    if (vc == timing.int_vc && hc >= timing.int_hc && hc < timing.int_hc + 32u) return true;
    const std::uint32_t width = timing.hc_max + 1u;
    const std::uint32_t now = vc * width + hc;
    const std::uint32_t last = last_advance_from;
    const std::uint32_t point = timing.int_vc * width + timing.int_hc;
    if (last <= now) return last < point && point <= now;
    return point <= now || point > last;  // the frame wrapped
}

}  // namespace machines
