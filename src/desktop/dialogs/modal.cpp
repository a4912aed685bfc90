/*
 * Opens dialogs modally and cancels them once a stop is requested. show_modal turns away a dialog
 * with a closing ancestor, then runs the hook, then enters the loop. The toolkit calls Enter and
 * Exit around that loop, and they keep the stack and the timer that poll works from.
 */
#include "desktop/dialogs/modal.hpp"

#include <algorithm>

#include <wx/app.h>
#include <wx/dialog.h>

namespace desktop::dialogs {

namespace {
std::function<void()>& before_modal_hook() {
    static std::function<void()> hook;
    return hook;
}

bool parent_closed(wxWindow& dialog) {
    for (wxWindow* window = dialog.GetParent(); window != nullptr; window = window->GetParent()) {
        if (window->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(window)) return true;
    }
    return false;
}
}  // namespace

void set_before_modal_hook(std::function<void()> hook) { before_modal_hook() = std::move(hook); }

int show_modal(wxDialog& dialog) {
    if (parent_closed(dialog)) return wxID_CANCEL;
    if (before_modal_hook()) before_modal_hook()();
    return dialog.ShowModal();
}

ModalStop::ModalStop(std::function<bool()> stop_requested) : stop_requested_(std::move(stop_requested)) {
    Register();
}

ModalStop::~ModalStop() {
    poll_.Stop();
    Unregister();
}

int ModalStop::Enter(wxDialog* dialog) {
    open_.push_back(dialog);
    if (!poll_.IsRunning()) poll_.Start(50, wxTIMER_CONTINUOUS);
    // wxID_NONE lets the dialog open; another value would become its result without showing it.
    return wxID_NONE;
}

void ModalStop::Exit(wxDialog* dialog) {
    std::erase(open_, dialog);
    if (open_.empty()) poll_.Stop();
}

void ModalStop::poll() {
    if (open_.empty() || !stop_requested_()) return;
    wxDialog* innermost = open_.back();
    // One dialog is ended per tick; after its Exit, the next tick takes the one beneath.
    if (innermost->IsModal()) innermost->EndModal(wxID_CANCEL);
}

}  // namespace desktop::dialogs
