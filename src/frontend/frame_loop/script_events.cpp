#include "frontend/frame_loop/phases.hpp"

namespace frontend::frame_loop {

// The script's hooks are armed and called from here once script dispatch exists.
void arm_event_hooks(FrameLoop&) {}
void dispatch_frame_hooks(FrameLoop&) {}
void call_action_function(FrameLoop&, const std::string&) {}
void call_breakpoint_hook(FrameLoop&, std::uint16_t, std::uint16_t, const std::optional<session::AssertionRecord>&) {}

}  // namespace frontend::frame_loop
