/*
 * Turns what the user does in the debugger and sprite windows into writes to the shared state,
 * each made under its mutex. Debugger requests share one slot, debugger_request: the handlers here
 * overwrite what waits there, except scroll_disassembly, which gives way to it. run_debugger_tool
 * maps an id either to a frontend command or to a request. The functions that write take the lock
 * themselves, so run_debugger_tool calls them without holding it.
 */
#include "desktop/debugger/handlers.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "frontend/commands/command.hpp"
#include "frontend/commands/console.hpp"

namespace desktop::debugger {

using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;
using frontend::session::SharedState;

namespace {

// Only rows of this kind take part in the toggle; a row of another kind at the same address is
// left alone. The line markers in snapshot.cpp test for the same value, so the two must change
// together.
constexpr std::uint16_t execution_kind = 1;

// The same request as the main window's command.
void run_command(SharedState& shared, frontend::commands::CommandId id) {
    // An id without a command does nothing. The command runs with the mutex held, so it must not
    // lock it again.
    if (const std::optional<frontend::commands::Command> command = frontend::commands::find_command(id)) {
        std::lock_guard lock(shared.mutex);
        command->run(shared);
    }
}

void remove_selected_breakpoint(SharedState& shared, long selected_row) {
    if (selected_row < 0) return;
    std::lock_guard lock(shared.mutex);
    const auto row = static_cast<std::size_t>(selected_row);
    // The list control shows an earlier copy of the rows, so the index is checked against the
    // current ones under the same lock that reads the handle.
    if (row >= shared.breakpoint_rows.size()) return;
    shared.debugger_request = DebuggerRequest{DebuggerCode::RemoveBreakpoint, shared.breakpoint_rows[row].handle};
}

}  // namespace

void store_debugger_request(SharedState& shared, DebuggerRequest request) {
    std::lock_guard lock(shared.mutex);
    shared.debugger_request = std::move(request);
}

// True means the id is known, not that a request was stored: toggling with the caret past the
// listing still returns true.
bool run_debugger_tool(SharedState& shared, int id, const ToolContext& context) {
    switch (id) {
        case PauseContinueTool: run_command(shared, frontend::commands::CommandId::DebugPause); return true;
        case StepIntoTool: run_command(shared, frontend::commands::CommandId::DebugStep); return true;
        case StepOverTool: run_command(shared, frontend::commands::CommandId::DebugStepOver); return true;
        case StepBackTool: store_debugger_request(shared, {DebuggerCode::StepBack}); return true;
        case ToggleBreakpointTool: toggle_breakpoint_at_line(shared, context.caret_line); return true;
        case ClearBreakpointsTool:
        case RemoveAllBreakpointsItem: store_debugger_request(shared, {DebuggerCode::ClearBreakpoints}); return true;
        case RemoveBreakpointItem: remove_selected_breakpoint(shared, context.selected_row); return true;
        case ResetTool: run_command(shared, frontend::commands::CommandId::FileReset); return true;
        // LoadSymbolsTool ends here too and is left to the caller.
        default: return false;
    }
}

void toggle_breakpoint_at_line(SharedState& shared, std::size_t line) {
    std::lock_guard lock(shared.mutex);
    if (line >= shared.disassembly.size()) return;
    const std::uint16_t address = shared.disassembly[line].address;
    const auto& rows = shared.breakpoint_rows;
    const auto found = std::find_if(rows.begin(), rows.end(), [address](const frontend::session::BreakpointRow& row) {
        return row.kind == execution_kind && row.address == address;
    });
    // The second field depends on the code: a removal carries the breakpoint's handle, an addition
    // the address.
    shared.debugger_request = found != rows.end() ? DebuggerRequest{DebuggerCode::RemoveBreakpoint, found->handle}
                                                  : DebuggerRequest{DebuggerCode::AddBreakpoint, address};
}

// With a delta of 120, a rotation of 240 gives 2 and one of -60 gives 0. The lower bound of 1
// keeps a zero delta from dividing by zero.
int wheel_steps(int rotation, int delta) { return rotation / std::max(delta, 1); }

void scroll_disassembly(SharedState& shared, int steps) {
    if (steps == 0) return;
    std::lock_guard lock(shared.mutex);
    std::optional<DebuggerRequest>& pending = shared.debugger_request;
    // Scrolls gather in the slot until it is emptied: one step up stores -3, and two more before
    // then make it -9. A different pending request is kept and the scroll is lost.
    if (!pending) {
        pending = DebuggerRequest{DebuggerCode::Scroll, 0, -3 * steps};
    } else if (pending->code == DebuggerCode::Scroll) {
        pending->count -= 3 * steps;
    }
}

void scroll_memory(SharedState& shared, int steps) {
    if (steps == 0) return;
    std::lock_guard lock(shared.mutex);
    // The cast wraps the address within 64 KiB: one step up from 0x0010 gives 0xFFE0. The new
    // address is stored at once, so steps add up even when a later request replaces this one.
    shared.memory_view_address = static_cast<std::uint16_t>(shared.memory_view_address - 48 * steps);
    shared.debugger_request = DebuggerRequest{DebuggerCode::MemoryView, shared.memory_view_address};
}

void enter_console_line(SharedState& shared, const std::string& line) {
    frontend::commands::ConsoleLine parsed = frontend::commands::parse_console_line(line);
    // A line that parses to no request, error or close returns before the lock and leaves no echo.
    const bool empty = !parsed.request && parsed.error.empty() && !parsed.close_window;
    if (empty) return;
    std::lock_guard lock(shared.mutex);
    // The emulation echoes the text commands with their replies; the window
    // echoes its own words.
    const bool text_command = parsed.request && parsed.request->code == DebuggerCode::ConsoleCommand;
    // The echo goes in before the error, so the console shows the line above its message.
    if (!text_command) {
        frontend::session::add_console_line(shared, "> " + line);
        if (!parsed.error.empty()) frontend::session::add_console_line(shared, std::move(parsed.error));
        shared.debugger_view_updated = true;
    }
    // Closing from the console only clears the flag here; the frame itself is not touched.
    if (parsed.close_window) shared.debugger_visible = false;
    if (parsed.request) shared.debugger_request = std::move(*parsed.request);
}

// The close handler has already hidden the frame; this brings the flag into line with it.
void debugger_closed(SharedState& shared) {
    std::lock_guard lock(shared.mutex);
    shared.debugger_visible = false;
}

void set_sprite_live(SharedState& shared, bool live) {
    std::lock_guard lock(shared.mutex);
    shared.sprite_live = live;
}

void request_sprite_refresh(SharedState& shared) {
    std::lock_guard lock(shared.mutex);
    shared.sprite_refresh_request = true;
}

void sprite_window_closed(SharedState& shared) {
    std::lock_guard lock(shared.mutex);
    shared.sprite_window_open = false;
}

}  // namespace desktop::debugger
