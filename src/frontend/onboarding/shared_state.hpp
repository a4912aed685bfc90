#pragma once
// The fields of the record shared by the desktop, the overlay and the
// emulation thread that the first-run download uses. Every access holds
// `mutex` for a few field reads or writes only.

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/result.hpp"

namespace frontend::onboarding {

// What a successful download hands to the emulation start-up.
struct OnboardingResult {
    std::filesystem::path roms_dir;
    // The SD image fetched, else the configured paths.sd0 (none when unset).
    std::optional<std::filesystem::path> sd0;
};

struct SharedState {
    std::mutex mutex;
    bool quit = false;
    std::optional<OnboardingResult> onboarding_result;
};

// "cancelled" once `quit` is set.
inline common::Result<void> check_quit(SharedState& shared) {
    bool quit = false;
    {
        std::lock_guard lock(shared.mutex);
        quit = shared.quit;
    }
    if (quit) return common::Error("cancelled");
    return common::success();
}

}  // namespace frontend::onboarding
