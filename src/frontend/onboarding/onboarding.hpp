#pragma once
// The first-run download: fetches the classic ROM pack and the Next SD image
// from the maker's server on a thread of its own, unpacks them into the
// chosen folder, points the configuration at them and hands the paths to the
// emulation start-up through the shared state.

#include <filesystem>
#include <memory>
#include <span>

#include "common/result.hpp"
#include "frontend/onboarding/extract.hpp"
#include "frontend/onboarding/https_client.hpp"
#include "frontend/onboarding/progress.hpp"

namespace frontend::onboarding {

// The downloads, in the order of work.
std::span<const DownloadItem> download_items();

struct OnboardingJob {
    std::filesystem::path dest;
    bool want_roms = false;
    bool want_sd = false;
    std::shared_ptr<OnboardingProgress> progress;
    std::shared_ptr<SharedState> shared;
    HttpsClient client;
};

// Marks the (fresh) progress record running and runs the job on a detached
// thread; returns at once.
void start(std::filesystem::path dest, bool want_roms, bool want_sd, std::shared_ptr<SharedState> shared,
           std::shared_ptr<OnboardingProgress> progress, HttpsClient client = HttpsClient());

// The job itself; its outcome reaches the program only through the progress
// record, the shared state's result, the configuration file and the log.
void run_job(OnboardingJob job);

}  // namespace frontend::onboarding
