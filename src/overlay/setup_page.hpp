#pragma once
// The overlay's first-run setup page: the install folder, two boxes for what
// to download, and a Download button that starts the download job and shows
// its progress.

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/https/https_client.hpp"
#include "frontend/onboarding/progress.hpp"
#include "frontend/session/shared_state.hpp"
#include "overlay/input/input.hpp"
#include "overlay/ui.hpp"

namespace overlay {

using frontend::onboarding::OnboardingProgress;
using frontend::session::SharedState;

struct SetupPageState {
    std::string install_folder;
    // The last job started here, or the page's own notice.
    std::shared_ptr<OnboardingProgress> job;
    std::uint64_t cursor = 0;  // the focused row, 0–3
    bool want_roms = true;
    bool want_sd_image = true;
    bool focus_applied = false;
    // Where the downloads come from.
    frontend::https::HttpsClient client;
};

enum class SetupResult : std::uint8_t { Nothing = 0, ChooseFolder = 1, Closed = 2 };

inline constexpr std::uint64_t kSetupRows = 4;

// A job is running: present, not finished, no error.
bool setup_job_running(const SetupPageState& state);

// The row's button text: "Install to:  <folder>", "[x]  ZX Spectrum ROMs",
// "[ ]  Spectrum Next SD card image", "Download".
std::string setup_row_text(const SetupPageState& state, std::uint64_t row);

// What activating a row does: row 0 asks for the folder; rows 1 and 2 flip
// their box; row 3 starts a job (nothing while one runs; the notice when
// nothing is ticked).
SetupResult activate_setup_row(SetupPageState& state, std::uint64_t row, const std::shared_ptr<SharedState>& shared);

// Draws the page; Nothing or ChooseFolder.
SetupResult show_setup_page(Ui& ui, SetupPageState& state, const std::shared_ptr<SharedState>& shared);

// One frame: Back closes when no job runs (nothing drawn) and is ignored
// while one runs; else the page.
SetupResult run_setup_page(Ui& ui, SetupPageState& state, const std::shared_ptr<SharedState>& shared,
                           const input::FrameInput& input);

}  // namespace overlay
