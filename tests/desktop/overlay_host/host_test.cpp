// The overlay host: what it takes from the shared state, the commands it
// runs, the pages it opens for their actions, what the pages' results do,
// what hiding the overlay closes, the file browser's filter and start folder,
// and the overlay's size.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/overlay_host/overlay_host.hpp"
#include "desktop/overlay_host/sizing.hpp"
#include "frontend/config/folders.hpp"
#include "frontend/onboarding/progress.hpp"
#include "sdcard/fat_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = frontend::session;
using namespace desktop::overlay_host;
using machines::MachineKind;
// Drives an OverlayHost the way a window would, through the shared state and without a real window
// or graphics. The fixture's paint queues navigation codes, lets take_inputs collect them under
// the mutex, and then runs one frame with present. choose builds on paint to activate a menu
// command, while other tests hand an action straight to carry_out_ui_action or open_browser. The
// results are read from the host's pages and from the requests left in the shared state.
constexpr std::uint8_t Activate = overlay::input::kNavActivate;
constexpr std::uint8_t Back = overlay::input::kNavBack;
constexpr std::uint8_t Left = overlay::input::kNavLeft;
constexpr std::uint8_t Right = overlay::input::kNavRight;

// Draws nothing, but it has to exist: present runs no frame when create_painter returns null, as
// the last test shows.
class NullPainter final : public overlay::OverlayPainter {
public:
    void paint() override {}
};

// Reports whatever reading a test has put in it, so the size of the display does not depend on the
// machine running the tests.
class FakeDisplays final : public desktop::display_watch::DisplaySource {
public:
    Reading reading{"LCD", 1080, 96.0};
    int index() override { return 0; }
    Reading read(int) override { return reading; }
};

class Host : public testing::Test {
protected:
    void SetUp() override {
        home_ = test_support::scratch_dir("overlay_host_home");
        // The configuration and the default folders are looked up under HOME, so a scratch folder
        // keeps the user's own settings out of the results. The variable stays set for the whole
        // process after the test.
        setenv("HOME", home_.c_str(), 1);
        shared->overlay_visible = true;
        shared->current_machine = MachineKind::Spectrum48K;
        host.hooks.create_painter = [](overlay::Ui&, int) { return std::make_unique<NullPainter>(); };
        // Counts its calls and returns menu_points as it is at that moment, so a test can change
        // the height between two paints.
        host.hooks.measure_menu = [this](auto, auto) {
            ++measures;
            return menu_points;
        };
    }

    // One paint: the queued input is taken; a frame runs while the overlay is shown.
    void paint(std::vector<std::uint8_t> codes = {}, std::vector<std::uint32_t> typed = {}) {
        // Copied while the lock is held, because the frame below runs after it is released. It
        // tells whether the overlay was visible when the input was taken; a Back that hides it
        // takes effect only in the frame.
        bool shown = false;
        {
            std::lock_guard lock(shared->mutex);
            shared->overlay_nav_queue.insert(shared->overlay_nav_queue.end(), codes.begin(), codes.end());
            shared->overlay_key_queue.insert(shared->overlay_key_queue.end(), typed.begin(), typed.end());
            take_inputs(host, *shared);
            shown = shared->overlay_visible;
        }
        // Called without the mutex, since a frame can open a file browser and the host is expected
        // to do that unlocked.
        if (shown) present(host, shared, canvas);
    }

    // Runs a command from its group with one frame.
    void choose(std::uint32_t id) {
        // The id must be among the items of its group, as the search below has no other end. The
        // menu is put straight onto the command instead of being walked there with key codes.
        std::vector<overlay::OverlayMenuItem> items;
        {
            std::lock_guard lock(shared->mutex);
            items = overlay::overlay_menu_items(*shared, overlay::menu_group_of(id));
        }
        host.menu.open_group = overlay::menu_group_of(id);
        host.menu.cursor = 0;
        while (items[host.menu.cursor].id != id) ++host.menu.cursor;
        // Cleared so that the frame moves the focus to the cursor set above before Activate is
        // handled.
        host.menu.focus_applied = false;
        paint({Activate});
    }

