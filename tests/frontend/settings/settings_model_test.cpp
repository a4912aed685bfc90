// The settings pages built from configurations: selections, values, help
// texts and wildcards.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/settings/settings_model.hpp"

namespace {

using frontend::config::Config;
using frontend::settings::build_settings_pages;
using frontend::settings::Choice;
using frontend::settings::debug_text;
using frontend::settings::Number;
using frontend::settings::Path;
using frontend::settings::SettingItem;
using frontend::settings::SettingKey;
using frontend::settings::SettingsPage;
using frontend::settings::Toggle;

// Finds an item by key across all pages. The result refers into the given pages, so they have to
// outlive its use.
const SettingItem& item(const std::vector<SettingsPage>& pages, SettingKey key) {
    for (const SettingsPage& page : pages) {
        for (const SettingItem& item : page.items) {
            if (item.key == key) return item;
        }
    }
    // Throwing makes a test fail with a clear reason when a key is on no page.
    throw std::runtime_error("no item");
}

// What the screen shows: the selected option, the number, the path or
// "<none>", "on" or "off".
std::string shown(const SettingItem& item) {
    // at() throws on an index outside the options, so an unusual config value must already have
    // been brought into range when the pages were built.
    if (const auto* choice = std::get_if<Choice>(&item.value)) return choice->options.at(choice->selected);
    if (const auto* number = std::get_if<Number>(&item.value)) return std::to_string(number->value);
    if (const auto* path = std::get_if<Path>(&item.value)) return path->value.value_or("<none>");
    // Toggle is the last kind left. std::get throws if the value turns out to be something else.
    return std::get<Toggle>(item.value).value ? "on" : "off";
}

// Words are matched with their case, and an unknown word falls back to a fixed option that need
// not be the default: "NEXT" shows the 16K Spectrum though the default machine is the Next, and
// "Weekly" shows Daily though the default is Weekly.
TEST(SettingsModel, PagesShowTheConfiguredValuesNormalised) {
    using K = SettingKey;
    // Gains are shown as whole decibels, 20 * log10(gain), held to -48 to 12. So 0.5 gives -6.02
    // and shows -6, 1e-6 gives -120 and shows -48, and 10 gives 20 and shows 12. Zero and negative
    // gains have no usable logarithm and show -48, while NaN shows 0.
    struct Case {
        const char* what;
        // Changes a default Config, so a row names only the field it is about. An empty function
        // tests the default itself.
        std::function<void(Config&)> configure;
        SettingKey key;
        // The text on the screen after normalising. An unset speed limit shows Uncapped, 0 shows
        // 3.5 MHz, and 3 as well as anything larger, such as 200, shows 28 MHz. Scales are held to
        // 1 to 4 in the same manner.
        std::string expected;
    } cases[] = {
        {"default machine", [](Config&) {}, K::DefaultMachine, "ZX Spectrum Next"},
        {"default scale", [](Config&) {}, K::Scale, "×2"},
        {"default scanlines", [](Config&) {}, K::Scanlines, "Off"},
        {"default left joystick", [](Config&) {}, K::NextJoyLeft, "Sinclair 2"},
        {"default right joystick", [](Config&) {}, K::NextJoyRight, "Kempston 1"},
        {"default master", [](Config&) {}, K::VolumeMaster, "0"},
        {"default beeper", [](Config&) {}, K::VolumeBeeper, "0"},
        {"default debug server", [](Config&) {}, K::DebugProtocol, "none"},
        {"default port", [](Config&) {}, K::ZqpPort, "11001"},
        {"default speed", [](Config&) {}, K::MaxSpeed, "Uncapped"},
        {"default interval", [](Config&) {}, K::UpdateInterval, "Weekly"},
        {"default classic interface", [](Config&) {}, K::ClassicInterface, "None"},
        {"no ROM folder", [](Config&) {}, K::RomsDir, "<none>"},
        {"ROM folder", [](Config& c) { c.roms_dir = "/roms"; }, K::RomsDir, "/roms"},
        {"scale 0", [](Config& c) { c.view.scale = 0; }, K::Scale, "×1"},
        {"scale 9", [](Config& c) { c.view.scale = 9; }, K::Scale, "×4"},
        {"scanlines 7", [](Config& c) { c.view.scanlines = 7; }, K::Scanlines, "75%"},
        {"gain 0.5", [](Config& c) { c.audio.master = 0.5f; }, K::VolumeMaster, "-6"},
        {"gain 0", [](Config& c) { c.audio.dac = 0.0f; }, K::VolumeDac, "-48"},
        {"gain -1", [](Config& c) { c.audio.ay = -1.0f; }, K::VolumeAy, "-48"},
        {"gain 10", [](Config& c) { c.audio.beeper = 10.0f; }, K::VolumeBeeper, "12"},
        {"gain NaN", [](Config& c) { c.audio.master = std::numeric_limits<float>::quiet_NaN(); }, K::VolumeMaster, "0"},
        {"tiny gain", [](Config& c) { c.audio.master = 1e-6f; }, K::VolumeMaster, "-48"},
        {"max speed 3", [](Config& c) { c.emulation.max_speed = 3; }, K::MaxSpeed, "28 MHz"},
        {"max speed 200", [](Config& c) { c.emulation.max_speed = 200; }, K::MaxSpeed, "28 MHz"},
        {"max speed 0", [](Config& c) { c.emulation.max_speed = 0; }, K::MaxSpeed, "3.5 MHz"},
        {"machine in capitals", [](Config& c) { c.default_machine = "NEXT"; }, K::DefaultMachine, "16K Spectrum"},
        {"machine plus3", [](Config& c) { c.default_machine = "plus3"; }, K::DefaultMachine, "Spectrum +3"},
        {"joystick io", [](Config& c) { c.input.next_joy_right = "io"; }, K::NextJoyRight, "User I/O"},
        {"joystick unknown", [](Config& c) { c.input.next_joy_left = "Cursor"; }, K::NextJoyLeft, "Sinclair 2"},
        {"classic cursor", [](Config& c) { c.input.classic_interface = "cursor"; }, K::ClassicInterface, "Cursor"},
        {"protocol both", [](Config& c) { c.debug.protocol = "both"; }, K::DebugProtocol, "both"},
        {"protocol unknown", [](Config& c) { c.debug.protocol = "ZQP"; }, K::DebugProtocol, "none"},
        {"interval monthly", [](Config& c) { c.update.interval = "monthly"; }, K::UpdateInterval, "Monthly"},
        {"interval unknown", [](Config& c) { c.update.interval = "Weekly"; }, K::UpdateInterval, "Daily"},
        {"slot 1 card", [](Config& c) { c.paths.sd1 = "/cards/b.img"; }, K::Sd1, "/cards/b.img"},
        {"slot 1 read-only", [](Config& c) { c.paths.sd1_read_only = true; }, K::Sd1ReadOnly, "on"},
    };
    for (const Case& c : cases) {
        // A new Config for each row, so no change carries over to the next.
        Config config;
        c.configure(config);
        // The pages are a temporary that lives until the end of this statement, long enough for
        // the reference item returns into them.
        EXPECT_EQ(shown(item(build_settings_pages(config), c.key)), c.expected) << c.what;
    }
}

// Fixes the layout of the pages as well as the details that the shown text leaves out: wildcards,
// ranges, units, help and labels.
TEST(SettingsModel, EightPagesHoldEveryKeyOnceWithTheirHelpAndWildcards) {
    const auto pages = build_settings_pages(Config{});
    std::vector<std::string> titles;
    std::vector<int> keys;
    for (const SettingsPage& page : pages) {
        titles.push_back(page.title);
        for (const SettingItem& item : page.items) keys.push_back(static_cast<int>(item.key));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Media", "Display", "Input", "Audio", "Debug", "Advanced",
                                                "Updates"}));
    // The keys, read page by page, have to be exactly 0 to 29 in rising order, which rules out
    // gaps, repeats and items out of place. A new key therefore needs the same position in the
    // enum as on the pages, and a new count here.
    std::vector<int> in_order(30);
    for (int i = 0; i < 30; ++i) in_order[i] = i;
    EXPECT_EQ(keys, in_order);

    // Pairs of a label and its patterns, separated by bars, with semicolons between the patterns
    // of one pair.
    const std::string sd_wildcard = "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*";
    // Comparing the whole value covers the wildcard too, which shown() would drop.
    EXPECT_EQ(item(pages, SettingKey::Sd0).value, (frontend::settings::SettingValue{Path{std::nullopt, sd_wildcard}}));
    EXPECT_EQ(item(pages, SettingKey::Sd1).value, (frontend::settings::SettingValue{Path{std::nullopt, sd_wildcard}}));
    // The ROM setting is a folder, so it has no file patterns.
    EXPECT_EQ(item(pages, SettingKey::RomsDir).value, (frontend::settings::SettingValue{Path{std::nullopt, ""}}));
    // A default gain of 1 is 0 dB. The limits and the unit belong to the value and are compared
    // with it.
    EXPECT_EQ(item(pages, SettingKey::VolumeAy).value, (frontend::settings::SettingValue{Number{0, -48, 12, "dB"}}));
    EXPECT_EQ(item(pages, SettingKey::ZqpPort).value, (frontend::settings::SettingValue{Number{11001, 1, 65535, ""}}));

    // Gathers every item that has a help text, so the comparison also fails when an item gains one
    // that is not listed.
    std::vector<std::pair<int, std::string>> helps;
    for (const SettingsPage& page : pages) {
        for (const SettingItem& item : page.items) {
            if (item.help) helps.emplace_back(static_cast<int>(item.key), *item.help);
        }
    }
    EXPECT_EQ(helps, (std::vector<std::pair<int, std::string>>{
                         {static_cast<int>(SettingKey::Sd0), "Changing a card resets the machine."},
                         {static_cast<int>(SettingKey::DebugProtocol), "Listens on every interface, with no authentication."},
                         {static_cast<int>(SettingKey::Rtc), "These take effect the next time the machine starts."}}));
    EXPECT_EQ(item(pages, SettingKey::NextJoyLeft).label, "Next joystick — left");
    EXPECT_EQ(item(pages, SettingKey::AutohideStatusBar).label, "Hide the status bar in full screen");
}

// This is the text that the warning about a value of the wrong kind carries.
TEST(SettingsModel, DebugTextNamesTheKindAndItsFields) {
    EXPECT_EQ(debug_text(Toggle{true}), "Toggle(true)");
    EXPECT_EQ(debug_text(Choice{{"Off", "25%"}, 1}), R"(Choice { options: ["Off", "25%"], selected: 1 })");
    EXPECT_EQ(debug_text(Number{-6, -48, 12, "dB"}), R"(Number { value: -6, min: -48, max: 12, unit: "dB" })");
    // A missing path is written without quotes, so it cannot be mistaken for a path named "none".
    EXPECT_EQ(debug_text(Path{std::nullopt, ""}), R"(Path { value: none, wildcard: "" })");
    EXPECT_EQ(debug_text(Path{"/r", ""}), R"(Path { value: "/r", wildcard: "" })");
}

}  // namespace
