#pragma once
// The phases of one frame-loop pass, each in the file named for the work it
// does. Some only mark their place in the pass until their work is built.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "frontend/frame_loop/desktop_requests.hpp"
#include "frontend/frame_loop/frame_loop.hpp"

namespace frontend::frame_loop {

// What a pass reads from the shared state in its one request-intake hold.
struct DesktopIntake {
    bool quit = false;
    std::array<std::uint8_t, 8> key_matrix = session::kAllKeysUp;
    machines::JoystickState desktop_joystick{};
    DesktopRequests requests;
};

// A debug client other than the desktop's console holds control.
bool control_held(const session::DebugSession& session);

DesktopIntake take_desktop_requests(FrameLoop& loop);
void apply_desktop_requests(FrameLoop& loop, DesktopIntake& intake);
void apply_debugger_request(FrameLoop& loop);

void poll_gamepads(FrameLoop& loop, const DesktopIntake& intake);

// Script events: the event mask before the frame, the hooks after it;
// on_frame only after a pass that completed a frame.
void arm_event_hooks(FrameLoop& loop);
void dispatch_frame_hooks(FrameLoop& loop, bool frame_completed);
// A breakpoint action naming a script function, and the on_breakpoint hook;
// each applies what the script asked for and reports a pause it caused.
void call_action_function(FrameLoop& loop, const std::string& function);
void call_breakpoint_hook(FrameLoop& loop, std::uint16_t id, std::uint16_t pc,
                          const std::optional<session::AssertionRecord>& assertion);
// The script's runs of repeated log lines end, their counts logged.
void end_folded_runs(FrameLoop& loop);

// Program loading once NextZXOS has booted.
void poll_nexload_status(FrameLoop& loop);
void advance_pending_load(FrameLoop& loop);

}  // namespace frontend::frame_loop