    // Gives a readable value when no page is open, so a failed comparison prints "(none)" and does
    // not read an empty optional.
    std::string heading() const { return host.message.page ? host.message.page->heading : "(none)"; }

    fs::path home_;
    std::shared_ptr<session::SharedState> shared = std::make_shared<session::SharedState>();
    OverlayHost host;
    // The first and third numbers are equal, which gives a display scale of 1; the scale test
    // doubles the first to get 2. There is no display source unless a test supplies one.
    Canvas canvas{1280, 800, 1280, 33, nullptr};
    int measures = 0;
    float menu_points = 240.0f;
};

TEST_F(Host, MenuCommandsRunOrBecomePages) {
    choose(1);  // Reset: run
    EXPECT_TRUE(shared->reset_request);
    choose(8);  // 128K: run
    EXPECT_EQ(shared->machine_request, MachineKind::Spectrum128K);
    choose(34);  // Documentation: the link waits for the UI tick
    // The host does not open the link itself. It leaves the action here, unlike Preferences, Setup
    // and About below, which become pages in the same frame.
    ASSERT_TRUE(shared->pending_action.has_value());
    EXPECT_TRUE(std::holds_alternative<session::ui_action::OpenUrl>(*shared->pending_action));
    choose(5);  // Preferences: the settings page at its list
    EXPECT_EQ(host.settings.mode, overlay::settings::SettingsMode::PageList);
    ASSERT_TRUE(host.settings_editor.has_value());
    EXPECT_FALSE(host.settings_editor->pages.empty());
    // Closes the settings page so that the next choose reaches the menu again.
    paint({Back});
    EXPECT_EQ(host.settings.mode, overlay::settings::SettingsMode::Hidden);
    choose(35);  // Setup
    ASSERT_TRUE(host.setup.has_value());
    EXPECT_EQ(host.setup->install_folder, frontend::config::default_data_dir().string());
    paint({Back});
    EXPECT_FALSE(host.setup.has_value());
    choose(36);  // About
    EXPECT_EQ(heading(), "Quorlan");
    EXPECT_EQ(host.message.page->title, "About Quorlan");
}

