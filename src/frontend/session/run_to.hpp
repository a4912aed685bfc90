#pragma once
// Running on to an address with a one-shot breakpoint there.

#include <cstdint>
#include <string>

#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::session {

// Adds an execution breakpoint at `address`, switches breakpoint checking on,
// records it under `label` among the session's temporary breakpoints and lets
// the machine run from the next pass; the breakpoint's id.
std::uint16_t run_to(machines::Machine& machine, DebugSession& session, std::uint16_t address, std::string label);

}  // namespace frontend::session
