#pragma once
// Every modal dialog of the desktop opens through show_modal, which first
// runs the hook that prepares the window for a modal loop; OpenModalDialogs
// keeps which are open so that a stop can end them.

#include <functional>
#include <vector>

#include <wx/modalhook.h>

class wxDialog;

namespace desktop::dialogs {

// Replaces the hook run before each modal dialog (none at start).
void set_before_modal_hook(std::function<void()> hook);

// Runs the hook, then the dialog's modal loop; returns its result.
int show_modal(wxDialog& dialog);

// The modal dialogs open while it lives, the toolkit's own file and folder
// choosers among them, innermost last.
class OpenModalDialogs final : public wxModalDialogHook {
public:
    OpenModalDialogs() { Register(); }
    ~OpenModalDialogs() override { Unregister(); }
    OpenModalDialogs(const OpenModalDialogs&) = delete;
    OpenModalDialogs& operator=(const OpenModalDialogs&) = delete;

    // Cancels the innermost one, whose loop then ends; false when none is open.
    bool end_innermost();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::vector<wxDialog*> open_;
};

}  // namespace desktop::dialogs
