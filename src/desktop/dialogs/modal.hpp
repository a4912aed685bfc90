#pragma once
// Every modal dialog of the desktop opens through show_modal, which first
// runs the hook that prepares the window for a modal loop; ModalStop ends
// them when the program is asked to stop.

#include <functional>
#include <vector>

#include <wx/modalhook.h>
#include <wx/timer.h>

class wxDialog;

namespace desktop::dialogs {

// Replaces the hook run before each modal dialog (none at start).
void set_before_modal_hook(std::function<void()> hook);

// Runs the hook, then the dialog's modal loop; returns its result. A dialog
// whose parent is closed, waiting to be destroyed, does not open: the loop
// would run until that destruction took the dialog with it. It is cancelled.
int show_modal(wxDialog& dialog);

// While it lives, cancels the open modal dialogs, the toolkit's own file and
// folder choosers among them, innermost first, once `stop_requested` answers
// true; it asks every 50 ms while one is open. It has a timer of its own: the
// UI tick's is held while a dialog it opened runs.
class ModalStop final : public wxModalDialogHook {
public:
    explicit ModalStop(std::function<bool()> stop_requested);
    ~ModalStop() override;
    ModalStop(const ModalStop&) = delete;
    ModalStop& operator=(const ModalStop&) = delete;

    bool any_open() const { return !open_.empty(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    class Poll final : public wxTimer {
    public:
        explicit Poll(ModalStop& owner) : owner_(owner) {}
        void Notify() override { owner_.poll(); }

    private:
        ModalStop& owner_;
    };

    void poll();

    std::function<bool()> stop_requested_;
    std::vector<wxDialog*> open_;  // innermost last
    Poll poll_{*this};
};

}  // namespace desktop::dialogs
