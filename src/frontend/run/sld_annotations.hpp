#pragma once
// Checks and trace points that assembler source leaves in its comments and
// that reach the emulator through the SLD index: "!assert <condition>[,
// message]" stops when the condition is false at that instruction, "!debug"
// prints a message or calls a script function each time it is reached, and
// "!watch <register> <comparison> <value>" is a register watchpoint.

#include <cstdint>

#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::run {

// Disarms what the last call armed, then arms the machine's SLD annotations
// as breakpoints described in the session. Bad annotations are skipped with a
// warning. Returns the number of breakpoints armed.
std::uint64_t arm_sld_annotations(machines::Machine& machine, session::DebugSession& session);

}  // namespace frontend::run
