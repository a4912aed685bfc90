#include "desktop/dialogs/modal.hpp"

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

}  // namespace desktop::dialogs
