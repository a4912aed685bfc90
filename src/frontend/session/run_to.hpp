#pragma once
// Running on to an address with a one-shot breakpoint there.

#include <cstdint>
#include <string>

#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::session {

// Adds an execution breakpoint at `address`, switches breakpoint checking on
// and records it under `label` among the session's temporary breakpoints,
// which the next stop at a breakpoint removes; the breakpoint's id.
std::uint16_t add_temporary_breakpoint(machines::Machine& machine, DebugSession& session, std::uint16_t address,
                                       std::string label);

// A temporary breakpoint at `address`, and the machine runs from the next
// pass; the breakpoint's id.
std::uint16_t run_to(machines::Machine& machine, DebugSession& session, std::uint16_t address, std::string label);

}  // namespace frontend::session
