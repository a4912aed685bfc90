#include "frontend/frame_loop/frame_loop.hpp"

namespace frontend::frame_loop {

// Released in a fixed order: the shared block first (the last holder frees
// it), the machine before what was built with it, the frame pool last.
FrameLoop::~FrameLoop() {
    shared.reset();
    args = {};
    machine.reset();
    machine_extras = {};
    session = {};
    script.reset();
    dzrp_requests.reset();
    stop_events.reset();
    zqp_requests.reset();
    zqp_events.reset();
    key_script.reset();
    mouse_script.reset();
    pending_load.reset();
    gamepads.library.reset();
    gamepads.controller = {};
    gamepads.default_bindings = {};
    frame_pool.clear();
}

}  // namespace frontend::frame_loop
