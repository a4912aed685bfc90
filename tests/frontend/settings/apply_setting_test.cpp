// Edits on the settings screen: the stored field, the shared state's
// requests and copies, the log, and saves that never hold the shared lock or
// revert another writer's keys. Runs a thread of its own (ThreadSanitizer).
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/settings/apply_setting.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using frontend::config::Config;
using frontend::session::SdAttachRequest;
using frontend::session::SharedState;
using frontend::settings::apply_setting_change;
using frontend::settings::Choice;
using frontend::settings::Number;
using frontend::settings::Path;
using frontend::settings::SettingKey;
using frontend::settings::SettingsEditor;
using frontend::settings::SettingValue;
using frontend::settings::Toggle;
using K = SettingKey;

// Holds an editor and a shared state, and sends each edit through apply_setting_change as the
// screen would. Tests then compare three places: the stored config, the editor's copy and the
// shared state.
class ApplySetting : public ::testing::Test {
protected:
    // HOME has to be set before the first access to the config, so that the tests read and write
    // in the scratch directory and not in the user's own settings.
    void SetUp() override {
        const fs::path home = test_support::scratch_dir("settings-home");
        ::setenv("HOME", home.c_str(), 1);
        ASSERT_TRUE(frontend::config::update([](Config&) {}).ok());
        start_editor();
    }

    // Loads the stored config and builds the pages from it. A test that changes the config behind
    // the editor's back has to call this again, or the editor goes on working from its old copy.
    void start_editor() {
        // Assigning a new editor also drops its save function, which is why save is set again
        // below.
        editor_ = SettingsEditor{Config::load()};
        editor_.pages = frontend::settings::build_settings_pages(editor_.config);
        // Every save checks that the shared state is not locked meanwhile.
        editor_.save = [this](const std::function<void(Config&)>& change) {
            EXPECT_TRUE(shared_.mutex.try_lock()) << "shared state locked during the save";
            shared_.mutex.unlock();
            // Counted so that a test can show the lock check above was really reached.
            ++saves_;
            return frontend::config::update(change);
        };
    }

    void edit(SettingKey key, SettingValue value) { apply_setting_change(editor_, key, std::move(value), shared_); }

    // Reads the built pages, not the config, so it shows whether an edit reached the screen's own
    // items. Only Choice and Number are turned into text. A key of another kind, or one on no
    // page, gives "?".
    std::string shown(SettingKey key) const {
        for (const auto& page : editor_.pages) {
            for (const auto& item : page.items) {
                if (item.key != key) continue;
                // at() throws if the selected index lies outside the options.
                if (const auto* choice = std::get_if<Choice>(&item.value)) return choice->options.at(choice->selected);
                if (const auto* number = std::get_if<Number>(&item.value)) return std::to_string(number->value);
            }
        }
        return "?";
    }

    SettingsEditor editor_;
    SharedState shared_;
    int saves_ = 0;
};

