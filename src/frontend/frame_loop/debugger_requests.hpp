#pragma once
// The desktop debugger's requests: run control (pause, resume, step, step
// over, step back) and the views, breakpoints and console of its window.

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/session/debug_session.hpp"
#include "frontend/session/shared_state.hpp"
#include "machines/machine.hpp"

namespace frontend::frame_loop {

// A step over gives up after this many frames without reaching its target.
inline constexpr std::uint32_t kStepOverFrameLimit = 3000;

// Pause, resume, step, step over or step back.
void apply_run_control(FrameLoop& loop, session::DebuggerCode code);

// Shows the machine as stopped: `is_paused`, the listing following the PC
// again, and the paused view refreshed. The caller holds the lock.
void publish_paused(session::SharedState& shared, machines::Machine& machine);

// "paused at $XXXX (<why>)  <file>:<line>", without the reason when `why` is
// empty and without the source position when the SLD has none for pc.
std::string pause_status(const machines::Machine& machine, std::uint16_t pc, std::string_view why = {});

// The status line of the machine as it is now: its pause status, or "running".
std::string run_status(const machines::Machine& machine, const session::DebugSession& session);

std::vector<session::BreakpointRow> breakpoint_rows(const session::DebugSession& session);

// The listing's first address after scrolling `count` instructions from
// `anchor` (negative: up).
std::uint16_t scroll_anchor(const machines::Machine& machine, std::uint16_t anchor, std::int32_t count);

}  // namespace frontend::frame_loop
