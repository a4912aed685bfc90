/*
 * Calls the debugger window's handlers on a SharedState without a window or an emulation behind
 * it. A handler turns a click, wheel step or console line into the single pending debugger_request
 * or into a flag, and the test takes the request out and compares it. The cases also fix what
 * happens when a request is already pending: some handlers keep it, add to it or replace it.
 */
#include "desktop/debugger/handlers.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace desktop::debugger {
namespace {

using frontend::session::BreakpointRow;
using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;
using frontend::session::SharedState;

class DebuggerHandlers : public ::testing::Test {
protected:
    DebuggerHandlers() {
        // Three lines at 8000h, 8002h and 8003h; the tests pass an index into this list, not an
        // address.
        shared.disassembly = {{0x8000, "3E 01", "LD A,$01"}, {0x8002, "C9", "RET"}, {0x8003, "00", "NOP"}};
        // The last number is the id that a removal must carry. The second is 1 for the execution
        // breakpoint and 0 for the watchpoint.
        shared.breakpoint_rows = {{"PC $8000", 1, 0x8000, 7}, {"watch $8002", 0, 0x8002, 8}};
    }

    // Taking empties the slot under the mutex, so the next check sees only what was stored after
    // this one.
    std::optional<DebuggerRequest> take_request() {
        std::lock_guard lock(shared.mutex);
        return frontend::session::take(shared.debugger_request);
    }

    SharedState shared;
};

TEST_F(DebuggerHandlers, ToggleBreakpointRemovesByIdOrAdds) {
    struct Row {
        const char* what;
        std::size_t line;
        std::optional<DebuggerRequest> request;
    } const rows[] = {
        {"line with an execution breakpoint", 0, DebuggerRequest{DebuggerCode::RemoveBreakpoint, 7}},
        {"a watchpoint's address is no execution breakpoint", 1, DebuggerRequest{DebuggerCode::AddBreakpoint, 0x8002}},
        {"plain line", 2, DebuggerRequest{DebuggerCode::AddBreakpoint, 0x8003}},
        {"past the last row", 3, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(run_debugger_tool(shared, ToggleBreakpointTool, {row.line, -1}));
        EXPECT_EQ(take_request(), row.request) << row.what;
        toggle_breakpoint_at_line(shared, row.line);  // the double click
        EXPECT_EQ(take_request(), row.request) << row.what;
    }
}

TEST_F(DebuggerHandlers, ToolsAndContextMenu) {
    struct Row {
        int id;
        // An index into breakpoint_rows: 1 is the second row, whose id is 8; -1 means nothing
        // selected and 2 is past the end.
        long selected;
        std::optional<DebuggerRequest> request;
    } const rows[] = {
        {PauseContinueTool, -1, DebuggerRequest{DebuggerCode::Pause}},
        {StepIntoTool, -1, DebuggerRequest{DebuggerCode::Step}},
        {StepOverTool, -1, DebuggerRequest{DebuggerCode::StepOver}},
        {StepBackTool, -1, DebuggerRequest{DebuggerCode::StepBack}},
        {ClearBreakpointsTool, -1, DebuggerRequest{DebuggerCode::ClearBreakpoints}},
        {RemoveAllBreakpointsItem, -1, DebuggerRequest{DebuggerCode::ClearBreakpoints}},
        {RemoveBreakpointItem, 1, DebuggerRequest{DebuggerCode::RemoveBreakpoint, 8}},
        {RemoveBreakpointItem, -1, std::nullopt},
        {RemoveBreakpointItem, 2, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(run_debugger_tool(shared, row.id, {0, row.selected}));
        EXPECT_EQ(take_request(), row.request) << row.id << " selected " << row.selected;
    }
    // The same tool sends Pause or Resume depending on is_paused.
    shared.is_paused = true;
    run_debugger_tool(shared, PauseContinueTool, {});
    EXPECT_EQ(take_request(), DebuggerRequest{DebuggerCode::Resume});
    run_debugger_tool(shared, ResetTool, {});
    // Reset has its own flag and leaves the debugger's request slot empty.
    EXPECT_TRUE(shared.reset_request);
    EXPECT_FALSE(take_request());
    // False tells the caller that the id was not handled here.
    EXPECT_FALSE(run_debugger_tool(shared, LoadSymbolsTool, {}));
    EXPECT_FALSE(run_debugger_tool(shared, 6001, {}));
}

TEST_F(DebuggerHandlers, DisassemblyWheelAccumulatesIntoOneScroll) {
    // Whole steps are rotation divided by delta, cut toward zero: 240 / 120 is 2 and -119 / 120 is
    // 0. With a delta of 0 the rotation itself counts, so nothing divides by zero.
    EXPECT_EQ(wheel_steps(240, 120), 2);
    EXPECT_EQ(wheel_steps(-119, 120), 0);
    EXPECT_EQ(wheel_steps(-3, 0), -3);
    EXPECT_EQ(wheel_steps(5, 1), 5);

    // A step up is three lines back, and a Scroll still pending is added to: two steps before the
    // take give -6 in one request.
    scroll_disassembly(shared, 1);
    scroll_disassembly(shared, 1);
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::Scroll, 0, -6}));
    // No movement stores no request at all.
    scroll_disassembly(shared, 0);
    EXPECT_FALSE(take_request());
    scroll_disassembly(shared, -1);
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::Scroll, 0, 3}));
    // Another pending request keeps its place; the wheel step is dropped.
    store_debugger_request(shared, {DebuggerCode::Step});
    scroll_disassembly(shared, 1);
    EXPECT_EQ(take_request(), DebuggerRequest{DebuggerCode::Step});
}

