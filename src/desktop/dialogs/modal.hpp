#pragma once
// Every modal dialog of the desktop opens through show_modal, which first
// runs the hook that prepares the window for a modal loop.

#include <functional>

class wxDialog;

namespace desktop::dialogs {

// Replaces the hook run before each modal dialog (none at start).
void set_before_modal_hook(std::function<void()> hook);

// Runs the hook, then the dialog's modal loop; returns its result.
int show_modal(wxDialog& dialog);

}  // namespace desktop::dialogs
