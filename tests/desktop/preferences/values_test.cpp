// What the Preferences show for a configuration, and what OK makes of the
// controls: the keys written (only those of changed controls) and the
// requests handed to the running emulation.
#include "desktop/preferences/values.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "frontend/update_check/update_check.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace desktop::preferences {
namespace {

using frontend::config::Config;
using frontend::session::SdAttachRequest;
using frontend::session::SharedState;

// A file holding values the dialog cannot show as they are.
Config odd_file() {
    // The values set here are unknown keywords, numbers past either end of a list, or a gain that
    // is no whole number of decibels; sd0 is the exception, an ordinary path that gives slot 0 a
    // card. Fields not set keep the Config defaults, so the cases below also depend on those.
    Config config;
    config.default_machine = "16k";
    config.debug.protocol = "both";
    config.view.scale = 0;
    config.view.scanlines = 9;
    config.emulation.max_speed = 7;
    config.audio.master = 2.0f;
    config.update.interval = "fortnightly";
    config.paths.sd0 = "/cards/boot.img";
    return config;
}

TEST(PreferenceValues, OpeningShowsTheNearestItems) {
    // Out-of-range numbers go to the nearest end: scale 0 shows the first item, scanlines 9 the
    // item for 3, max_speed 7 the last speed. Unknown keywords have no nearest item and show a
    // fixed one instead.
    const PreferenceValues shown = shown_values(odd_file());
    EXPECT_EQ(shown.default_machine, 4u) << "ZX Spectrum Next";
    EXPECT_EQ(shown.debug_protocol, 1u) << "zqp";
    EXPECT_EQ(shown.scale, 0u) << "×1";
    EXPECT_EQ(shown.scanlines, 3u) << "75%";
    EXPECT_EQ(shown.max_speed, 4u) << "28 MHz";
    // Rounding to whole decibels loses the exact gain: the slider's 6 converts back to about
    // 1.9953, not 2.0.
    EXPECT_EQ(shown.volumes[0], 6) << "20·log10 2 = 6.02";
    EXPECT_EQ(shown.update_interval, 1u) << "Weekly";
    Config plain;
    // An empty max_speed means uncapped and takes item 0, which moves each stored number up by
    // one: 0 is item 1 and 3 is item 4.
    plain.emulation.max_speed.reset();
    // A gain of 0 has no finite logarithm, so it must map to the slider's bottom, -48. The others
    // round: 0.5 is -6.02 dB and shows -6, 4.0 is 12.04 dB and shows 12.
    plain.audio = {0.0f, 0.5f, 1.0f, 4.0f};
    plain.debug.protocol = "dzrp";
    const PreferenceValues defaults = shown_values(plain);
    EXPECT_EQ(defaults.max_speed, 0u) << "Uncapped";
    EXPECT_EQ(defaults.debug_protocol, 2u);
    EXPECT_EQ(defaults.volumes, (std::array<std::int32_t, 4>{-48, -6, 0, 12}));
}

TEST(PreferenceValues, SliderGainsAreSilenceAtTheBottom) {
    PreferenceValues values;
    // By the plain formula -48 dB would still be a faint gain of about 0.004, so the bottom needs
    // its own case. A value below it, such as -60, must be silent as well.
    values.volumes = {-48, 0, 6, -60};
    const std::array<float, 4> gains = slider_gains(values);
    EXPECT_EQ(gains[0], 0.0f);
    EXPECT_EQ(gains[1], 1.0f);
    EXPECT_NEAR(gains[2], 1.9953f, 1e-4);
    EXPECT_EQ(gains[3], 0.0f);
}

// One pass of the OK test. The loop applies edit to a copy of the opening values, running to a
// fresh SharedState and expected_file to a copy of the file, then calls apply_ok and compares both
// results.
struct OkCase {
    const char* what;
    std::function<void(PreferenceValues&)> edit;   // the user's changes
    std::function<void(SharedState&)> running;     // the emulation before OK
    std::function<void(Config&)> expected_file;    // from the file as it was
    // Runs after apply_ok and sees everything it left in the shared state.
    std::function<void(const SharedState&)> check_pushes;
};

// Has the signature of check_pushes, so a case can name it directly when the card queues are all
// that matters.
void nothing_queued(const SharedState& shared) {
    EXPECT_TRUE(shared.sd_attach_queue.empty());
    EXPECT_TRUE(shared.sd_eject_queue.empty());
}

// A card chosen here is asked for, not written: the emulation writes it once
// it is attached, so a path that fails to attach never reaches the file. The
// read-only flags are written at once.
TEST(PreferencesOk, WritesOnlyChangedControlsAndPushesTheResult) {
    // The same path odd_file gives slot 0. A case that also puts it in sd_card_paths[0] therefore
    // starts with the card on the page already attached. The lambdas capture it by reference, so
    // it must outlive the table.
    const std::filesystem::path boot = "/cards/boot.img";
    const OkCase cases[] = {
        {"untouched", [](PreferenceValues&) {}, [](SharedState&) {}, [](Config&) {},
         [](const SharedState& s) {
             // The page names a card for slot 0 and none is attached in this state, yet OK asks
             // for nothing because the picker did not change.
             nothing_queued(s);
             EXPECT_TRUE(s.scale_request);
             // The pushed scale and scanlines are the usable values, 1 and 3, while the file keeps
             // its 0 and 9.
             EXPECT_EQ(s.requested_scale, 1);
             EXPECT_EQ(s.scanlines, 3);
             // An untouched slider passes on the configured gain. Converting the slider's 6 dB
             // back would push 1.9953 and make the sound slightly quieter on every OK.
             EXPECT_EQ(s.mix_levels, (std::array<float, 4>{2.0f, 1.0f, 1.0f, 1.0f}));
             EXPECT_TRUE(s.mix_levels_changed);
             EXPECT_EQ(s.controller_update, Config{}.controller);
         }},
        {"choices without a selection take their fallbacks",
         [](PreferenceValues& v) {
             v.default_machine.reset();
             v.debug_protocol.reset();
             v.scale.reset();
             v.scanlines.reset();
             v.max_speed.reset();
             v.update_interval.reset();
             v.next_joysticks = {std::nullopt, std::nullopt};
             v.classic_interface.reset();
             v.roms_dir = "/roms";
         },
         [](SharedState&) {},
         [](Config& c) {
             // An empty selection differs from the item shown at opening, so it counts as a
             // change. The fallback keyword is written even where it names the item already shown,
             // as here, where "16k" was displayed as the Next.
             c.default_machine = "next";
             c.debug.protocol = "zqp";
             // The fallback for no selection is 2, unlike the ×1 shown for a stored scale of 0:
             // the two paths have separate defaults.
             c.view.scale = 2;
             c.view.scanlines = 0;
             c.emulation.max_speed.reset();
             c.update.interval = "weekly";
             c.input.next_joy_left = "sinclair2";
             c.input.next_joy_right = "sinclair2";
             c.roms_dir = "/roms";
         },
         [](const SharedState& s) {
             EXPECT_EQ(s.requested_scale, 2);
             EXPECT_EQ(s.scanlines, 0);
             EXPECT_EQ(s.next_joystick_kinds, (std::array<std::uint8_t, 2>{0, 0}));
         }},
        {"chosen items write their keywords",
         [](PreferenceValues& v) {
             // List positions, not stored values. Scale item 3 is written as 4 and speed item 1 as
             // 0, while scanlines item 1 stays 1.
             v.default_machine = 2;
             v.debug_protocol = 0;
             v.scale = 3;
             v.scanlines = 1;
             v.max_speed = 1;
             v.update_interval = 2;
             v.next_joysticks = {7, 5};
             v.classic_interface = 3;
             v.zqp_port = 12345;
             // The order is that of mix_levels, with master first and beeper last. Master moves
             // from 6 and beeper from 0; the two zeros in the middle equal the opening values, so
             // their gains must not be written.
             v.volumes = {-48, 0, 0, -6};
             v.mem_wait = false;
         },
         [](SharedState&) {},
         [](Config& c) {
             c.default_machine = "plus2a";
             c.debug.protocol = "none";
             c.view.scale = 4;
             c.view.scanlines = 1;
             c.emulation.max_speed = 0;
             c.update.interval = "monthly";
             c.input.next_joy_left = "io";
             c.input.next_joy_right = "md1";
             c.input.classic_interface = "cursor";
             c.debug.zqp_port = 12345;
             c.audio.master = 0.0f;
             // The whole Config is compared for equality, so this must be computed as the code
             // under test does it: the power in double, then narrowed to float. A rounded literal
             // such as 0.5012f would not match.
             c.audio.beeper = static_cast<float>(std::pow(10.0, -6 / 20.0));
             c.emulation.mem_wait = false;
         },
         [](const SharedState& s) {
             EXPECT_EQ(s.requested_scale, 4);
             EXPECT_EQ(s.mix_levels[0], 0.0f);
             EXPECT_EQ(s.next_joystick_kinds, (std::array<std::uint8_t, 2>{7, 5}));
             EXPECT_EQ(s.joystick_interface_request, 3);
         }},
        {"uncapped chosen", [](PreferenceValues& v) { v.max_speed = 0; }, [](SharedState&) {},
         [](Config& c) { c.emulation.max_speed.reset(); }, nothing_queued},
        {"read-only ticked on the attached card re-attaches it", [](PreferenceValues& v) { v.sd_read_only[0] = true; },
         [&](SharedState& s) { s.sd_card_paths[0] = boot; },
         [](Config& c) { c.paths.sd0_read_only = true; },
         [&](const SharedState& s) {
             // The path is unchanged, but a changed flag on the attached card needs a new attach
             // request for the same slot and path to take effect.
             EXPECT_EQ(s.sd_attach_queue, (std::vector<SdAttachRequest>{{0, boot}}));
             EXPECT_TRUE(s.sd_eject_queue.empty());
             EXPECT_EQ(s.sd_read_only, (std::array<bool, 2>{true, false}));
             EXPECT_EQ(s.sd_choice_to_config, (std::array<bool, 2>{true, false}));
         }},
        {"a cleared picker ejects the attached card", [](PreferenceValues& v) { v.sd[0].reset(); },
         [&](SharedState& s) { s.sd_card_paths[0] = boot; }, [](Config&) {},
         [](const SharedState& s) {
             EXPECT_TRUE(s.sd_attach_queue.empty());
             // Ejecting is a request by slot number. The expected file is left as it was, so sd0
             // still names the card when OK returns.
             EXPECT_EQ(s.sd_eject_queue, (std::vector<std::uint8_t>{0}));
             EXPECT_EQ(s.sd_choice_to_config, (std::array<bool, 2>{true, false}));
         }},
        {"a cleared picker with no card attached", [](PreferenceValues& v) { v.sd[0].reset(); }, [](SharedState&) {},
         [](Config&) {}, nothing_queued},
        {"the same path spelt otherwise", [](PreferenceValues& v) { v.sd[0] = "/cards//boot.img"; },
         [&](SharedState& s) { s.sd_card_paths[0] = boot; }, [](Config&) {}, nothing_queued},
        {"a new card for slot 1 while the running one differs",
         [](PreferenceValues& v) { v.sd[1] = "/cards/d.img"; },
         [](SharedState& s) { s.sd_card_paths[1] = "/cards/old.img"; },
         [](Config&) {},
         [](const SharedState& s) {
             // A request pairs the slot with the path. Slot 0 is untouched, so its
             // sd_choice_to_config flag stays false and its card is not asked for again.
             EXPECT_EQ(s.sd_attach_queue, (std::vector<SdAttachRequest>{{1, "/cards/d.img"}}));
             EXPECT_EQ(s.sd_choice_to_config, (std::array<bool, 2>{false, true}));
         }},
        {"the mouse turned off while captured releases it", [](PreferenceValues& v) { v.mouse_enabled = false; },
         [](SharedState& s) { s.mouse_captured = true; }, [](Config& c) { c.input.mouse_enabled = false; },
         [](const SharedState& s) {
             EXPECT_EQ(s.mouse_enabled_request, false);
             EXPECT_FALSE(s.mouse_enabled);
             EXPECT_EQ(s.mouse_capture_request, false);
         }},
        {"controller edits",
         [](PreferenceValues& v) { v.controller.devices["Pad"] = {"left", {{"fire", {"west"}}}}; }, [](SharedState&) {},
         [](Config& c) { c.controller.devices["Pad"] = {"left", {{"fire", {"west"}}}}; },
         [](const SharedState& s) {
             // Stops here when no update was pushed, since the next line reads through it.
             ASSERT_TRUE(s.controller_update);
             EXPECT_EQ(s.controller_update->devices.at("Pad").port, "left");
         }},
    };
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Config opening_config = odd_file();
        const PreferenceValues opening = shown_values(opening_config);
        // Starting from an exact copy means that the case's edits are the sole differences
        // apply_ok can find.
        PreferenceValues chosen = opening;
        c.edit(chosen);
        Config file = opening_config;
        // Set after opening_config was copied, so the two now differ. Saving the opening
        // configuration whole would lose this date and fail the comparison.
        file.update.last_check = "2026-12-01";  // written by another part meanwhile
        Config expected = file;
        c.expected_file(expected);
        SharedState shared;
        c.running(shared);
        // Stands in for the real save: it applies the change to the current file contents and
        // returns the result, without touching the disk.
        apply_ok(opening_config, opening, chosen, shared, [&](const std::function<void(Config&)>& change) {
            change(file);
            return common::Result<Config>(file);
        });
        EXPECT_EQ(file, expected);
        c.check_pushes(shared);
    }
}

