#pragma once
// The offer of a newer release that the start-up update check found.

#include <memory>

#include "frontend/update_check/update_check.hpp"

class wxWindow;

namespace desktop::dialogs {

inline constexpr int kSkipThisVersion = 100;

// The body of the detached start-up thread: the scheduled check, which
// leaves an update worth offering in the slot.
void update_check_thread_main(std::shared_ptr<frontend::update_check::UpdateSlot> slot);

// Shows the offer modally; Skip This Version stores the version as skipped.
void show_update_offer(const frontend::update_check::UpdateInfo& info, wxWindow* parent);

}  // namespace desktop::dialogs
