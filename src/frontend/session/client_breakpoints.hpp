#pragma once
// A DZRP client's breakpoints on the machine: placed as the client asked for
// them, and placed again on a machine switched in under its session.

#include "debugger/breakpoints.hpp"
#include "frontend/session/debug_session.hpp"
#include "machines/machine.hpp"

namespace frontend::session {

// The entry `breakpoint` stands for on a machine of `kind`: in the bank's
// page or bank when it names one, else at the address.
debugger::BreakpointSpec client_breakpoint_spec(machines::MachineKind kind, const ClientBreakpoint& breakpoint);

// Places the DZRP session's breakpoints of `before`, the session of the
// machine switched out, on `machine`, switched in, each under its id, and
// records them with their texts and conditions in `after`, its fresh
// session. Temporary ones end with the old machine; one whose bank the new
// machine never has is dropped with a warning naming it, named in the
// switch's note, and its id held for the client.
void place_client_breakpoints(const DebugSession& before, DebugSession& after, machines::Machine& machine);

// Machine::add_breakpoint under an id no client holds: an id the DZRP client
// kept from before a switch is passed over, as the machine passes over those
// in use.
std::uint16_t add_breakpoint(machines::Machine& machine, const DebugSession& session,
                             const debugger::BreakpointSpec& breakpoint);

}  // namespace frontend::session