// The page shows the desktop's cards, which the file takes once attached: a
// choice is measured against what the page showed, and the file's cards stay.
TEST(PreferencesOk, CardsCompareWithWhatThePageShowed) {
    const std::filesystem::path in_file = "/cards/a.img";
    const std::filesystem::path running = "/cards/b.img";
    Config opening_config = odd_file();
    // The page shows b while the file below holds a, and the user picks a. Measured against the
    // file that would look like no change and nothing would be queued; measured against the page
    // it is a change, so a must be attached.
    opening_config.paths.sd0 = running;
    const PreferenceValues opening = shown_values(opening_config);
    PreferenceValues chosen = opening;
    chosen.sd[0] = in_file;
    Config file = opening_config;
    file.paths.sd0 = in_file;
    // Taken before OK: neither the opening card b nor any other path may replace the file's sd0.
    const Config expected = file;
    SharedState shared;
    shared.sd_card_paths[0] = running;
    apply_ok(opening_config, opening, chosen, shared, [&](const std::function<void(Config&)>& change) {
        change(file);
        return common::Result<Config>(file);
    });
    EXPECT_EQ(file, expected);
    EXPECT_EQ(shared.sd_attach_queue, (std::vector<SdAttachRequest>{{0, in_file}}));
}

TEST(PreferencesOk, AFailedSaveIsLoggedAndStillPushed) {
    test_support::LogCapture log({"desktop::preferences"});
    const Config opening_config = odd_file();
    const PreferenceValues opening = shown_values(opening_config);
    PreferenceValues chosen = opening;
    chosen.scale = 2;
    chosen.volumes[1] = -48;
    SharedState shared;
    // This save fails without ever running the change, so the values pushed below cannot come from
    // a saved file. Scale item 2 still arrives as 3, and the second gain as silence beside the
    // untouched master of 2.0.
    apply_ok(opening_config, opening, chosen, shared, [](const std::function<void(Config&)>&) {
        return common::Result<Config>(common::Error("no home directory"));
    });
    EXPECT_EQ(log.matching("preferences: could not save config: no home directory").size(), 1u);
    EXPECT_EQ(shared.requested_scale, 3);
    EXPECT_EQ(shared.mix_levels, (std::array<float, 4>{2.0f, 0.0f, 1.0f, 1.0f}));
}

