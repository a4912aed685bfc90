#pragma once
// Checks and trace points that assembler source leaves in its comments and
// that reach the emulator through the SLD index: "!assert <condition>[,
// message]" stops when the condition is false at that instruction, "!debug"
// prints a message or calls a script function each time it is reached, and
// "!watch <register> <comparison> <value>" is a register watchpoint.

#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::run {

// Disarms what the last call armed, then arms the machine's SLD annotations
// as breakpoints described in the session. Only a comment that begins with
// "!" (after the assembler's comment marker) is an annotation; bad ones are
// skipped with a warning. On the classic machines, which check breakpoints
// by CPU address alone, a page that always sits at its address arms as a
// plain address; other page-qualified annotations are armed but inert there.
session::ArmedAnnotations arm_sld_annotations(machines::Machine& machine, session::DebugSession& session);

}  // namespace frontend::run
