#pragma once
// The desktop's entry: the main window and everything it opens.

#include <memory>

#include "frontend/session/shared_state.hpp"

namespace desktop::main_window {

// Runs the desktop on the calling (main) thread and returns once it has
// closed. Keeps in the shared state the window, view and SD values the entry
// writes back to the configuration. False when the toolkit could not start
// (it says why on stderr).
bool run_desktop(std::shared_ptr<frontend::session::SharedState> shared);

}  // namespace desktop::main_window
