#pragma once
// The sprite viewer: the Next's sprite pattern RAM as a picture, live or
// frozen. Built hidden with the main window, shown, hidden and repainted by
// the UI tick; the frame loop makes the picture.

#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include "frontend/session/shared_state.hpp"

namespace desktop::debugger {

struct SpriteWindow {
    wxWeakRef<wxFrame> frame;
    wxWeakRef<wxPanel> canvas;
};

// Builds the window hidden and binds its handlers. GUI thread.
SpriteWindow build_sprite_window(std::shared_ptr<frontend::session::SharedState> shared);

void show_sprite_window(SpriteWindow& window, bool shown);
// Repaints the canvas and sets the status text.
void refresh_sprite_window(SpriteWindow& window, const std::string& status);
void destroy_sprite_window(SpriteWindow& window);

}  // namespace desktop::debugger
