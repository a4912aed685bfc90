#pragma once
// The desktop debugger's view of a paused machine.

#include "frontend/session/shared_state.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

// Fills `registers`, `disassembly` (30 lines from the anchor, else from PC)
// and `memory_view`, and sets `debugger_view_updated`. The caller holds the lock.
void refresh_pause_view(session::SharedState& shared, machines::Machine& machine);

}  // namespace frontend::zqp
