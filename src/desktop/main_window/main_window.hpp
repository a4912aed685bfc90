#pragma once
// The main window: frame, menus, toolbar, status bar and canvas, the handlers
// bound to them and the 20 ms UI timer.

#include <memory>

#include "frontend/commands/command_id.hpp"
#include "frontend/session/shared_state.hpp"

class wxCommandEvent;
class wxFrame;
class wxMenu;
class wxMenuBar;
class wxToolBar;
class wxWindow;

namespace desktop::main_window {

// Builds every window of the desktop, starts the UI timer and shows the
// frame. GUI thread, once, before the main loop.
void build_main_window(std::shared_ptr<frontend::session::SharedState> shared);

// Appends the command's menu entry; an id with no command appends nothing.
void append_command_item(wxMenu& menu, frontend::commands::CommandId id);

// Check marks and enabled states of every command from the state (locked by
// the caller); Full Screen follows `full_screen`.
void refresh_menu_states(wxMenuBar& menu_bar, const frontend::session::SharedState& state, bool full_screen);

// Shows or hides the toolbar and gives the canvas the frame's client size.
void set_toolbar_shown(wxFrame& frame, wxToolBar& toolbar, wxWindow& canvas, bool shown);

}  // namespace desktop::main_window
