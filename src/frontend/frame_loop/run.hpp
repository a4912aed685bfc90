#pragma once
// The frame loop: runs the emulation until `quit` is found set in the shared
// state, with the services it is given: the clock, the service of the debug
// clients' requests at the top of every pass and the breakpoint verdicts.

#include <functional>

#include "frontend/frame_loop/clock.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/stops.hpp"

namespace frontend::frame_loop {

struct LoopServices {
    Clock* clock = nullptr;
    std::function<bool(FrameLoop&)> serve_debug_requests;
    HitLookup lookup_hit;
};

void run(FrameLoop& loop, const LoopServices& services);

}  // namespace frontend::frame_loop
