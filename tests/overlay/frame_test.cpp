// The main menu driven through overlay_frame_ui on a GUI context that is
// never painted: focus moves over the enabled groups, groups open and close,
// the labels show check marks, the endpoints, and the pages' priority.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/onboarding/progress.hpp"
#include "frontend/session/shared_state.hpp"
#include "overlay/frame.hpp"
#include "overlay/menu.hpp"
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
        in.back = input::has_code(codes, input::kNavBack);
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

// Each row opens the pages from its own down to the menu; Back goes to the
// first open one only.
TEST(OverlayFrame, PagesWinInTheOrderMessageBrowserSetupSettingsMenu) {
    enum Page { Message, Browser, Setup, Settings, Menu };
    for (int first = Message; first <= Menu; ++first) {
        SCOPED_TRACE(first);
        Ui ui;
        MessageSlot message;
        if (first <= Message) message.page = MessagePage::with_ok("t", "h", "b");
        BrowserState browser;
        SetupPageState setup;
        settings::SettingsPageState settings_state;
        if (first <= Settings) settings_state.mode = settings::SettingsMode::PageList;
        OverlayMenu menu;
        const OverlayMenuGroups groups = groups_for(MachineKind::Spectrum48K);
        const std::vector<std::uint8_t> codes{kBack};
        OverlayInputs in;
        in.codes = codes;
        in.message = &message;
        in.browser = first <= Browser ? &browser : nullptr;
        in.setup = first <= Setup ? &setup : nullptr;
        in.shared = std::make_shared<SharedState>();
        in.settings = &settings_state;
        in.menu = &menu;
        in.groups = groups;
        in.back = true;
        ui.run_frame(1280, 800, codes, {}, [&] { overlay_frame_ui(ui, in); });
        EXPECT_EQ(in.message_result, first == Message ? std::optional<std::uint64_t>(0) : std::nullopt);
        EXPECT_EQ(in.browser_result.outcome, first == Browser ? BrowseOutcome::Cancelled : BrowseOutcome::None);
        EXPECT_EQ(in.setup_result, first == Setup ? SetupResult::Closed : SetupResult::Nothing);
        EXPECT_EQ(std::holds_alternative<settings::outcome::Close>(in.settings_outcome), first == Settings);
        EXPECT_EQ(in.menu_result, first == Menu ? kMenuClose : kMenuNothing);
    }
}

}  // namespace
