#pragma once
// Running on to an address with a one-shot breakpoint there.

#include <cstdint>
#include <string>

#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::session {

// Adds an execution breakpoint at `address`, switches breakpoint checking on
// and records it under `label` among the session's temporary breakpoints,
// which end with the command that placed them; the breakpoint's id.
std::uint16_t add_temporary_breakpoint(machines::Machine& machine, DebugSession& session, std::uint16_t address,
                                       std::string label);

// A temporary breakpoint at `address`, and the machine runs from the next
// pass; the breakpoint's id.
std::uint16_t run_to(machines::Machine& machine, DebugSession& session, std::uint16_t address, std::string label);

// Removes every temporary breakpoint from the machine and the session: the
// run they were placed for has ended, at one of them or otherwise.
void drop_temporary_breakpoints(machines::Machine& machine, DebugSession& session);

}  // namespace frontend::session