// Each row passes a value as a control would deliver it, then checks the stored field and, where
// one exists, its copy in the shared state. Many Choice values come with no options, so only the
// index counts: for the maximum speed index 0 stores no limit and index 4 stores 3.
TEST_F(ApplySetting, EachEditStoresItsNormalisedFieldAndCopiesWhatTheEmulationNeeds) {
    struct Case {
        const char* what;
        SettingKey key;
        SettingValue value;
        std::function<void(const Config&, const SharedState&)> check;
    } cases[] = {
        {"master -48", K::VolumeMaster, Number{-48, -48, 12, "dB"},
         [](const Config& c, const SharedState& s) {
             // The bottom of the range is stored as silence, not as the gain of about 0.004 that
             // -48 dB works out to.
             EXPECT_EQ(c.audio.master, 0.0f);
             EXPECT_EQ(s.mix_levels[0], 0.0f);
             EXPECT_TRUE(s.mix_levels_changed);
         }},
        {"master 0", K::VolumeMaster, Number{0, -48, 12, "dB"},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.audio.master, 1.0f); }},
        {"master -6", K::VolumeMaster, Number{-6, -48, 12, "dB"},
         [](const Config& c, const SharedState&) { EXPECT_NEAR(c.audio.master, 0.501f, 0.001f); }},
        {"master 12", K::VolumeMaster, Number{12, -48, 12, "dB"},
         [](const Config& c, const SharedState& s) {
             // Decibels become a gain of 10^(dB/20): 12 gives 3.98, 0 gives 1 and -6 gives 0.501.
             EXPECT_NEAR(c.audio.master, 3.98f, 0.01f);
             EXPECT_NEAR(s.mix_levels[0], 3.98f, 0.01f);
         }},
        {"beeper -60", K::VolumeBeeper, Number{-60, -48, 12, "dB"},
         [](const Config& c, const SharedState& s) {
             // -60 lies below the minimum and is treated like -48. Ports are held to their range
             // in the same way: 0 becomes 1 and 70000 becomes 65535.
             EXPECT_EQ(c.audio.beeper, 0.0f);
             EXPECT_EQ(s.mix_levels[3], 0.0f);
         }},
        {"scale x1", K::Scale, Choice{{"×1", "×2", "×3", "×4"}, 0},
         [](const Config& c, const SharedState& s) {
             // The stored scale is the index plus one, so index 0 gives 1 and index 3 gives 4.
             EXPECT_EQ(c.view.scale, 1);
             EXPECT_TRUE(s.scale_request);
             EXPECT_EQ(s.requested_scale, 1);
         }},
        {"scale x4", K::Scale, Choice{{"×1", "×2", "×3", "×4"}, 3},
         [](const Config& c, const SharedState& s) {
             EXPECT_EQ(c.view.scale, 4);
             EXPECT_EQ(s.requested_scale, 4);
         }},
        {"uncapped", K::MaxSpeed, Choice{{}, 0},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.emulation.max_speed, std::nullopt); }},
        {"28 MHz", K::MaxSpeed, Choice{{}, 4},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.emulation.max_speed, 3); }},
        {"zqp", K::DebugProtocol, Choice{{}, 2},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.debug.protocol, "zqp"); }},
        {"port 0", K::ZqpPort, Number{0, 1, 65535, ""},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.debug.zqp_port, 1); }},
        {"port 70000", K::ZqpPort, Number{70000, 1, 65535, ""},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.debug.zqp_port, 65535); }},
        {"joystick index past the end", K::NextJoyLeft, Choice{{}, 99},
         [](const Config& c, const SharedState& s) {
             // Index 99 falls back to the last option, "io", which the shared state carries as
             // number 7. The right joystick was not edited and keeps its kind 1.
             EXPECT_EQ(c.input.next_joy_left, "io");
             EXPECT_EQ(s.next_joystick_kinds[0], 7);
             EXPECT_EQ(s.next_joystick_kinds[1], 1);
             EXPECT_TRUE(s.next_joysticks_changed);
         }},
        {"interval past the end", K::UpdateInterval, Choice{{}, 5},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.update.interval, "monthly"); }},
        {"classic interface", K::ClassicInterface, Choice{{}, 3},
         [](const Config& c, const SharedState& s) {
             EXPECT_EQ(c.input.classic_interface, "cursor");
             EXPECT_EQ(s.joystick_interface_request, 3);
         }},
        {"scanlines", K::Scanlines, Choice{{}, 2},
         [](const Config& c, const SharedState& s) {
             EXPECT_EQ(c.view.scanlines, 2);
             EXPECT_EQ(s.scanlines, 2);
         }},
        {"toolbar off", K::ShowToolbar, Toggle{false},
         [](const Config& c, const SharedState& s) {
             EXPECT_FALSE(c.view.show_toolbar);
             EXPECT_FALSE(s.show_toolbar);
             // A toolbar edit also hands over the controller settings and the Kempston switch as
             // they stand in the config. The check has to stop here when the update is absent,
             // because the next line dereferences it.
             ASSERT_TRUE(s.controller_update);
             EXPECT_EQ(*s.controller_update, c.controller);
             EXPECT_EQ(s.kempston_request, c.input.classic_kempston_enabled);
         }},
        {"ROM folder", K::RomsDir, Path{"/roms/here", ""},
         [](const Config& c, const SharedState&) { EXPECT_EQ(c.roms_dir, fs::path("/roms/here")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Called by hand for each row, because the test framework runs it only once per test.
        SetUp();
        // SetUp does not touch shared_, so this flag would otherwise still be set from an earlier
        // volume row.
        shared_.mix_levels_changed = false;
        // Created after SetUp, so that it catches only what the edit itself logs.
        test_support::LogCapture log({"frontend::settings", "desktop::overlay_host"});
        edit(c.key, c.value);
        c.check(Config::load(), shared_);
        // After a successful save the editor's copy and the file have to agree.
        EXPECT_EQ(editor_.config, Config::load());
        EXPECT_TRUE(log.lines().empty());
        // No row edits an SD slot, so neither queue may receive a request.
        EXPECT_TRUE(shared_.sd_attach_queue.empty() && shared_.sd_eject_queue.empty());
    }
    EXPECT_GT(saves_, 0);
}

TEST_F(ApplySetting, ValueOfTheWrongKindChangesNothingButIsLogged) {
    test_support::LogCapture log({"frontend::settings"});
    // Scale is a Choice, so a Toggle does not fit. The warning names the key and carries the
    // value's debug text.
    edit(K::Scale, Toggle{true});
    ASSERT_EQ(log.texts(), std::vector<std::string>{"settings: Scale was given a Toggle(true)"});
    EXPECT_EQ(log.lines()[0].level, spdlog::level::warn);
    // The file and the page both keep the default scale of 2.
    EXPECT_EQ(Config::load().view.scale, 2);
    EXPECT_EQ(shown(K::Scale), "×2");
}

// A changed path or read-only switch queues an attach, a cleared path queues an eject, and a path
// equal to the attached card queues nothing.
TEST_F(ApplySetting, SdSlotsQueueAttachAndEjectRequestsByWhatChanged) {
    ASSERT_TRUE(frontend::config::update([](Config& c) {
        c.paths.sd0 = "/cards/a.img";
        c.paths.sd1 = "/cards/b.img";
    }).ok());
    // The paths were written straight to the file, so the editor has to be built again to know
    // them.
    start_editor();
    // The doubled slash is deliberate: as text it differs from the configured path, but fs::path
    // compares by components and finds the two equal.
    shared_.sd_card_paths = {fs::path("/cards//a.img"), fs::path("/cards/b.img")};

    edit(K::Sd0, Path{"/cards/a.img", ""});  // the same card by its components
    EXPECT_TRUE(shared_.sd_attach_queue.empty());

    // Each flip of the switch attaches the same card again, so on and off together leave two equal
    // requests.
    edit(K::Sd0ReadOnly, Toggle{true});
    edit(K::Sd0ReadOnly, Toggle{false});
    EXPECT_EQ(shared_.sd_attach_queue,
              (std::vector<SdAttachRequest>{{0, "/cards/a.img"}, {0, "/cards/a.img"}}));
    EXPECT_FALSE(shared_.sd_read_only[0]);
    // Cleared so that the checks below see only the requests of the next edits.
    shared_.sd_attach_queue.clear();

    // A path without a value empties the slot: slot 1 is queued for ejection, nothing is attached
    // and the stored path is gone.
    edit(K::Sd1, Path{std::nullopt, ""});
    EXPECT_EQ(shared_.sd_eject_queue, std::vector<std::uint8_t>{1});
    EXPECT_TRUE(shared_.sd_attach_queue.empty());
    EXPECT_EQ(Config::load().paths.sd1, std::nullopt);

    edit(K::Sd0, Path{"/cards/c.img", ""});
    EXPECT_EQ(shared_.sd_attach_queue, (std::vector<SdAttachRequest>{{0, "/cards/c.img"}}));
}

TEST_F(ApplySetting, MouseEmulationOffReleasesACapturedPointer) {
    edit(K::MouseEnabled, Toggle{false});
    EXPECT_EQ(shared_.mouse_capture_request, std::nullopt);  // not captured: nothing to release
    EXPECT_EQ(shared_.mouse_enabled_request, false);
    EXPECT_FALSE(shared_.mouse_enabled);

    // Set by hand to stand for a window that holds the pointer.
    shared_.mouse_captured = true;
    edit(K::MouseEnabled, Toggle{true});
    // Turning the emulation on does not ask for a capture, even with the flag set.
    EXPECT_EQ(shared_.mouse_capture_request, std::nullopt);
    edit(K::MouseEnabled, Toggle{false});
    // The request has three states: empty asks for nothing, false asks for release. It is made
    // only when the pointer is captured as the emulation goes off.
    EXPECT_EQ(shared_.mouse_capture_request, false);
}

TEST_F(ApplySetting, FailedSaveKeepsTheEditForThisRun) {
    // Replaces the save function with one that always fails and never reaches the file. The error
    // wraps a cause, and the log line is expected to show both, joined by a colon.
    editor_.save = [](const std::function<void(Config&)>&) -> common::Result<Config> {
        return common::Error("cannot write config.json", common::Error("disk full"));
    };
    test_support::LogCapture log({"desktop::overlay_host"});
    edit(K::Scanlines, Choice{{}, 2});
    ASSERT_EQ(log.texts(), std::vector<std::string>{"settings: could not save config: cannot write config.json: disk full"});
    EXPECT_EQ(log.lines()[0].level, spdlog::level::err);
    // The file keeps the default of 0, while the editor, the shared state and the page all take
    // the new value 2.
    EXPECT_EQ(Config::load().view.scanlines, 0);
    EXPECT_EQ(editor_.config.view.scanlines, 2);
    EXPECT_EQ(shared_.scanlines, 2);
    // The edit brought no options of its own, so the text comes from the page's list, where only
    // the selected index changed.
    EXPECT_EQ(shown(K::Scanlines), "50%");
}

// A save has to apply its one field to the config as it is stored at that moment. Writing out the
// editor's whole copy would undo the key the thread saved in between.
TEST_F(ApplySetting, AnotherWritersKeySavedBetweenEditsSurvives) {
    edit(K::Scale, Choice{{}, 2});
    std::thread checker([] {
        ASSERT_TRUE(frontend::config::update([](Config& c) { c.update.last_check = "2026-10-01"; }).ok());
    });
    // Joined before the second edit, so the other writer's save surely falls between the two.
    checker.join();
    edit(K::ShowStatusBar, Toggle{false});

    const Config stored = Config::load();
    EXPECT_EQ(stored.update.last_check, "2026-10-01");
    // Index 2 from the first edit, stored as scale 3, has to survive both later saves.
    EXPECT_EQ(stored.view.scale, 3);
    EXPECT_FALSE(stored.view.show_statusbar);
    // The editor also takes over the other writer's key, so its copy does not fall behind the
    // file.
    EXPECT_EQ(editor_.config, stored);
}

}  // namespace
