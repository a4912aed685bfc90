#pragma once
// Control arbitration: one controller at a time may change the machine.
// Every ZQP line, every structured command and every desktop console line
// comes through `execute`, which answers the "control" commands, lets
// read-only lines through for everybody and refuses other controllers'
// changes while somebody holds control.

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "frontend/session/control_state.hpp"
#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp::control {

// The desktop console's name; every other caller speaks for the ZQP client.
inline constexpr std::string_view kDesktop = "desktop";
// The DZRP side's name; like the desktop it is never released by the ZQP client's departure.
inline constexpr std::string_view kDzrp = "dzrp";

// 1 to 128 bytes of ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_name(std::string_view name);

// The name becomes (or stays) the holder; refused while another name holds control.
common::Result<void> acquire(session::ControlState& state, std::string_view name);
// The holder hands control to `name` (itself included).
common::Result<void> handoff(session::ControlState& state, std::string_view caller, std::string_view name);
// The holder gives control up.
common::Result<void> release(session::ControlState& state, std::string_view caller);

// Whether a line only reads, judged by its first two words.
bool is_read_only(const Words& words);

// The reply to a line from `caller`, possibly empty. A paused machine's
// running audio capture is finished with the stop reason on the way out.
std::string execute(std::string_view caller, std::string_view line, CommandContext& context);

}  // namespace frontend::zqp::control
