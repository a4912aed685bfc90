#pragma once
// The Preferences dialog: every user setting on nine pages. The volume
// sliders are heard while they move; OK saves the changed settings and hands
// those the emulation takes at once to it; Cancel undoes the volumes.

#include <memory>

#include "frontend/session/shared_state.hpp"

class wxWindow;

namespace desktop::preferences {

inline constexpr int kMinimumWidth = 520;

// Runs the modal dialog on the GUI thread, open on `page`; returns when it
// is closed.
void show_preferences(wxWindow* parent, std::shared_ptr<frontend::session::SharedState> shared,
                      frontend::session::ui_action::PreferencesPage page = frontend::session::ui_action::PreferencesPage::General);

}  // namespace desktop::preferences
