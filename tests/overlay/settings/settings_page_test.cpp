// The settings page: value texts, what each kind of item does with Left,
// Right and activation, and moving between the page list and a page.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "overlay/settings/settings_page.hpp"

namespace {

using namespace overlay::settings;
using frontend::settings::Choice;
using frontend::settings::Number;
using frontend::settings::Path;
using frontend::settings::Toggle;

// Checks the settings page's rules without drawing: the text for each kind of value, the full
// button text of items built from a configuration, and the outcome when an item is activated or
// moved Left or Right. A choice whose index has no option shows a question mark, and an unset path
// a dash. A path shows its last component, ignoring a trailing slash; where there is no usable
// one, as in "/" or "/home/..", the whole path is shown.
TEST(SettingsPage, ValueTexts) {
    struct Case {
        SettingValue value;
        const char* text;
    } cases[] = {
        {Toggle{true}, "On"},
        {Toggle{false}, "Off"},
        {Choice{{"a", "b"}, 1}, "b"},
        {Choice{{"a", "b"}, 2}, "?"},
        {Choice{{}, 0}, "?"},
        {Number{-6, -48, 12, "dB"}, "-6 dB"},
        {Number{11001, 1, 65535, ""}, "11001"},
        {Path{std::nullopt, "*.img"}, "\xE2\x80\x94"},
        {Path{"/cards/next.img", ""}, "next.img"},
        {Path{"/home/roms", ""}, "roms"},
        {Path{"/home/roms/", ""}, "roms"},
        {Path{"/home/..", ""}, "/home/.."},
        {Path{"/", ""}, "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_text(c.value), c.text) << frontend::settings::debug_text(c.value);
}

TEST(SettingsPage, ButtonsOfPagesBuiltFromAConfiguration) {
    frontend::config::Config config;
    config.roms_dir = "/";
    config.paths.sd0 = "/cards/next.img";
    // The gain is shown in whole decibels: 20 * log10(0.5) is about -6.02, hence "-6 dB".
    config.audio.master = 0.5f;
    const auto pages = frontend::settings::build_settings_pages(config);
    // Texts of all pages go into one list, so the test does not depend on which page holds an item
    // or in what order.
    std::vector<std::string> texts;
    for (const auto& page : pages) {
        for (const auto& item : page.items) texts.push_back(item_text(item));
    }
    // The multiplication sign and the digit after it are separate literals because a hex escape
    // takes in every hex digit that follows.
    for (const char* expected : {"ROM directory:  /", "SD card slot 0:  next.img", "SD card slot 1:  \xE2\x80\x94",
                                 "Slot 0 read-only:  Off", "Maintain aspect ratio:  On", "Master:  -6 dB",
                                 "Window scale:  \xC3\x97" "2", "ZQP port:  11001"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
}

TEST(SettingsPage, ItemOutcomes) {
    // Each item gets the same key, so an expected outcome can differ only in its kind and its
    // value or wildcard.
    const auto item = [](SettingValue value) { return SettingItem{std::move(value), "x", std::nullopt, SettingKey::Scale}; };
    // A change carries the complete new value, with its range or options, and not just the
    // difference.
    const auto changed = [](SettingValue value) { return SettingsOutcome{outcome::Changed{SettingKey::Scale, value}}; };
    const SettingsOutcome nothing = outcome::Nothing{};
    struct Case {
        const char* what;
        SettingValue value;
        // Matters for Left and Right only: an unfocused number or choice ignores them, while a
        // toggle or path still reacts to activation.
        bool focused;
        bool activated;
        // -1 is Left, 1 is Right and 0 is neither. Numbers and choices stop at their ends, and a
        // step that changes nothing reports Nothing. An index of 5 with two options becomes 1 in
        // both directions: Left must bring it into range, not go on to 0.
        std::int32_t direction;
        SettingsOutcome result;
    } cases[] = {
        {"number at its maximum ignores Right", Number{12, -48, 12, "dB"}, true, false, 1, nothing},
        {"number: Left lowers by one", Number{12, -48, 12, "dB"}, true, false, -1, changed(Number{11, -48, 12, "dB"})},
        {"number at its minimum ignores Left", Number{-48, -48, 12, "dB"}, true, false, -1, nothing},
        {"number: activation does nothing", Number{0, -48, 12, "dB"}, true, true, 0, nothing},
        {"number unfocused ignores Right", Number{0, -48, 12, "dB"}, false, false, 1, nothing},
        {"one-option choice never changes", Choice{{"only"}, 0}, true, false, 1, nothing},
        {"one-option choice, Left", Choice{{"only"}, 0}, true, false, -1, nothing},
        {"choice: Right on the last option", Choice{{"a", "b", "c"}, 2}, true, false, 1, nothing},
        {"choice: Right", Choice{{"a", "b", "c"}, 0}, true, false, 1, changed(Choice{{"a", "b", "c"}, 1})},
        {"choice out of range moves in with Right", Choice{{"a", "b"}, 5}, true, false, 1, changed(Choice{{"a", "b"}, 1})},
        {"choice out of range moves in with Left", Choice{{"a", "b"}, 5}, true, false, -1, changed(Choice{{"a", "b"}, 1})},
        {"choice: activation does nothing", Choice{{"a", "b"}, 0}, true, true, 0, nothing},
        {"choice unfocused ignores Left", Choice{{"a", "b"}, 1}, false, false, -1, nothing},
        {"toggle flips on activation", Toggle{false}, true, true, 0, changed(Toggle{true})},
        {"toggle flips even unfocused", Toggle{true}, false, true, 0, changed(Toggle{false})},
        {"toggle ignores Right", Toggle{true}, true, false, 1, nothing},
        {"path asks to browse", Path{"/x", "*.img"}, true, true, 0,
         outcome::Browse{SettingKey::Scale, "*.img"}},
        {"path asks to browse unfocused", Path{std::nullopt, ""}, false, true, 0, outcome::Browse{SettingKey::Scale, ""}},
        {"path ignores Left", Path{"/x", "*.img"}, true, false, -1, nothing},
    };
    for (const Case& c : cases) EXPECT_EQ(item_outcome(item(c.value), c.focused, c.activated, c.direction), c.result) << c.what;
}

}  // namespace
