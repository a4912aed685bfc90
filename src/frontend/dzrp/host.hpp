#pragma once
// The frame loop as the program runs it: on the monotonic clock, with the
// loop's own breakpoint verdicts and `execute_requests` serving the debug
// clients at the top of every pass.

#include <memory>

#include "debugger/remote/waker.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/start.hpp"

namespace frontend::dzrp {

void run_frame_loop(frame_loop::FrameLoop& loop);

// Start-up's host services, the frame loop being `run_frame_loop` with
// `request_waker` (set by every queued request) ending its sleeps.
frame_loop::StartServices host_start_services(std::shared_ptr<const debugger::remote::Waker> request_waker);

}  // namespace frontend::dzrp
