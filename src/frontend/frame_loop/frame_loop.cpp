#include "frontend/frame_loop/frame_loop.hpp"

#include <optional>
#include <thread>

namespace frontend::frame_loop {

// Released in a fixed order: the shared block first (the last holder frees
// it), the machine before what was built with it, the frame pool last.
FrameLoop::~FrameLoop() {
    shared.reset();
    args = {};
    // A large SLD index takes a second or more to free: a thread of its own
    // frees it, so that the stop that ends the loop ends within its grace.
    if (machine && machine->sld() != nullptr) {
        std::thread([index = machine->replace_sld(std::nullopt)]() mutable { index.reset(); }).detach();
    }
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
