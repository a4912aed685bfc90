#pragma once
// What the debugger and sprite windows' controls do to the shared state. Each
// function takes the lock itself, stores one request and lets go; the windows
// never touch the machine.

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/session/shared_state.hpp"

namespace desktop::debugger {

// Toolbar tools and the breakpoint list's context menu.
enum ToolId : int {
    RemoveBreakpointItem = 9101,
    RemoveAllBreakpointsItem = 9102,
    PauseContinueTool = 9110,
    StepIntoTool = 9111,
    StepOverTool = 9112,
    StepBackTool = 9113,
    ToggleBreakpointTool = 9114,
    ClearBreakpointsTool = 9115,
    ResetTool = 9116,
    LoadSymbolsTool = 9117,
};

// What a tool or menu id reads from the window when it runs.
struct ToolContext {
    std::size_t caret_line = 0;  // in the disassembly view
    long selected_row = -1;      // in the breakpoint list, -1 for none
};

// Carries out a tool or context-menu id other than Load Symbols; false for an
// id that is not one of them.
bool run_debugger_tool(frontend::session::SharedState& shared, int id, const ToolContext& context);

// Stores the request in place of a pending one.
void store_debugger_request(frontend::session::SharedState& shared, frontend::session::DebuggerRequest request);

// Removes the execution breakpoint at the disassembly line's address, or adds
// one there; a line past the listing does nothing.
void toggle_breakpoint_at_line(frontend::session::SharedState& shared, std::size_t line);

// Whole wheel steps, truncated toward zero (a delta below 2 counts as 1).
int wheel_steps(int rotation, int delta);
// Three lines a step, added to a pending scroll; dropped while another
// request waits.
void scroll_disassembly(frontend::session::SharedState& shared, int steps);
// Three rows of 16 bytes a step, up for a positive count.
void scroll_memory(frontend::session::SharedState& shared, int steps);

// The console's command entry.
void enter_console_line(frontend::session::SharedState& shared, const std::string& line);

// The window's close box: it hides, and stays for later.
void debugger_closed(frontend::session::SharedState& shared);

// The sprite viewer's controls.
void set_sprite_live(frontend::session::SharedState& shared, bool live);
void request_sprite_refresh(frontend::session::SharedState& shared);
void sprite_window_closed(frontend::session::SharedState& shared);

}  // namespace desktop::debugger
