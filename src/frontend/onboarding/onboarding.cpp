/*
 * Downloads the chosen archives, unpacks them and points the configuration at the result, on a
 * detached thread. start() marks the progress as running and hands a job to run_job, which calls
 * run_steps and turns an error into a log line and a failed progress. The outcome goes back
 * through two shared objects, first the onboarding result under its mutex and then the progress,
 * while cancelling comes in through the shared quit flag.
 */
#include "frontend/onboarding/onboarding.hpp"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.hpp"
#include "frontend/config/config.hpp"
#include "frontend/onboarding/files.hpp"

namespace frontend::onboarding {
namespace {

// This size and the next are upper limits: plan() in extract.cpp refuses an entry that declares
// more, while a smaller one passes.
constexpr std::uint64_t kRomBank = 16384;
constexpr std::uint64_t kCardSize = std::uint64_t{1} << 30;  // the card the image's name declares: 1 GiB
constexpr ExpectedFile kRomFiles[] = {{"48.rom", kRomBank},      {"128-0.rom", kRomBank},   {"128-1.rom", kRomBank},
                                      {"plus3-0.rom", kRomBank}, {"plus3-1.rom", kRomBank}, {"plus3-2.rom", kRomBank},
                                      {"plus3-3.rom", kRomBank}};
constexpr ExpectedFile kSdFiles[] = {{"dorevu-next-1gb.img", kCardSize}, {"tbblue_loader.rom", kRomBank}};
// chosen_items picks by position, so the ROM pack must stay at index 0 and the SD image at index
// 1.
constexpr DownloadItem kItems[] = {
    {"ROM pack", "/downloads/quorlan-classic-roms.zip", kRomFiles},
    {"Next SD image", "/downloads/quorlan-next-sd-1gb.zip", kSdFiles},
};
// Must stay equal to the image's name in kSdFiles: missing_files checks that name, and
// save_configuration then builds the card's path from this one.
constexpr std::string_view kSdImageName = "dorevu-next-1gb.img";

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::onboarding");
    return instance;
}

std::vector<const DownloadItem*> chosen_items(const OnboardingJob& job) {
    std::vector<const DownloadItem*> items;
    if (job.want_roms) items.push_back(&kItems[0]);
    if (job.want_sd) items.push_back(&kItems[1]);
    return items;
}

// "TMPDIR/quorlan-dl-{pid}-{label}-XXXXXX.zip", every character of the label
// but ASCII letters and digits turned into "-".
std::string archive_template(std::string_view label) {
    std::string safe_label(label);
    // "Next SD image" becomes "Next-SD-image". A slash left in a label would add a folder to the
    // path.
    for (char& c : safe_label) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) c = '-';
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path folder = tmpdir != nullptr ? tmpdir : "/tmp";
    return (folder / fmt::format("quorlan-dl-{}-{}-XXXXXX.zip", ::getpid(), safe_label)).string();
}

// Streams one item into a fresh temporary archive and extracts it; the
// archive is gone when this returns.
common::Result<void> fetch_item(const OnboardingJob& job, const DownloadItem& item) {
    std::string archive_path = archive_template(item.label);
    // mkstemps replaces the six X in place, so archive_path holds the real name afterwards. The 4
    // is the length of ".zip", the ending it leaves as it is.
    const int fd = ::mkstemps(archive_path.data(), 4);
    if (fd < 0) return errno_error().context(fmt::format("create {}", archive_path));
    TempFile archive(archive_path);
    Fd file(fd);

    const std::string status = fmt::format("Downloading {}…", item.label);
    std::uint64_t received = 0;
    // Quit is checked before the write, so a block that arrives after cancelling is not stored.
    // The lambda refers to locals of this call and must not be used after it returns.
    auto receive = [&](std::span<const std::uint8_t> bytes, std::uint64_t total) -> common::Result<void> {
        if (auto go_on = check_quit(*job.shared); !go_on) return go_on;
        if (auto wrote = write_all(file.get(), bytes); !wrote) return std::move(wrote).context("write download");
        received += bytes.size();
        job.progress->set(status, received, total);
        return common::success();
    };
    auto stop = [&] { return check_quit(*job.shared); };
    if (auto fetched = job.client.get(item.path, "read download stream", receive, stop); !fetched) return fetched;
    // The archive is read through the descriptor it was written with, so it is not opened again by
    // name.
    return extract_zip(file.get(), job.dest, item, *job.progress, *job.shared);
}

