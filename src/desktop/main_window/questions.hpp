#pragma once
// The questions the main window asks before a change that loses something,
// as message dialog contents.

#include "desktop/dialogs/message_dialog.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/session/ui_action.hpp"

namespace desktop::main_window {

// Save… (wxID_SAVE), Discard (wxID_NO) or Cancel for drive A's changed
// disk, saying what Discard goes on to do.
dialogs::MessageDialogContent disk_changes_content(const frontend::session::DiskChangesQuestion& question);

// Cancel or the change's own button for a card change that
// restarts the Next; the change answers wxID_YES.
dialogs::MessageDialogContent card_change_content(const frontend::session::ui_action::ConfirmCardChange& change);

}  // namespace desktop::main_window
