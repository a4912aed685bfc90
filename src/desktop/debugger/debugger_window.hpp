#pragma once
// The debugger window: registers, disassembly with breakpoint and PC markers,
// memory, the breakpoint list, a status line, a toolbar and a console. It is
// built hidden with the main window, shown and hidden by the UI tick, and
// turns everything the user does into a request in the shared state.

#include <memory>

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "desktop/debugger/snapshot.hpp"
#include "frontend/session/shared_state.hpp"

namespace desktop::toolbar {
enum class IconId : std::uint8_t;
}

namespace desktop::debugger {

// The window's controls, held weakly: a control that is gone is skipped.
struct DebuggerWindow {
    wxWeakRef<wxFrame> frame;
    wxWeakRef<wxToolBar> toolbar;
    wxWeakRef<wxTextCtrl> registers;
    wxWeakRef<wxStyledTextCtrl> disassembly;
    wxWeakRef<wxListCtrl> breakpoints;
    wxWeakRef<wxTextCtrl> memory;
    wxWeakRef<wxTextCtrl> console;
    wxWeakRef<wxTextCtrl> entry;
};

// Builds the window hidden and binds its handlers. GUI thread.
DebuggerWindow build_debugger_window(std::shared_ptr<frontend::session::SharedState> shared, bool dark);

// Adds one tool with its icon at 20 pixels; a warning and no tool when the
// icon cannot be built.
void add_debugger_tool(wxToolBar& toolbar, toolbar::IconId icon, int id, const char* label, const char* tooltip,
                       bool dark);

// Rewrites the views from the snapshot; the console only appends.
void refresh_debugger_window(DebuggerWindow& window, const DebuggerSnapshot& snapshot);

void show_debugger_window(DebuggerWindow& window, bool shown);

// Destroys the window at the main window's close.
void destroy_debugger_window(DebuggerWindow& window);

}  // namespace desktop::debugger
