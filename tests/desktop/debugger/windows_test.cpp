// The debugger and sprite windows on the test display: their controls,
// what a refresh writes into them, and their close boxes.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include "desktop/debugger/debugger_window.hpp"
#include "desktop/debugger/handlers.hpp"
#include "desktop/debugger/sprite_window.hpp"
#include "support/paths.hpp"
#include "support/wx/wx_session.hpp"

namespace desktop::debugger {
namespace {

using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;
using frontend::session::SharedState;

using test_support::dump_toolbar;
using test_support::utf8;

// Long enough for a wrong close to show: the frame destroyed, or shown again.
void settle() { test_support::settle(std::chrono::milliseconds(200)); }

// Builds a fresh, hidden debugger window over its own SharedState for each test. Tests drive the
// window through refreshes or events and read the outcome from its controls or from the shared
// request slot.
class DebuggerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLAN_REQUIRE_DISPLAY();
        window = build_debugger_window(shared, false);
        ASSERT_TRUE(window.frame);
    }
    void TearDown() override {
        // A weak reference turns null by itself once the frame is gone. The fixture keeps its own,
        // so it can still wait for the frame after the window struct has been torn down. The check
        // also covers a frame that was never built.
        wxWeakRef<wxFrame> frame = window.frame;
        destroy_debugger_window(window);
        // Top-level windows are deleted later, from the event loop. Waiting here keeps a dying
        // frame from overlapping the next test.
        if (frame) test_support::settle_until_destroyed(*frame);
    }

    // Reading also empties the slot, so each check sees only the request raised since the previous
    // one.
    std::optional<DebuggerRequest> take_request() {
        std::lock_guard lock(shared->mutex);
        return frontend::session::take(shared->debugger_request);
    }

    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    DebuggerWindow window;
};

TEST_F(DebuggerWindowTest, BuiltHiddenWithItsControls) {
    wxFrame& frame = *window.frame;
    EXPECT_FALSE(frame.IsShown());
    EXPECT_EQ(utf8(frame.GetTitle()), "Quorlan — Debugger");
    EXPECT_EQ(frame.GetSize(), wxSize(900, 600));
    ASSERT_NE(frame.GetStatusBar(), nullptr);
    EXPECT_EQ(utf8(frame.GetStatusBar()->GetName()), "dbg_status");
    EXPECT_EQ(utf8(frame.GetStatusBar()->GetStatusText(0)), "F5 pause · type a command or 'help'");
    // The whole toolbar is compared as one text dump with a file in the source tree; a change to
    // the tools needs the same change there.
    std::ifstream golden(test_support::source_dir() / "tests/desktop/debugger/toolbar_golden.txt");
    std::ostringstream expected;
    expected << golden.rdbuf();
    ASSERT_TRUE(window.toolbar);
    EXPECT_EQ(dump_toolbar(*window.toolbar), expected.str());
    EXPECT_EQ(utf8(window.registers->GetValue()), "(pause emulation to see registers)");
    EXPECT_EQ(utf8(window.memory->GetValue()), "(pause emulation to see memory)");
    EXPECT_EQ(utf8(window.console->GetValue()), "Quorlan debugger — type 'help' for commands.\n");
    EXPECT_EQ(window.breakpoints->GetColumnCount(), 2);
    EXPECT_TRUE(window.disassembly->GetReadOnly());
}

TEST_F(DebuggerWindowTest, RefreshWritesEveryViewAndTheMarkers) {
    DebuggerSnapshot snapshot;
    // The PC and the first breakpoint share the second line, so that line must carry both markers
    // at once.
    snapshot.registers.pc = 0x8002;
    snapshot.registers.af = 0xFF00;
    snapshot.disassembly = {{0x8000, "3E 01", "LD A,$01"}, {0x8002, "18 FE", "JR $8002"}, {0x8004, "00", "NOP"}};
    snapshot.breakpoints = {{"PC $8002", 1, 0x8002, 4}, {"watch $8004", 0, 0x8004, 5}};
    snapshot.status = "paused at $8002\nbreakpoint 4";
    snapshot.console_lines = {"> b $8002", "ok"};
    snapshot.memory_base = 0x8000;
    snapshot.memory[0] = 0x3E;
    refresh_debugger_window(window, snapshot);

    EXPECT_EQ(utf8(window.registers->GetValue()), registers_text(snapshot.registers));
    EXPECT_EQ(utf8(window.disassembly->GetText()), disassembly_text(snapshot.disassembly));
    // Scintilla ignores text changes while read-only, so a refresh has to lift the flag to write
    // the listing. This checks that it is set again afterwards.
    EXPECT_TRUE(window.disassembly->GetReadOnly());
    EXPECT_EQ(window.disassembly->MarkerGet(0), 0);
    // MarkerGet returns a bit mask with one bit per marker number, so 0b11 means markers 0 and 1.
    EXPECT_EQ(window.disassembly->MarkerGet(1), 0b11);  // breakpoint and PC
    EXPECT_EQ(window.disassembly->MarkerGet(2), 0);     // a watchpoint marks nothing
    EXPECT_EQ(utf8(window.memory->GetValue()), memory_text(snapshot.memory, 0x8000));
    ASSERT_EQ(window.breakpoints->GetItemCount(), 2);
    // The first column shows the breakpoint's own id, not its row: row 0 holds id 4.
    EXPECT_EQ(utf8(window.breakpoints->GetItemText(0, 0)), "#4");
    EXPECT_EQ(utf8(window.breakpoints->GetItemText(1, 0)), "#5");
    EXPECT_EQ(utf8(window.breakpoints->GetItemText(1, 1)), "watch $8004");
    EXPECT_EQ(utf8(window.frame->GetStatusBar()->GetStatusText(0)), "paused at $8002 · breakpoint 4");
    const std::string console = utf8(window.console->GetValue());
    // The greeting must still stand before the new lines: a refresh appends to the console, while
    // the other panes are replaced.
    EXPECT_TRUE(console.ends_with("commands.\n> b $8002\nok\n")) << console;

    // An empty listing and no console lines: no markers, nothing appended.
    snapshot.disassembly.clear();
    snapshot.console_lines.clear();
    refresh_debugger_window(window, snapshot);
    EXPECT_EQ(utf8(window.disassembly->GetText()), "");
    EXPECT_EQ(window.disassembly->MarkerGet(0), 0);
    EXPECT_EQ(window.disassembly->MarkerNext(0, 0b11), -1);
    EXPECT_EQ(utf8(window.console->GetValue()), console);
}

