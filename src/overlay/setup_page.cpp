/*
 * Draws the setup rows and the progress of the last job, and acts on the row activated.
 * run_setup_page looks at Back first, then show_setup_page draws the rows and passes the activated
 * one to activate_setup_row, which flips a box, asks for the folder or starts a download. The job
 * is followed through state.job: while it runs, the rows are disabled and Back does not close the
 * page.
 */
#include "overlay/setup_page.hpp"

#include <algorithm>
#include <optional>

#include "frontend/onboarding/onboarding.hpp"
#include "overlay/pages.hpp"

namespace overlay {
namespace {

// Rows count from 0 in drawing order and must stay below kSetupRows, the bound of the drawing
// loop.
constexpr std::uint64_t kFolderRow = 0;
constexpr std::uint64_t kRomsRow = 1;
constexpr std::uint64_t kSdImageRow = 2;
constexpr std::uint64_t kDownloadRow = 3;

std::string box(bool ticked, std::string_view what) {
    return std::string(ticked ? "[x]  " : "[ ]  ") + std::string(what);
}

void start_download(SetupPageState& state, const std::shared_ptr<SharedState>& shared) {
    if (!state.want_roms && !state.want_sd_image) {
        // The refusal travels as a job of its own, so the page needs no separate place for the
        // message.
        auto notice = std::make_shared<OnboardingProgress>();
        notice->refuse("Tick at least one thing to download.");
        state.job = std::move(notice);
        return;
    }
    auto progress = std::make_shared<OnboardingProgress>();
    frontend::onboarding::start(state.install_folder, state.want_roms, state.want_sd_image, shared, progress,
                                state.client);
    state.job = std::move(progress);
    // A running job disables the rows, which loses the focus; with this cleared, the cursor's row
    // takes it again once the job ends.
    state.focus_applied = false;
}

}  // namespace

bool setup_job_running(const SetupPageState& state) {
    return state.job && state.job->view().in_progress();
}

std::string setup_row_text(const SetupPageState& state, std::uint64_t row) {
    switch (row) {
        case kFolderRow: return "Install to:  " + state.install_folder;
        case kRomsRow: return box(state.want_roms, "ZX Spectrum ROMs");
        case kSdImageRow: return box(state.want_sd_image, "Spectrum Next SD card image");
        case kDownloadRow: return "Download";
        default: return {};
    }
}

SetupResult activate_setup_row(SetupPageState& state, std::uint64_t row, const std::shared_ptr<SharedState>& shared) {
    switch (row) {
        case kFolderRow: return SetupResult::ChooseFolder;
        case kRomsRow: state.want_roms = !state.want_roms; break;
        case kSdImageRow: state.want_sd_image = !state.want_sd_image; break;
        case kDownloadRow:
            // A second start would replace state.job, and the page would lose sight of the running
            // one.
            if (!setup_job_running(state)) start_download(state, shared);
            break;
        default: break;
    }
    return SetupResult::Nothing;
}

SetupResult show_setup_page(Ui& ui, SetupPageState& state, const std::shared_ptr<SharedState>& shared) {
    ui.begin_page(kSetupPageId, kPageWidth);
    ui.heading("Setup");
    ui.label("Download what a machine needs to run software.");
    ui.separator();
    // Read once, so the rows of a frame are enabled or disabled together even if the job ends
    // meanwhile.
    const bool running = setup_job_running(state);
    state.cursor = std::min(state.cursor, kSetupRows - 1);
    // In the frame the cursor's row takes the focus, only that row may be
    // activated: the focus kept from before is stale.
    const bool applying = !state.focus_applied;
    // Held until the rows are drawn, so no row's text changes halfway through.
    std::optional<std::uint64_t> activated;
    for (std::uint64_t row = 0; row < kSetupRows; ++row) {
        const bool take = !running && !state.focus_applied && row == state.cursor;
        if (take) state.focus_applied = true;
        const bool pressed = ui.button(setup_row_text(state, row), {.enabled = !running, .take_focus = take});
        if (pressed && (!applying || take)) activated = row;
        if (ui.focused()) state.cursor = row;
    }
    const SetupResult result = activated ? activate_setup_row(state, *activated, shared) : SetupResult::Nothing;
    // Read after the activation, so a job started in this frame shows its progress at once.
    if (state.job) {
        const OnboardingProgress::View view = state.job->view();
        ui.separator();
        ui.progress_bar(view.fraction);
        ui.label(view.error ? *view.error : view.status);
    }
    ui.end_page();
    return result;
}

SetupResult run_setup_page(Ui& ui, SetupPageState& state, const std::shared_ptr<SharedState>& shared,
                           const input::FrameInput& input) {
    if (has_code(input.codes, kNavBack) && !setup_job_running(state)) return SetupResult::Closed;
    return show_setup_page(ui, state, shared);
}

}  // namespace overlay
