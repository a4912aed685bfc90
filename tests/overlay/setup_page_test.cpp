// The setup page against the local HTTPS server: its rows, the notice when
// nothing is ticked, and a download that disables the page until it ends.
// The download is held after its first piece until the test releases it, so
// every frame sent while it runs is known to see it running.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/onboarding/make_zip.hpp"
#include "overlay/gui_frame.hpp"
#include "overlay/setup_page.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace overlay;
using namespace overlay::input;
using https_test::LocalHttps;
using https_test::Server;

// One server and one archive serve the whole suite, since LocalHttps is started on a docroot that
// must already hold the zip. The home folder, page state, shared state and GUI are made anew for
// each test, so ticks, focus and jobs don't carry over.
class SetupPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path docroot = test_support::scratch_dir("setup-docroot");
        archive_ = docroot / "ok/downloads/quorlan-classic-roms.zip";
        onboarding_test::make_zip(archive_,
                                  {"48.rom@16384", "padding.bin@400000", "128-0.rom@16384", "128-1.rom@16384", "plus3-0.rom@16384",
                                   "plus3-1.rom@16384", "plus3-2.rom@16384", "plus3-3.rom@16384"},
                                  true);
        server_ = new LocalHttps(docroot);
    }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        const fs::path home = test_support::scratch_dir("setup-home");
        ::setenv("HOME", home.c_str(), 1);
        dest_ = home / "Quorlan";
        state_.install_folder = dest_.string();
        state_.client = server_->client(Server::main, "/gated/ok");
        // An empty first frame lets the page place its initial focus. The tests count their moves
        // from there, with the cursor on row 0.
        frame({});
    }

    // Runs one GUI frame with these navigation codes and returns what the page answered. state_
    // and shared_ live on between calls, so a test is a sequence of frames that build on one
    // another.
    SetupResult frame(std::vector<std::uint8_t> codes) {
        return gui_(codes, {}, [&](Ui& ui, const FrameInput& input) { return run_setup_page(ui, state_, shared_, input); });
    }

    // Creates an empty file beside the archive, named like it with ".release" added; the temporary
    // stream closes it at once. Nothing in this fixture removes it, so a later test in the suite
    // that wants a held download would have to.
    static void release_download() { std::ofstream(archive_.string() + ".release"); }

    static inline LocalHttps* server_ = nullptr;
    static inline fs::path archive_;
    fs::path dest_;
    SetupPageState state_;
    std::shared_ptr<SharedState> shared_ = std::make_shared<SharedState>();
    overlay_test::GuiFrame gui_;
};

TEST_F(SetupPage, OpensWithBothTickedAndTheFocusOnTheFolder) {
    EXPECT_EQ(setup_row_text(state_, 0), "Install to:  " + dest_.string());
    EXPECT_EQ(setup_row_text(state_, 1), "[x]  ZX Spectrum ROMs");
    EXPECT_EQ(setup_row_text(state_, 2), "[x]  Spectrum Next SD card image");
    EXPECT_EQ(setup_row_text(state_, 3), "Download");
    EXPECT_EQ(state_.cursor, 0u);
    EXPECT_TRUE(state_.focus_applied);
    EXPECT_FALSE(state_.job);
    EXPECT_EQ(frame({kNavActivate}), SetupResult::ChooseFolder);
}

TEST_F(SetupPage, NothingTickedShowsTheNoticeAndStartsNothing) {
    // Each frame moves down one row and activates it: 0 to 1 unticks the ROMs, 1 to 2 the SD
    // image, and the third frame goes from 2 to 3, Download.
    frame({kNavDown, kNavActivate});
    frame({kNavDown, kNavActivate});
    EXPECT_EQ(setup_row_text(state_, 1), "[ ]  ZX Spectrum ROMs");
    EXPECT_EQ(setup_row_text(state_, 2), "[ ]  Spectrum Next SD card image");
    EXPECT_EQ(frame({kNavDown, kNavActivate}), SetupResult::Nothing);
    // The notice travels in a job object that never ran, so a non-null state_.job does not mean a
    // download is going on; setup_job_running tells the two apart.
    ASSERT_TRUE(state_.job);
    const auto notice = state_.job->view();
    EXPECT_EQ(notice.error, "Tick at least one thing to download.");
    EXPECT_EQ(notice.fraction, 0.0f);
    EXPECT_FALSE(setup_job_running(state_));
    EXPECT_FALSE(fs::exists(dest_));
    // Idle: Back closes.
    EXPECT_EQ(frame({kNavBack}), SetupResult::Closed);
}

TEST_F(SetupPage, ADownloadDisablesThePageUntilItIsDone) {
    // Both moves take effect before the activation, from row 0 to row 2; the next frame goes on
    // from 2 to 3.
    frame({kNavDown, kNavDown, kNavActivate});  // untick the SD image
    frame({kNavDown, kNavActivate});            // Download
    ASSERT_TRUE(state_.job);
    // A second owner, so the final view can still be read below whatever the page does with
    // state_.job.
    const std::shared_ptr<OnboardingProgress> job = state_.job;
    EXPECT_TRUE(setup_job_running(state_));

    // Back is ignored and no row reacts while the job runs.
    bool seen_partial = false;
    // On a live page these codes would close it, or move from row 3 to row 2 and tick the SD image
    // again, which the checks would catch. The limit is about 30 seconds of sleeping, so a stuck
    // download fails instead of hanging.
    for (int i = 0; i < 3000 && !seen_partial; ++i) {
        EXPECT_EQ(frame({kNavBack, kNavUp, kNavActivate}), SetupResult::Nothing);
        EXPECT_TRUE(state_.want_roms);
        EXPECT_FALSE(state_.want_sd_image);
        const auto view = job->view();
        seen_partial = view.fraction > 0.0f && view.fraction < 1.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen_partial);
    // A partial fraction has been seen and the rest is still held back, so this frame surely falls
    // inside the running job.
    EXPECT_EQ(frame({kNavBack, kNavUp, kNavActivate}), SetupResult::Nothing);
    EXPECT_TRUE(setup_job_running(state_));

    release_download();
    for (int i = 0; i < 3000 && setup_job_running(state_); ++i) {
        frame({});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto view = job->view();
    EXPECT_TRUE(view.done) << view.error.value_or("");
    EXPECT_EQ(view.status, "Done.");
    EXPECT_TRUE(fs::exists(dest_ / "48.rom"));
    // The focus is back on Download; Back now closes.
    EXPECT_EQ(frame({}), SetupResult::Nothing);
    EXPECT_EQ(state_.cursor, 3u);
    EXPECT_EQ(frame({kNavBack}), SetupResult::Closed);
}

}  // namespace
