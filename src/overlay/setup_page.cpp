#include "overlay/setup_page.hpp"

#include <algorithm>
#include <cfloat>
#include <optional>

#include <imgui.h>

#include "frontend/onboarding/onboarding.hpp"

namespace overlay {
namespace {

using namespace widgets;

constexpr std::uint64_t kFolderRow = 0;
constexpr std::uint64_t kRomsRow = 1;
constexpr std::uint64_t kSdImageRow = 2;
constexpr std::uint64_t kDownloadRow = 3;

std::string box(bool ticked, std::string_view what) {
    return std::string(ticked ? "[x]  " : "[ ]  ") + std::string(what);
}

void start_download(SetupPageState& state, const std::shared_ptr<SharedState>& shared) {
    if (!state.want_roms && !state.want_sd_image) {
        auto notice = std::make_shared<OnboardingProgress>();
        notice->refuse("Tick at least one thing to download.");
        state.job = std::move(notice);
        return;
    }
    auto progress = std::make_shared<OnboardingProgress>();
    frontend::onboarding::start(state.install_folder, state.want_roms, state.want_sd_image, shared, progress,
                                state.client);
    state.job = std::move(progress);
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
            if (!setup_job_running(state)) start_download(state, shared);
            break;
        default: break;
    }
    return SetupResult::Nothing;
}

SetupResult show_setup_page(SetupPageState& state, const std::shared_ptr<SharedState>& shared, FocusKeys keys) {
    begin_page("##setup", kPageWidth);
    heading("Setup");
    label("Download what a machine needs to run software.");
    separator();
    const bool running = setup_job_running(state);
    std::optional<std::uint64_t> focus;
    if (!running) {
        state.cursor = std::min(state.cursor, kSetupRows - 1);
        focus = resolve_focus(kSetupRows, state.cursor, state.focus_applied, state.cursor, keys.moves);
    }
    std::optional<std::uint64_t> activated;
    for (std::uint64_t row = 0; row < kSetupRows; ++row) {
        if (page_button(setup_row_text(state, row), focus == row, keys.activate, !running)) activated = row;
    }
    const SetupResult result = activated ? activate_setup_row(state, *activated, shared) : SetupResult::Nothing;
    if (state.job) {
        const OnboardingProgress::View view = state.job->view();
        separator();
        ImGui::ProgressBar(std::clamp(view.fraction, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0.0f), "");
        label(view.error ? *view.error : view.status);
    }
    end_page();
    return result;
}

SetupResult run_setup_page(SetupPageState& state, const std::shared_ptr<SharedState>& shared,
                           const FrameInput& input) {
    if (has_code(input.codes, Back) && !setup_job_running(state)) return SetupResult::Closed;
    return show_setup_page(state, shared, focus_keys(input));
}

}  // namespace overlay