// Every expected file of the chosen items that is not a regular file in the
// destination (links followed).
std::vector<std::string_view> missing_files(const OnboardingJob& job) {
    // Looks at the destination and not at what this run wrote, so a file from an earlier run
    // counts as present.
    std::vector<std::string_view> missing;
    for (const DownloadItem* item : chosen_items(job)) {
        for (const ExpectedFile& file : item->files) {
            struct stat info {};
            if (::stat((job.dest / file.name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                missing.push_back(file.name);
            }
        }
    }
    return missing;
}

// The configuration gets the ROM folder, and the SD image when one was
// fetched; gives the SD card start-up should use.
std::optional<std::filesystem::path> save_configuration(const OnboardingJob& job) {
    const std::filesystem::path image = job.dest / kSdImageName;
    auto saved = config::update([&](config::Config& config) {
        config.roms_dir = job.dest;
        // Set only when the image was fetched, so a run for the ROMs alone keeps the card
        // configured before.
        if (job.want_sd) config.paths.sd0 = image;
    });
    // A failed save does not fail the run: the files are in place, and the result still carries
    // their folder and the card.
    if (!saved) logger()->error("onboarding: config save failed: {}", saved.error().to_string());
    if (job.want_sd) return image;
    return saved ? saved->paths.sd0 : config::Config::load().paths.sd0;
}

common::Result<void> run_steps(const OnboardingJob& job) {
    if (!job.want_roms && !job.want_sd) return common::Error("nothing selected to download");
    std::error_code error;
    std::filesystem::create_directories(job.dest, error);
    // A path that exists but is no folder makes is_directory give false without an error, so one
    // is supplied here.
    if (!error && !std::filesystem::is_directory(job.dest, error)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) return common::Error(error.message()).context(fmt::format("create {}", job.dest.string()));

    for (const DownloadItem* item : chosen_items(job)) {
        // The first failure ends the run before the configuration is touched; files of an item
        // already extracted stay.
        if (auto fetched = fetch_item(job, *item); !fetched) return fetched;
    }
    if (const auto missing = missing_files(job); !missing.empty()) {
        return common::Error(fmt::format("download incomplete — missing {} (the hosted file may be out of date)",
                                         fmt::join(missing, ", ")));
    }
    // Built before the lock is taken, so the mutex is held for the move alone and not while the
    // configuration is saved.
    OnboardingResult result{job.dest, save_configuration(job)};
    {
        std::lock_guard lock(job.shared->mutex);
        job.shared->onboarding_result = std::move(result);
    }
    // Comes after the result is stored, so whoever sees the success finds the result already
    // there.
    job.progress->succeed();
    return common::success();
}

}  // namespace

std::span<const DownloadItem> download_items() { return kItems; }

void start(std::filesystem::path dest, bool want_roms, bool want_sd, std::shared_ptr<SharedState> shared,
           std::shared_ptr<OnboardingProgress> progress, HttpsClient client) {
    // Must come before the thread starts; later, it could overwrite an outcome the thread has
    // already reported.
    progress->mark_running();
    // `progress` is copied and not moved, because the catch below still needs it when the thread
    // cannot be started.
    OnboardingJob job{std::move(dest), want_roms, want_sd, progress, std::move(shared), std::move(client)};
    try {
        std::thread(run_job, std::move(job)).detach();
    } catch (const std::system_error& error) {
        logger()->error("onboarding download failed: start the download thread: {}", error.what());
        progress->fail("start the download thread");
    }
}

// Takes the job by value, as the detached thread outlives the call to start(). A cancelled run
// also ends here as an error, and is logged and reported like the others.
void run_job(OnboardingJob job) {
    if (auto done = run_steps(job); !done) {
        logger()->error("onboarding download failed: {}", done.error().to_string());
        const common::Error* cause = done.error().cause();
        job.progress->fail(done.error().message(), cause ? cause->to_string() : std::string());
    }
}

}  // namespace frontend::onboarding
