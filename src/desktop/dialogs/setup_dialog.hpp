#pragma once
// The first-run setup: a folder, what to fetch (the classic ROMs, the Next SD
// image), and the download job's progress. Closing the dialog does not stop
// a download; only the end of the program does.

#include <memory>

#include "frontend/https/https_client.hpp"
#include "frontend/session/shared_state.hpp"

class wxWindow;

namespace desktop::dialogs {

inline constexpr int kSetupGaugeRange = 1000;
inline constexpr int kSetupPollMs = 150;

// The gauge position for a fraction done: fraction × 1000 cut toward zero,
// 0 for not-a-number, at most the largest int.
int setup_gauge_value(float fraction);

// Runs the modal dialog; the download fetches from `client`.
void show_setup_dialog(wxWindow* parent, std::shared_ptr<frontend::session::SharedState> shared,
                       frontend::https::HttpsClient client = frontend::https::HttpsClient());

}  // namespace desktop::dialogs
