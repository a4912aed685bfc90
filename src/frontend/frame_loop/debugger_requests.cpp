#include "frontend/frame_loop/phases.hpp"

namespace frontend::frame_loop {

// The desktop debugger's request (run control and views) is served here.
void apply_debugger_request(FrameLoop&) {}

}  // namespace frontend::frame_loop