TEST_F(DebuggerWindowTest, CommandEntryAndCloseBox) {
    window.entry->SetValue("b $8000");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, window.entry->GetId());
    enter.SetEventObject(window.entry.get());
    // ProcessEvent runs the handler before it returns, so the cleared entry and the raised request
    // can be checked right away.
    window.entry->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(utf8(window.entry->GetValue()), "");
    EXPECT_EQ(take_request(), (DebuggerRequest{DebuggerCode::AddBreakpoint, 0x8000}));

    // A tool click reaches the frame's handler.
    wxCommandEvent tool(wxEVT_TOOL, StepBackTool);
    window.frame->GetEventHandler()->ProcessEvent(tool);
    EXPECT_EQ(take_request(), DebuggerRequest{DebuggerCode::StepBack});

    DebuggerSnapshot snapshot;
    // A recognisable status is set now to prove at the end that hiding and showing again keeps the
    // window's contents.
    snapshot.status = "kept";
    refresh_debugger_window(window, snapshot);
    {
        std::lock_guard lock(shared->mutex);
        // The flag starts out true so that the check after the close proves the close box cleared
        // it.
        shared->debugger_visible = true;
    }
    {
        // Closed only once mapped: a late map would show the hidden frame again.
        test_support::MapWatch mapped(*window.frame);
        show_debugger_window(window, true);
        ASSERT_TRUE(mapped.wait());
    }
    test_support::handle_x_events();
    // Without force, the close handler may veto, which is what lets the frame be hidden and live
    // on.
    window.frame->Close(false);
    settle();
    ASSERT_TRUE(window.frame);  // hidden, not destroyed
    EXPECT_FALSE(window.frame->IsShown());
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_FALSE(shared->debugger_visible);
        // Closing the window must not raise a debugger request of its own.
        EXPECT_FALSE(shared->debugger_request);
    }
    {
        test_support::MapWatch mapped(*window.frame);
        show_debugger_window(window, true);
        EXPECT_TRUE(mapped.wait());
    }
    EXPECT_TRUE(window.frame->IsShown());
    EXPECT_EQ(utf8(window.frame->GetStatusBar()->GetStatusText(0)), "kept");
}

// Real key presses through the X server: the tools' keys work whichever
// pane has the focus.
TEST_F(DebuggerWindowTest, ToolKeysWorkInEveryPane) {
    // Sending real keys needs the xdotool program; where the shell can't find it, the test is
    // skipped rather than failed.
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    {
        test_support::MapWatch mapped(*window.frame);
        show_debugger_window(window, true);
        ASSERT_TRUE(mapped.wait());
    }
    window.frame->Raise();
    test_support::settle_until([&] { return window.frame->IsActive(); });
    wxWindow* const panes[] = {window.registers.get(), window.breakpoints.get(), window.disassembly.get(),
                               window.memory.get(),    window.console.get(),     window.entry.get()};
    // Focuses one pane, sends the key and expects exactly that request. A failed ASSERT leaves
    // only this lambda, so the remaining panes are still tried.
    const auto press = [&](wxWindow* pane, const char* key, DebuggerCode code) {
        SCOPED_TRACE(utf8(pane->GetClassInfo()->GetClassName()));
        pane->SetFocus();
        // Focus changes arrive through the event loop; a key sent too early could land in the
        // previous pane.
        test_support::settle_until([&] { return wxWindow::FindFocus() == pane; });
        ASSERT_EQ(test_support::xdotool(std::string("key ") + key), 0);
        EXPECT_EQ(take_request(), DebuggerRequest{code}) << key;
    };
    // One key is tried in every pane; the other two keys are then sampled in the text entry and
    // the listing.
    for (wxWindow* pane : panes) press(pane, "F8", DebuggerCode::Step);
    press(window.entry.get(), "F5", DebuggerCode::Pause);
    press(window.disassembly.get(), "F10", DebuggerCode::StepOver);
}

