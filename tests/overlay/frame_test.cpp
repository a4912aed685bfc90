// The main menu driven through overlay_frame_ui on a GUI context that is
// never painted: focus moves over the enabled groups, groups open and close,
// the labels show check marks, the endpoints, the pages' priority and the
// typed keys that navigate.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/config/config.hpp"
#include "frontend/onboarding/progress.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/settings/settings_model.hpp"
#include "overlay/frame.hpp"
#include "overlay/menu.hpp"
#include "overlay/pages.hpp"
#include "overlay/ui.hpp"

namespace {

using frontend::session::DebugEndpoint;
using frontend::session::SharedState;
using machines::MachineKind;
using namespace overlay;

overlay::OverlayMenuGroups groups_for(MachineKind kind) {
    SharedState state;
    state.current_machine = kind;
    return overlay_menu_groups(state);
}

class MenuDriver {
public:
    explicit MenuDriver(MachineKind kind) : groups(groups_for(kind)) {}

    // One frame with these codes; the menu result.
    std::int32_t frame(std::vector<std::uint8_t> codes) {
        OverlayInputs in;
        in.codes = codes;
        in.menu = &menu;
        in.groups = groups;
        in.endpoints = endpoints;
        ui.run_frame(1280, 800, codes, {}, [&] { overlay_frame_ui(ui, in); });
        return in.menu_result;
    }