// Each action is carried out while the page before it is still open, so none of them may rely on
// the old page having been closed first.
TEST_F(Host, AMessagePageReplacesTheOneShown) {
    carry_out_ui_action(host, *shared, session::ui_action::Message{"body", "title", "Careful", session::MessageKind::Warning});
    EXPECT_EQ(heading(), "Careful");
    EXPECT_EQ(host.message.page->buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(host.message.page->kind, session::MessageKind::Warning);
    carry_out_ui_action(host, *shared, session::ui_action::About{});
    EXPECT_EQ(heading(), "Quorlan");
    carry_out_ui_action(host, *shared, session::ui_action::Exit{});
    EXPECT_EQ(heading(), "Quit Quorlan?");
    carry_out_ui_action(host, *shared, session::ui_action::ScanSdCard{1});
    EXPECT_EQ(heading(), "Nothing to scan");
    // The exit page shown earlier had a quit waiting for its answer. A page that replaces it must
    // clear that, or the OK below would answer the old question.
    EXPECT_EQ(host.confirm, ConfirmAction{});
    paint({Activate});
    EXPECT_FALSE(host.message.page.has_value());
}

// Serves the card flushes a frame loop would, for a writable card with no
// unsaved changes.
class FlushServer {
public:
    // The state is captured by reference and has to outlive this object. In the test it belongs to
    // the fixture, which is destroyed after the local server.
    explicit FlushServer(session::SharedState& shared)
        : thread_([this, &shared] {
              while (!stop_) {
                  {
                      std::lock_guard lock(shared.mutex);
                      for (std::size_t slot = 0; slot < 2; ++slot) {
                          // Clears the request while reading it, so one request is counted as one
                          // flush.
                          if (!std::exchange(shared.sd_flush_request[slot], false)) continue;
                          // The count and the slot's details change under the same lock, so
                          // whoever sees the new count also sees the details that go with it.
                          ++shared.sd_flushes_done[slot];
                          shared.sd_slots[slot] = machines::SdSlotInfo{"card.img", 0, 3, false, false, true};
                      }
                  }
                  // Sleeps outside the locked scope, which leaves the mutex free for the thread
                  // that waits for the flush.
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~FlushServer() {
        // The loop has to be told to end before the join, and the join has to happen before
        // thread_ is destroyed, because destroying a joinable std::thread terminates the program.
        stop_ = true;
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads the flag at once.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Host, ScanFixOffersReformatOnlyForABrokenCard) {
    const fs::path dir = test_support::scratch_dir("overlay_host_cards");
    const fs::path card = fat_test::make_card_image(dir, 40);
    // Started before the first scan, which asks for a flush of the card; nothing else in this test
    // would answer it.
    FlushServer server(*shared);
    shared->sd_card_paths[1] = card;
    carry_out_ui_action(host, *shared, session::ui_action::ScanSdCard{1});
    EXPECT_EQ(heading(), "card.img looks healthy");
    EXPECT_EQ(host.message.page->buttons, std::vector<std::string>{"OK"});
    // The healthy page has a single button, so Right finds no second one and Activate only closes
    // the page.
    paint({Right, Activate});
    EXPECT_FALSE(shared->sd_reformat_request);

    // Over the FAT: the card has no readable file system.
    std::string output;
    // Zeroes 64 sectors of 512 bytes from sector 2048, that is 32,768 bytes starting 1 MiB into
    // the image. notrunc keeps the rest of the file, and sector 0 with the partition table is left
    // as it was.
    ASSERT_EQ(test_support::run_command("dd if=/dev/zero of=" + card.string() +
                                            " bs=512 seek=2048 count=64 conv=notrunc 2>&1",
                                        &output),
              0)
        << output;
    carry_out_ui_action(host, *shared, session::ui_action::ScanSdCard{1});
    EXPECT_EQ(heading(), "card.img: no readable filesystem");
    EXPECT_EQ(host.message.page->buttons, (std::vector<std::string>{"Cancel", "Reformat\u2026"}));
    paint({Back});
    EXPECT_FALSE(shared->sd_reformat_request);
    carry_out_ui_action(host, *shared, session::ui_action::ScanSdCard{1});
    // Cancel has the focus at first, so it takes Right and then Activate to ask for the reformat.
    // The Back above leaves the page without asking.
    paint({Right, Activate});
    EXPECT_TRUE(shared->sd_reformat_request);
    EXPECT_EQ(shared->sd_reformat_slot, 1);
}

TEST_F(Host, OnlyQuitOnTheExitPageClosesTheWindow) {
    struct Case {
        const char* shows;
        // Each inner list is the input of one paint, so the same keys can be tried within one
        // frame and spread over several.
        std::vector<std::vector<std::uint8_t>> frames;
        bool quits;
    };
    const Case cases[] = {
        {"Quit", {{Right}, {Activate}}, true},
        {"Quit in one frame", {{Right, Activate}}, true},
        {"Cancel", {{Activate}}, false},
        {"Back", {{Right}, {Back}}, false},
        {"Right, then Left back to Cancel", {{Right}, {Left, Activate}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        // The cases share one fixture, so a quit from the case before must not be left over.
        shared->overlay_quit_request = false;
        choose(6);  // Exit
        ASSERT_EQ(heading(), "Quit Quorlan?");
        for (const auto& frame : c.frames) paint(frame);
        EXPECT_FALSE(host.message.page.has_value());
        EXPECT_EQ(shared->overlay_quit_request, c.quits);
        EXPECT_TRUE(shared->overlay_visible);
    }
}

// Ejecting the running Next's card asks first: Cancel keeps it.
TEST_F(Host, EjectingTheNextsCardAsksFirst) {
    {
        std::lock_guard lock(shared->mutex);
        shared->current_machine = MachineKind::SpectrumNext;
        shared->sd_card_paths[0] = "/cards/boot.img";
    }
    // Cancel comes first: it must leave the card attached and the queue empty, and the second
    // round relies on both to ask again and to find only its own entry.
    for (const bool eject : {false, true}) {
        SCOPED_TRACE(eject);
        choose(55);  // SD0 Eject
        ASSERT_EQ(heading(), "Ejecting the card restarts the ZX Spectrum Next. Eject?");
        if (eject) paint({Right});
        paint({Activate});
        EXPECT_FALSE(host.message.page.has_value());
        std::lock_guard lock(shared->mutex);
        // A confirmed eject queues slot number 0; it is not carried out here.
        EXPECT_EQ(shared->sd_eject_queue, eject ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{});
    }
}

TEST_F(Host, AFileDialogOpensTheBrowserUnlockedAndTheChoiceIsApplied) {
    const fs::path folder = test_support::scratch_dir("overlay_host_files");
    fs::create_directories(folder / "sub");
    test_support::write_text(folder / "sub" / "game.sna", std::string(49179, '\0'));
    test_support::write_text(folder / "notes.txt", "x");
    host.browse_folder = folder.string();
    bool unlocked = false;
    // Tries the mutex without waiting: if the host still held it, the test would fail on the flag
    // and not hang on a lock.
    host.hooks.before_file_browser = [&] {
        std::unique_lock lock(shared->mutex, std::try_to_lock);
        unlocked = lock.owns_lock();
    };
    choose(0);  // Open…: its wildcard ends in all files
    EXPECT_TRUE(unlocked);
    ASSERT_TRUE(host.browser.has_value());
    std::vector<std::string> names;
    for (const auto& entry : host.browser->state.entries) names.push_back(entry.name);
    // The parent entry comes first, then folders, then files.
    EXPECT_EQ(names, (std::vector<std::string>{"..", "sub", "notes.txt"}));

    // Into "sub", then the file.
    host.browser->state.focus_name = "sub";
    host.browser->state.focus_applied = false;
    paint({Activate});
    ASSERT_EQ(host.browser->state.folder, (folder / "sub").string());
    host.browser->state.focus_name = "game.sna";
    host.browser->state.focus_applied = false;
    paint({Activate});
    EXPECT_FALSE(host.browser.has_value());
    // Choosing a file both closes the browser and leaves the full path as a request in the shared
    // state.
    EXPECT_EQ(shared->open_path, folder / "sub" / "game.sna");

    // The next browser starts in the folder of the last.
    carry_out_ui_action(host, *shared, session::ui_action::FileDialog{{"Insert", "Tapes|*.tap", {}}});
    EXPECT_EQ(host.browser->state.folder, (folder / "sub").string());
    paint({Back});
    EXPECT_FALSE(host.browser.has_value());
}

TEST_F(Host, TheBrowserListsWhatTheWildcardLetsThrough) {
    const fs::path folder = test_support::scratch_dir("overlay_host_filter");
    // The names cover upper and mixed case, another type, a name without an extension and a dot
    // file. The dot file is missing from all the expected lists, even where the wildcard is "*".
    for (const char* name : {"a.IMG", "b.mmc", "c.Hdf", "d.txt", "e", ".hidden.img"}) {
        test_support::write_text(folder / name, "x");
    }
    fs::create_directories(folder / "sub");
    struct Case {
        const char* wildcard;
        std::vector<std::string> names;
    };
    // The first wildcard ends in *.*, which lets the other types through as well. The second has
    // only its three patterns, and neither the space after the semicolon nor the capitals in *.MMC
    // matter.
    const Case cases[] = {
        {"SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*",
         {"..", "sub", "a.IMG", "b.mmc", "c.Hdf", "d.txt", "e"}},
        {"SD-card images|*.img; *.MMC;*.hdf", {"..", "sub", "a.IMG", "b.mmc", "c.Hdf"}},
        {"Everything|*", {"..", "sub", "a.IMG", "b.mmc", "c.Hdf", "d.txt", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wildcard);
        host.browse_folder = folder.string();
        open_browser(host, browse::File{{"Attach", c.wildcard, {}}});
        std::vector<std::string> names;
        for (const auto& entry : host.browser->state.entries) names.push_back(entry.name);
        EXPECT_EQ(names, c.names);
    }
    // Only the part after the bar counts: "*.tap;*.TZX" is split at the semicolon, loses the "*."
    // and is lowered to "tap" and "tzx".
    EXPECT_EQ(wildcard_extensions("Tapes (*.tap;*.tzx)|*.tap;*.TZX"), (std::vector<std::string>{"tap", "tzx"}));
    EXPECT_TRUE(wildcard_extensions("").empty());

    // A folder setting and the install folder list folders only.
    open_browser(host, browse::SettingPath{"ROM folder", "", frontend::settings::SettingKey::RomsDir});
    EXPECT_TRUE(host.browser->state.folders_only);
    // The setup page has to exist first, because the browser for the install folder starts in the
    // folder that page holds.
    host.setup = new_setup_page();
    host.setup->install_folder = folder.string();
    open_browser(host, browse::InstallFolder{});
    EXPECT_EQ(host.browser->state.folder, folder.string());
    // These are ".." and "sub"; the files written above are left out.
    EXPECT_EQ(host.browser->state.entries.size(), 2u);
}

TEST_F(Host, BackAtTheTopHidesTheOverlayAndHidingClosesPages) {
    paint({Back});
    EXPECT_FALSE(shared->overlay_visible);

    host.menu.open_group = 2;
    host.menu.cursor = host.menu.top_cursor = 3;
    open_browser(host, browse::File{{"Open", "All|*.*", {}}});
    // Kept because the browser is gone after closing, while its folder should live on as the start
    // of the next one.
    const std::string folder = host.browser->state.folder;
    carry_out_ui_action(host, *shared, session::ui_action::Preferences{});
    carry_out_ui_action(host, *shared, session::ui_action::About{});
    host.setup = new_setup_page();
    host.setup->job = std::make_shared<frontend::onboarding::OnboardingProgress>();
    // A running job is what keeps the setup page open through the first close. Once fail has ended
    // it, the second close removes the page.
    host.setup->job->mark_running();
    close_overlay_pages(host);
    EXPECT_EQ(host.menu.open_group, overlay::kTopLevel);
    EXPECT_EQ(host.menu.cursor, 0u);
    EXPECT_EQ(host.menu.top_cursor, 0u);
    EXPECT_FALSE(host.browser.has_value());
    EXPECT_EQ(host.browse_folder, folder);
    EXPECT_EQ(host.settings.mode, overlay::settings::SettingsMode::Hidden);
    EXPECT_FALSE(host.settings_editor.has_value());
    EXPECT_EQ(heading(), "Quorlan") << "the message page stays";
    EXPECT_TRUE(host.setup.has_value()) << "its download runs";
    host.setup->job->fail("no network");
    close_overlay_pages(host);
    EXPECT_FALSE(host.setup.has_value());
}

TEST_F(Host, InputWhileHiddenIsTakenAndDropped) {
    shared->overlay_visible = false;
    paint({Back, Back}, {'a'});
    EXPECT_TRUE(shared->overlay_nav_queue.empty());
    EXPECT_TRUE(shared->overlay_key_queue.empty());
    // If the two Backs had been kept while hidden, this next frame would act on them and hide the
    // overlay again.
    shared->overlay_visible = true;
    paint();
    EXPECT_TRUE(shared->overlay_visible);
}

TEST(OverlaySizing, ZoomFollowsTheConfigurationTheDisplayAndTheMenu) {
    struct Case {
        const char* shows;
        std::optional<float> configured;
        bool small;
        int height;
        float scale;
        float menu;
        float zoom;
    };
    // For a small display the zoom is (height - 32) / (menu * scale): 768 / 240 gives 3.2, and 768
    // / 480 at scale 2 gives 1.6. A configured value above 0 wins over that. Without a usable
    // height or menu measurement the zoom is 1.6, as for a canvas of 20, where 20 - 32 is
    // negative.
    const Case cases[] = {
        {"configured", 2.5f, true, 800, 1.0f, 240.0f, 2.5f},
        {"configured 0 is not set", 0.0f, false, 800, 1.0f, 240.0f, 1.6f},
        {"configured below 0 is not set", -1.0f, false, 800, 1.0f, 240.0f, 1.6f},
        {"not small", std::nullopt, false, 2160, 1.0f, 240.0f, 1.6f},
        {"small: the menu fills the height less 32", std::nullopt, true, 800, 1.0f, 240.0f, 3.2f},
        {"small at scale 2", std::nullopt, true, 800, 2.0f, 240.0f, 1.6f},
        {"small, menu not measured", std::nullopt, true, 800, 1.0f, 0.0f, 1.6f},
        {"small, a canvas shorter than the reserve", std::nullopt, true, 20, 1.0f, 240.0f, 1.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        EXPECT_FLOAT_EQ(overlay_zoom(c.configured, c.small, c.height, c.scale, c.menu), c.zoom);
    }
    // The scale is the first number divided by the second, but not below 1: 1000 / 1280 still
    // gives 1. A zero divisor also gives 1.
    EXPECT_FLOAT_EQ(display_scale(2560, 1280), 2.0f);
    EXPECT_FLOAT_EQ(display_scale(1000, 1280), 1.0f);
    EXPECT_FLOAT_EQ(display_scale(1280, 0), 1.0f);
}

TEST_F(Host, TheScaleIsLoggedOnceAndASmallDisplayMeasuresTheMenuOnce) {
    test_support::LogCapture log({"overlay", "desktop::overlay_host"}, spdlog::level::info);
    FakeDisplays displays;
    displays.reading = {"LCD", 800, 210.0};
    canvas = {2560, 1600, 1280, 33, &displays};
    paint();
    paint();
    EXPECT_EQ(log.count("overlay: display scale 2"), 1u);
    EXPECT_FLOAT_EQ(host.gui.native_pixels_per_point(), 2.0f);
    // 1568 / 480, about 3.27. Both paints use the one measurement, so the zoom stays the same
    // between them.
    EXPECT_FLOAT_EQ(host.gui.zoom_factor(), (1600.0f - 32.0f) / (240.0f * 2.0f));
    EXPECT_EQ(measures, 1);
    EXPECT_EQ(log.count("overlay: menu top level is 240 points tall"), 1u);

    // Another endpoint: measured again.
    shared->debug_endpoints.push_back({"ZQP", "[::1]:11001"});
    menu_points = 260.0f;
    paint();
    EXPECT_EQ(measures, 2);
    EXPECT_FLOAT_EQ(host.gui.zoom_factor(), (1600.0f - 32.0f) / (260.0f * 2.0f));
}

TEST_F(Host, NoPainterNoFrame) {
    int tries = 0;
    host.hooks.create_painter = [&](overlay::Ui&, int) -> std::unique_ptr<overlay::OverlayPainter> {
        ++tries;
        return nullptr;
    };
    paint({Back});
    paint();
    // The null painter is not remembered, so each paint of a visible overlay tries to create one
    // again.
    EXPECT_EQ(tries, 2);
    EXPECT_TRUE(shared->overlay_visible) << "the Back of a paint without a frame is dropped";
}

}  // namespace
