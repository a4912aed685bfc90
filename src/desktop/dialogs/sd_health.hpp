#pragma once
// Scan / Fix for an SD slot: whether the attached card holds a readable FAT
// volume, and the offer to reformat it when it does not.

#include <cstdint>

#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/sd_health/sd_health.hpp"
#include "frontend/session/shared_state.hpp"

class wxWindow;

namespace desktop::dialogs {

// The dialog for a slot's check: no card, a healthy card, or the problems,
// with "Reformat…" only when the check offers it.
MessageDialogContent sd_health_content(std::uint8_t slot, const sd_health::SlotCheck& check);

// Checks the slot's card, shows the outcome modally and, when the user
// chooses Reformat…, asks the emulation to reformat the card.
void show_sd_health_dialog(wxWindow* parent, frontend::session::SharedState& shared, std::uint8_t slot);

}  // namespace desktop::dialogs