// Whether the console shows the line holding `position` whole.
bool console_shows(wxTextCtrl& console, long position) {
    const wxPoint at = console.PositionToCoords(position);
    return at != wxDefaultPosition && at.y >= 0 && at.y + console.GetCharHeight() <= console.GetClientSize().y;
}

// A resize, taller or shorter and narrower (the long lines wrap again), keeps
// the console's newest line in view when it was in view, and leaves a
// console the user scrolled up where it was.
TEST_F(DebuggerWindowTest, ConsoleKeepsItsEndThroughAResize) {
    {
        test_support::MapWatch mapped(*window.frame);
        show_debugger_window(window, true);
        ASSERT_TRUE(mapped.wait());
    }
    DebuggerSnapshot snapshot;
    for (int i = 0; i < 300; ++i) snapshot.console_lines.push_back(std::to_string(i) + std::string(70, '.') + "end");
    refresh_debugger_window(window, snapshot);
    wxTextCtrl& console = *window.console;
    // Each console line ends in a newline, so the very last position is on an empty line. One step
    // back lies at the end of the line numbered 299.
    const long newest = console.GetLastPosition() - 1;
    console.ShowPosition(newest);
    ASSERT_TRUE(test_support::settle_until([&] { return console_shows(console, newest); }));

    // Until the console has its new size and its layout at that size.
    const auto resize = [&](wxSize size) {
        const wxSize before = console.GetSize();
        window.frame->SetSize(size);
        ASSERT_TRUE(test_support::settle_until([&] { return console.GetSize() != before; }));
        ASSERT_TRUE(test_support::settle_until_allocated(console));
    };
    // The first size is wider and taller than the built 900 by 600; the second shrinks both ways,
    // so the lines wrap more and push the end down.
    for (const wxSize size : {wxSize(1000, 900), wxSize(700, 750)}) {
        resize(size);
        EXPECT_TRUE(test_support::settle_until([&] { return console_shows(console, newest); })) << size.x;
    }

    // Halfway through the 300 lines, far enough from the end that both can't be in view together.
    const long middle = console.XYToPosition(0, 150);
    console.ShowPosition(middle);
    ASSERT_TRUE(test_support::settle_until([&] { return console_shows(console, middle); }));
    resize(wxSize(1000, 800));
    EXPECT_TRUE(console_shows(console, middle));
    // Both checks are needed: the old place is still visible, and the console did not jump to its
    // end.
    EXPECT_FALSE(console_shows(console, newest));
}

// Stands outside the fixture, so it checks for the display and tears its window down itself.
TEST(SpriteWindowTest, BuiltHiddenAndItsCloseBoxHides) {
    QUORLAN_REQUIRE_DISPLAY();
    auto shared = std::make_shared<SharedState>();
    SpriteWindow window = build_sprite_window(shared);
    ASSERT_TRUE(window.frame);
    EXPECT_FALSE(window.frame->IsShown());
    EXPECT_EQ(utf8(window.frame->GetTitle()), "Quorlan — Sprite RAM");
    EXPECT_EQ(window.frame->GetSize(), wxSize(360, 440));
    EXPECT_EQ(utf8(window.frame->GetStatusBar()->GetName()), "spr_status");
    {
        std::lock_guard lock(shared->mutex);
        // Set as if the viewer were open, so that the check after the close shows the close box
        // resetting it.
        shared->sprite_window_open = true;
    }
    {
        // Closed only once mapped: a late map would show the hidden frame again.
        test_support::MapWatch mapped(*window.frame);
        show_sprite_window(window, true);
        // The status text is passed in ready-made; the refresh has only to put it in the status
        // bar.
        refresh_sprite_window(window, "Live — updating every frame");
        ASSERT_TRUE(mapped.wait());
    }
    test_support::handle_x_events();
    EXPECT_EQ(utf8(window.frame->GetStatusBar()->GetStatusText(0)), "Live — updating every frame");
    window.frame->Close(false);
    settle();
    ASSERT_TRUE(window.frame);
    EXPECT_FALSE(window.frame->IsShown());
    {
        std::lock_guard lock(shared->mutex);
        EXPECT_FALSE(shared->sprite_window_open);
    }
    // Taken before the teardown for the same reason as in the fixture: it tells whether the frame
    // still has to be waited for.
    wxWeakRef<wxFrame> frame = window.frame;
    destroy_sprite_window(window);
    if (frame) test_support::settle_until_destroyed(*frame);
}

}  // namespace
}  // namespace desktop::debugger
