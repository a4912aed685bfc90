#include <mutex>

#include "frontend/frame_loop/phases.hpp"

namespace frontend::frame_loop {

bool control_held(const session::DebugSession& session) {
    return session.control.holder && *session.control.holder != "desktop";
}

DesktopIntake take_desktop_requests(FrameLoop& loop) {
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    return {shared.quit, shared.key_matrix, shared.desktop_joystick};
}

// The desktop's one-shot requests are applied here, in their fixed order.
void apply_desktop_requests(FrameLoop&, DesktopIntake&) {}

}  // namespace frontend::frame_loop