TEST_F(DebuggerHandlers, MemoryWheelMovesThreeRowsAStepWrapping) {
    // Three rows of 16 bytes are 30h, so one step up from 0000h wraps to FFD0h.
    shared.memory_view_address = 0x0000;
    // Unlike the disassembly scroll, a memory move replaces the request already waiting.
    store_debugger_request(shared, {DebuggerCode::Step});
    scroll_memory(shared, 1);
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::MemoryView, 0xFFD0}));
    shared.memory_view_address = 0x0000;
    scroll_memory(shared, -1);
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::MemoryView, 0x0030}));
    // The handler writes the new address back to memory_view_address: the step before left 0030h
    // there, and two more add 60h to reach 0090h.
    scroll_memory(shared, -2);
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::MemoryView, 0x0090}));
}

TEST_F(DebuggerHandlers, ConsoleAndCloseBoxes) {
    // The window echoes its own words; the emulation echoes a text command with its reply.
    enter_console_line(shared, "b $8000");
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::AddBreakpoint, 0x8000}));
    // The parser reads mem as a MemoryView request, but the window sends the words as a text
    // command. Its echo is left to the emulation, so the line is absent from console_lines below.
    enter_console_line(shared, "mem 8000");
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::ConsoleCommand, 0, 0, "mem 8000"}));
    store_debugger_request(shared, {DebuggerCode::Pause});
    // A line with an error is echoed and explained, and the pending Pause survives.
    enter_console_line(shared, "b 10000");
    EXPECT_EQ(take_request(), DebuggerRequest{DebuggerCode::Pause});
    EXPECT_EQ(shared.console_lines, (std::vector<std::string>{"> b $8000", "> b 10000",
                                                              "error: b needs an address (0 to FFFF), not '10000'"}));
    EXPECT_TRUE(shared.debugger_view_updated);

    shared.debugger_visible = true;
    // This line hides the debugger and is echoed, but stores no request; closing the window below
    // stores none either.
    enter_console_line(shared, "q");
    EXPECT_FALSE(shared.debugger_visible);
    EXPECT_FALSE(take_request());
    EXPECT_EQ(shared.console_lines.back(), "> q");

    shared.debugger_visible = true;
    debugger_closed(shared);
    EXPECT_FALSE(shared.debugger_visible);
    EXPECT_FALSE(take_request());

    set_sprite_live(shared, false);
    EXPECT_FALSE(shared.sprite_live);
    request_sprite_refresh(shared);
    EXPECT_TRUE(shared.sprite_refresh_request);
    shared.sprite_window_open = true;
    sprite_window_closed(shared);
    EXPECT_FALSE(shared.sprite_window_open);
}

}  // namespace
}  // namespace desktop::debugger
