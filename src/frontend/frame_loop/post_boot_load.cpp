#include "frontend/frame_loop/phases.hpp"

namespace frontend::frame_loop {

// A --load program waiting for NextZXOS is watched and loaded from here.
void poll_nexload_status(FrameLoop&) {}
void advance_pending_load(FrameLoop&) {}

}  // namespace frontend::frame_loop