// The real file: a key another thread wrote while the dialog was open
// survives OK.
TEST(PreferencesOk, KeysWrittenMeanwhileSurvive) {
    // HOME has to point at the scratch directory before the load below, because the configuration
    // is found under it.
    const auto home = test_support::scratch_dir("preferences_home");
    ::setenv("HOME", home.c_str(), 1);
    const Config opening_config = Config::load();
    const PreferenceValues opening = shown_values(opening_config);
    // Joining at once makes the order certain: the date is on disk before OK runs, but after
    // opening_config was loaded without it.
    std::thread([] { frontend::update_check::record_last_check("2026-12-13"); }).join();
    PreferenceValues chosen = opening;
    // Inverted rather than set to a constant, so it is a change whatever the default is.
    chosen.fullscreen = !opening.fullscreen;
    SharedState shared;
    // Without a save argument apply_ok uses its default, which here goes to the file under HOME.
    apply_ok(opening_config, opening, chosen, shared);
    std::string out;
    const std::string file = (home / ".quorlan/config.json").string();
    // jq -r prints each value raw on its own line, in the order asked. A failure stops the test,
    // as the output would then mean nothing.
    ASSERT_EQ(test_support::run_command("jq -r '.update.last_check, .view.fullscreen' " + file, &out), 0);
    EXPECT_EQ(out, "2026-12-13\n" + std::string(opening.fullscreen ? "false" : "true") + "\n");
}

}  // namespace
}  // namespace desktop::preferences
