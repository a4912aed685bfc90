#include "desktop/dialogs/modal.hpp"

#include <algorithm>

#include <wx/dialog.h>

namespace desktop::dialogs {

namespace {
std::function<void()>& before_modal_hook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void set_before_modal_hook(std::function<void()> hook) { before_modal_hook() = std::move(hook); }

int show_modal(wxDialog& dialog) {
    if (before_modal_hook()) before_modal_hook()();
    return dialog.ShowModal();
}

bool OpenModalDialogs::end_innermost() {
    if (open_.empty()) return false;
    wxDialog* innermost = open_.back();
    if (innermost->IsModal()) innermost->EndModal(wxID_CANCEL);
    return true;
}

int OpenModalDialogs::Enter(wxDialog* dialog) {
    open_.push_back(dialog);
    return wxID_NONE;
}

void OpenModalDialogs::Exit(wxDialog* dialog) { std::erase(open_, dialog); }

}  // namespace desktop::dialogs