    Ui ui;
    OverlayMenu menu;
    OverlayMenuGroups groups;
    std::vector<DebugEndpoint> endpoints;
};

constexpr std::uint8_t kUp = input::kNavUp;
constexpr std::uint8_t kDown = input::kNavDown;
constexpr std::uint8_t kActivate = input::kNavActivate;
constexpr std::uint8_t kBack = input::kNavBack;

TEST(OverlayMenu, FocusSkipsDisabledGroupsAndBackReturnsToTheGroup) {
    MenuDriver driver(MachineKind::Spectrum48K);
    ASSERT_FALSE(driver.groups[3].any_enabled) << "Disk on a 48K";
    ASSERT_FALSE(driver.groups[4].any_enabled) << "SD Card on a classic machine";

    EXPECT_EQ(driver.frame({}), kMenuNothing);  // the focus goes to "File"
    EXPECT_EQ(driver.frame({kDown}), kMenuNothing);  // "Machine"
    // Down, down, activate: "Tape", then over "Disk" and "SD Card" to "Input".
    EXPECT_EQ(driver.frame({kDown, kDown, kActivate}), kMenuNothing);
    EXPECT_EQ(driver.menu.open_group, 5);
    EXPECT_EQ(driver.menu.top_cursor, 5u);

    // Back inside the group returns to its button; activating opens it again.
    EXPECT_EQ(driver.frame({kBack}), kMenuNothing);
    EXPECT_EQ(driver.menu.open_group, kTopLevel);
    EXPECT_EQ(driver.frame({kActivate}), kMenuNothing);
    EXPECT_EQ(driver.menu.open_group, 5);

    // Inside "Input": the first item, then Up wraps to the last.
    EXPECT_EQ(driver.frame({kActivate}), static_cast<std::int32_t>(driver.groups[5].items.front().id));
    EXPECT_EQ(driver.frame({kUp, kActivate}), static_cast<std::int32_t>(driver.groups[5].items.back().id));

    // Back twice: the top level, then close with the positions reset.
    EXPECT_EQ(driver.frame({kBack}), kMenuNothing);
    EXPECT_EQ(driver.frame({kBack}), kMenuClose);
    EXPECT_EQ(driver.menu.cursor, 0u);
    EXPECT_EQ(driver.menu.top_cursor, 0u);
    EXPECT_EQ(driver.frame({kActivate}), kMenuNothing);
    EXPECT_EQ(driver.menu.open_group, 0) << "the focus went back to the first group";
}

TEST(OverlayMenu, TheCursorOfALongerListIsClampedToTheLastEntry) {
    MenuDriver driver(MachineKind::Spectrum48K);
    driver.menu.open_group = 8;  // "Help": three items
    driver.menu.cursor = 12;
    EXPECT_EQ(driver.frame({kActivate}), static_cast<std::int32_t>(driver.groups[8].items.back().id));
}

TEST(OverlayMenu, GroupsHoldTheirCommandsByIdWithCheckMarks) {
    const OverlayMenuGroups groups = groups_for(MachineKind::Spectrum48K);
    std::vector<std::string> machine;
    for (const OverlayMenuItem& item : groups[1].items) machine.push_back(menu_item_text(item));
    ASSERT_GE(machine.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(machine.begin(), machine.begin() + 6),
              (std::vector<std::string>{"\u2714 48K Spectrum", "    128K Spectrum", "    ZX Spectrum Next",
                                        "    16K Spectrum", "    Spectrum +2A (black)", "    Spectrum +3"}));
    EXPECT_EQ(groups[1].items.size(), 13u);
    EXPECT_EQ(groups[1].items[6].id, 37u);
    EXPECT_EQ(menu_item_text(groups[0].items[0]), "Open\u2026");
    std::size_t total = 0;
    for (std::uint8_t g = 0; g < kMenuGroupCount; ++g) {
        EXPECT_EQ(groups[g].group, g);
        for (std::size_t i = 0; i < groups[g].items.size(); ++i) {
            EXPECT_EQ(menu_group_of(groups[g].items[i].id), g);
            EXPECT_EQ(groups[g].items[i].label.find('&'), std::string::npos);
            if (i > 0) {
                EXPECT_LT(groups[g].items[i - 1].id, groups[g].items[i].id);
            }
        }
        total += groups[g].items.size();
    }
    EXPECT_EQ(total, 62u);
    EXPECT_EQ(menu_group_name(4), "SD Card");
}

TEST(OverlayMenu, TheEndpointsFollowTheGroupsOnlyWhenAServerListens) {
    const OverlayMenuGroups groups = groups_for(MachineKind::SpectrumNext);
    const float bare = measure_menu_top_level(groups, {});
    const std::vector<DebugEndpoint> two{{"DZRP", "192.168.1.5:11000"}, {"ZQP", "[::1]:11001"}};
    const float with_two = measure_menu_top_level(groups, two);
    EXPECT_GT(bare, 200.0f);
    EXPECT_GT(with_two, bare + 20.0f);
    EXPECT_EQ(measure_menu_top_level(groups, two), with_two);
}

// Each row opens the pages from its own down to the menu; Back, from the
// gamepad or typed as Escape or Backspace, goes to the first open one only.
TEST(OverlayFrame, PagesWinInTheOrderMessageBrowserSetupSettingsMenu) {
    enum Page { Message, Browser, Setup, Settings, Menu };
    struct Back {
        const char* what;
        std::vector<std::uint8_t> codes;
        std::vector<std::uint32_t> typed;
    } const backs[] = {
        {"the gamepad's Back", {kBack}, {}},
        {"Escape", {}, {input::kKeyEscape}},
        {"Backspace", {}, {input::kKeyBackspace}},
    };
    for (const Back& back : backs) {
        for (int first = Message; first <= Menu; ++first) {
            SCOPED_TRACE(testing::Message() << back.what << ", page " << first);
            Ui ui;
            MessageSlot message;
            if (first <= Message) message.page = MessagePage::with_ok("t", "h", "b");
            BrowserState browser;
            SetupPageState setup;
            settings::SettingsPageState settings_state;
            if (first <= Settings) settings_state.mode = settings::SettingsMode::PageList;
            OverlayMenu menu;
            const OverlayMenuGroups groups = groups_for(MachineKind::Spectrum48K);
            OverlayInputs in;
            in.codes = back.codes;
            in.typed = back.typed;
            in.message = &message;
            in.browser = first <= Browser ? &browser : nullptr;
            in.setup = first <= Setup ? &setup : nullptr;
            in.shared = std::make_shared<SharedState>();
            in.settings = &settings_state;
            in.menu = &menu;
            in.groups = groups;
            ui.run_frame(1280, 800, back.codes, back.typed, [&] { overlay_frame_ui(ui, in); });
            EXPECT_EQ(in.message_result, first == Message ? std::optional<std::uint64_t>(0) : std::nullopt);
            EXPECT_EQ(in.browser_result.outcome, first == Browser ? BrowseOutcome::Cancelled : BrowseOutcome::None);
            EXPECT_EQ(in.setup_result, first == Setup ? SetupResult::Closed : SetupResult::Nothing);
            EXPECT_EQ(std::holds_alternative<settings::outcome::Close>(in.settings_outcome), first == Settings);
            EXPECT_EQ(in.menu_result, first == Menu ? kMenuClose : kMenuNothing);
        }
    }
}

// Typed Left and Right change the focused choice; while the on-screen
// keyboard edits a name, Backspace deletes from it instead of going back.
TEST(OverlayFrame, TypedArrowsChangeAChoiceAndEditKeysStayWithTheKeyboard) {
    Ui ui;
    settings::SettingsPageState settings_state{settings::SettingsMode::InPage, 2, 0, 2, false};
    const std::vector<frontend::settings::SettingsPage> pages =
        frontend::settings::build_settings_pages(frontend::config::Config{});
    ASSERT_EQ(pages[2].title, "Display");
    const auto settings_frame = [&](std::vector<std::uint32_t> typed) {
        OverlayInputs in;
        in.typed = typed;
        in.settings = &settings_state;
        in.settings_pages = pages;
        ui.run_frame(1280, 800, {}, typed, [&] { overlay_frame_ui(ui, in); });
        return in.settings_outcome;
    };
    settings_frame({});  // the focus goes to the window scale, ×2
    const auto scale = [](std::uint64_t selected) {
        return settings::SettingsOutcome{settings::outcome::Changed{
            settings::SettingKey::Scale,
            frontend::settings::Choice{{"\xC3\x97" "1", "\xC3\x97" "2", "\xC3\x97" "3", "\xC3\x97" "4"}, selected}}};
    };
    EXPECT_EQ(settings_frame({input::kKeyRight}), scale(2));
    EXPECT_EQ(settings_frame({input::kKeyLeft}), scale(0));

    BrowserState browser;
    browser.save_name = "shot.png";
    browser.editor = keyboard::KeyboardEditor::open("shot.png");
    const std::vector<std::uint32_t> typed{input::kKeyBackspace, input::kKeyEscape};
    OverlayInputs in;
    in.typed = typed;
    in.browser = &browser;
    ui.run_frame(1280, 800, {}, typed, [&] { overlay_frame_ui(ui, in); });
    EXPECT_EQ(in.browser_result.outcome, BrowseOutcome::None) << "the browser stays open";
    EXPECT_FALSE(browser.editor) << "Escape cancelled the keyboard";
    EXPECT_EQ(browser.save_name, "shot.png");
}

// In the smallest window (a 1× 48K picture, 352 × 296 pixels) at the default
// zoom, the menu and a settings page fit across the screen and are no taller
// than it: what does not fit scrolls.
TEST(OverlayFrame, PagesFitTheSmallestWindow) {
    Ui ui;
    ui.set_zoom_factor(1.6f);
    const float screen_w = 352 / ui.pixels_per_point();
    const float screen_h = 296 / ui.pixels_per_point();
    OverlayMenu menu;
    const OverlayMenuGroups groups = groups_for(MachineKind::Spectrum48K);
    settings::SettingsPageState settings_state{settings::SettingsMode::InPage, 2, 0, 2, false};
    const std::vector<frontend::settings::SettingsPage> pages =
        frontend::settings::build_settings_pages(frontend::config::Config{});
    const auto frame = [&](bool settings) {
        OverlayInputs in;
        in.menu = &menu;
        in.groups = groups;
        if (settings) {
            in.settings = &settings_state;
            in.settings_pages = pages;
        }
        ui.run_frame(352, 296, {}, {}, [&] { overlay_frame_ui(ui, in); });
    };
    for (int i = 0; i < 3; ++i) frame(false);
    const auto [menu_w, menu_h] = ui.page_size(kMenuPageId);
    EXPECT_GT(menu_h, 0.0f);
    EXPECT_LE(menu_w, screen_w);
    EXPECT_LE(menu_h, screen_h);
    for (int i = 0; i < 3; ++i) frame(true);
    const auto [page_w, page_h] = ui.page_size(kSettingsPageId);
    EXPECT_GT(page_h, 0.0f);
    EXPECT_LE(page_w, screen_w);
    EXPECT_LE(page_h, screen_h);
}

}  // namespace
