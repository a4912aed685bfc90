// The pages through the overlay host: a setting changed on the settings page
// is saved (read back with jq) and reaches the shared state; a folder chosen
// in the folder-mode browser replaces the setup page's install folder.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/overlay_host/overlay_host.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace desktop::overlay_host;
constexpr std::uint8_t Down = overlay::input::kNavDown;
constexpr std::uint8_t Activate = overlay::input::kNavActivate;

// Stands in for the GL painter, so the host can lay out pages and handle navigation without a
// window or a context.
class NullPainter final : public overlay::OverlayPainter {
public:
    void paint() override {}
};

// Drives the host without a display: carry_out_ui_action() opens a page, and each paint() then
// plays one frame with the navigation codes given to it.
class PagesThroughHost : public testing::Test {
protected:
    void SetUp() override {
        home_ = test_support::scratch_dir("pages_through_host");
        // Set before a page is opened, so that the settings are written under the scratch
        // directory, where jq() looks for them.
        setenv("HOME", home_.c_str(), 1);
        shared_->overlay_visible = true;
        shared_->current_machine = machines::MachineKind::Spectrum48K;
        host_.hooks.create_painter = [](overlay::Ui&, int) { return std::make_unique<NullPainter>(); };
        // A fixed width replaces the measuring of text.
        host_.hooks.measure_menu = [](auto, auto) { return 240.0f; };
    }

    void paint(std::vector<std::uint8_t> codes = {}) {
        {
            // The codes are queued and taken under one lock, so they belong to this frame. The
            // block ends before present(), which is given the shared state without the lock held.
            std::lock_guard lock(shared_->mutex);
            shared_->overlay_nav_queue.insert(shared_->overlay_nav_queue.end(), codes.begin(), codes.end());
            take_inputs(host_, *shared_);
        }
        present(host_, shared_, canvas_);
    }

    std::string jq(const std::string& filter) {
        std::string out;
        // The output keeps the line break jq prints, which is why the test expects "false\n" and
        // not "false".
        test_support::run_command("jq -r '" + filter + "' '" + (home_ / ".quorlan/config.json").string() + "'", &out);
        return out;
    }

    fs::path home_;
    std::shared_ptr<frontend::session::SharedState> shared_ = std::make_shared<frontend::session::SharedState>();
    OverlayHost host_;
    Canvas canvas_{1280, 800, 1280, 33, nullptr};
};

TEST_F(PagesThroughHost, AChangedSettingIsSavedAndReachesTheSharedState) {
    carry_out_ui_action(host_, *shared_, frontend::session::ui_action::Preferences{});
    ASSERT_EQ(host_.settings.mode, overlay::settings::SettingsMode::PageList);
    ASSERT_EQ(host_.settings_editor->pages[2].title, "Display");
    // A frame without input comes first so that the new page has been laid out before navigation
    // codes reach it. The same is done after each later change of page.
    paint();
    // Two steps down from the first entry, index 0, reach index 2, the Display page checked above.
    // Activate follows in a frame of its own.
    paint({Down, Down});
    paint({Activate});
    ASSERT_EQ(host_.settings.mode, overlay::settings::SettingsMode::InPage);
    paint();
    // Again from index 0 to index 2, the item whose text is checked at the end.
    paint({Down, Down});
    paint({Activate});  // Maintain aspect ratio: On → Off
    // The change is checked in three places: the saved file, the shared state and the text of the
    // item on the page.
    EXPECT_EQ(jq(".view.maintain_aspect"), "false\n");
    {
        std::lock_guard lock(shared_->mutex);
        EXPECT_FALSE(shared_->maintain_aspect);
    }
    EXPECT_EQ(overlay::settings::item_text(host_.settings_editor->pages[2].items[2]), "Maintain aspect ratio:  Off");
}

TEST_F(PagesThroughHost, TheChosenFolderBecomesTheInstallFolder) {
    const fs::path start = home_ / "Downloads";
    fs::create_directories(start / "Roms");
    carry_out_ui_action(host_, *shared_, frontend::session::ui_action::Setup{});
    ASSERT_TRUE(host_.setup);
    // Replaces the folder the action put there, so that the browser starts in a directory whose
    // contents the test controls.
    host_.setup->install_folder = start.string();
    paint();
    paint({Activate});  // "Install to:  …"
    ASSERT_TRUE(host_.browser);
    paint();
    paint({Down, Down});  // past "Use this folder" and ".." to Roms/
    paint({Activate});
    // Activating a folder enters it and leaves the browser open. The choice is made by "Use this
    // folder" below, which closes the browser and hands the path to the setup page.
    ASSERT_TRUE(host_.browser);
    EXPECT_EQ(host_.browser->state.folder, (start / "Roms").string());
    paint();
    paint({Activate});  // "Use this folder"
    EXPECT_FALSE(host_.browser);
    EXPECT_EQ(host_.setup->install_folder, (start / "Roms").string());
}

}  // namespace
