#include "frontend/frame_loop/phases.hpp"

namespace frontend::frame_loop {

// The queues are served here once request execution on this thread exists.
bool execute_debug_requests(FrameLoop&) { return false; }

}  // namespace frontend::frame_loop
