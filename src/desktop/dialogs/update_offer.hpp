#pragma once
// The offer of a newer release that the start-up update check found.

#include "frontend/update_check/update_check.hpp"

class wxWindow;

namespace desktop::dialogs {

inline constexpr int kSkipThisVersion = 100;

// Shows the offer modally; Skip This Version stores the version as skipped.
void show_update_offer(const frontend::update_check::UpdateInfo& info, wxWindow* parent);

}  // namespace desktop::dialogs
