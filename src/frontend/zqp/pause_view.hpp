#pragma once
// The desktop debugger's view of a stopped machine.

#include "frontend/session/shared_state.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

// Instructions in the view's disassembly.
inline constexpr std::size_t kPauseViewLines = 30;

// Takes the registers, 30 instructions from the pinned address (else the
// PC) and the 256 bytes at the memory view's address, and marks the view
// fresh. The caller holds the shared state's lock.
void refresh_pause_view(session::SharedState& shared, machines::Machine& machine);

}  // namespace frontend::zqp
