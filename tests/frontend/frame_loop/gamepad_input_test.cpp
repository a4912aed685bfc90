// Host gamepads through a fake library: the joysticks they drive, the
// overlay's long press and navigation, the preferences' capture, and the
// connected-pad list.

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_loop.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/gamepad/fake_gamepads.hpp"
#include "support/log_capture.hpp"

namespace frontend::frame_loop {
namespace {

using gamepad::Axis;
using gamepad::Button;
using gamepad::FakeGamepad;
using gamepad::FakeGamepadSource;
using machines::JoystickState;
using spdlog::level::level_enum;

// Joystick flags: right, left, down, up, fire, fire2, a, start.
constexpr JoystickState kNone{};
constexpr JoystickState kRight{true, false, false, false, false, false, false, false};
constexpr JoystickState kLeft{false, true, false, false, false, false, false, false};
constexpr JoystickState kFire{false, false, false, false, true, false, false, false};
constexpr JoystickState kA{false, false, false, false, false, false, true, false};
constexpr JoystickState kRightFire{true, false, false, false, true, false, false, false};

struct Pads {
    FakeLoop fake;
    FakeGamepadSource* source = nullptr;

    explicit Pads(bool library = true) {
        if (!library) return;
        auto pads = std::make_unique<FakeGamepadSource>();
        source = pads.get();
        fake.loop.gamepads.library = std::move(pads);
        fake.loop.gamepads.default_bindings = gamepad::default_gamepad_bindings();
    }

    void poll(JoystickState desktop = {}) {
        DesktopIntake intake;
        intake.desktop_joystick = desktop;
        poll_gamepads(fake.loop, intake);
    }
    session::SharedState& shared() { return *fake.loop.shared; }
    const std::array<JoystickState, 2>& joysticks() const { return fake.machine->joysticks; }
};

// Which pad drives which joystick, and when the pads drive nothing.
TEST(GamepadInput, PadsDriveTheJoysticks) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> mappings;  // pad name, port
        bool preferences_open = false;
        bool overlay_visible = false;
        std::optional<std::string> controller;
        JoystickState joystick1;
        JoystickState joystick2;
    };
    // Pad "one" holds d-pad right, "two" south, "three" d-pad up; the desktop
    // holds fire.
    const Case cases[] = {
        {"unmapped: by position, the third drives nothing", {}, false, false, {}, kRightFire, kFire},
        {"both mapped left: the first only", {{"one", "left"}, {"two", "left"}}, false, false, {}, kRightFire, kNone},
        {"a mapping overrides the position", {{"one", "right"}, {"three", "left"}}, false, false, {},
         {false, false, false, true, true, false, false, false}, kRight},
        {"port none", {{"one", "none"}}, false, false, {}, kFire, kFire},
        {"preferences open", {}, true, false, {}, kFire, kNone},
        {"overlay shown", {}, false, true, {}, kFire, kNone},
        {"a debug client holds control", {}, false, false, "zqp", kNone, kNone},
        {"the desktop holds control", {}, false, false, "desktop", kRightFire, kFire},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pads pads;
        pads.source->add("one").press(Button::DpadRight);
        pads.source->add("two").press(Button::South);
        pads.source->add("three").press(Button::DpadUp);
        for (const auto& [name, port] : c.mappings) pads.fake.loop.gamepads.controller.devices[name].port = port;
        pads.shared().preferences_open = c.preferences_open;
        pads.shared().overlay_visible = c.overlay_visible;
        pads.fake.loop.session.control.holder = c.controller;
        pads.poll(kFire);
        EXPECT_EQ(pads.joysticks()[0], c.joystick1);
        EXPECT_EQ(pads.joysticks()[1], c.joystick2);
        EXPECT_EQ(pads.shared().pad_names, (std::vector<std::string>{"one", "two", "three"}));
    }
}

// A stick counts only strictly beyond the dead zone; new settings from the
// preferences apply from the pass that takes them.
TEST(GamepadInput, DeadZoneIsStrictAndSettingsUpdatesApply) {
    struct Case {
        const char* name;
        float deadzone;
        float x;
        JoystickState joystick1;
    };
    const Case cases[] = {
        {"exactly at the dead zone", 0.5f, 0.5f, kNone},
        {"just beyond", 0.5f, 0.5001f, kRight},
        {"left, exactly", 0.25f, -0.25f, kNone},
        {"left, beyond", 0.25f, -0.3f, kLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pads pads;
        pads.source->add("pad").set(Axis::LeftX, c.x);
        config::Controller settings;
        settings.deadzone = c.deadzone;
        pads.shared().controller_update = settings;
        pads.poll();
        EXPECT_EQ(pads.joysticks()[0], c.joystick1);
        EXPECT_FALSE(pads.shared().controller_update);
    }

    // A device's own bindings replace the defaults action by action; an
    // unknown input name never holds.
    Pads pads;
    pads.source->add("pad").press(Button::West);
    pads.poll();
    EXPECT_EQ(pads.joysticks()[0], kA);
    config::Controller settings;
    settings.devices["pad"] = config::DeviceMapping{"right", {{"a", {}}, {"fire", {"west", "no-such-input"}}}};
    pads.shared().controller_update = settings;
    pads.poll();
    EXPECT_EQ(pads.joysticks()[0], kNone);
    EXPECT_EQ(pads.joysticks()[1], kFire);
}

// Select held on the first pad for 25 passes toggles the overlay once; the
// held keys are released while it shows.
TEST(GamepadInput, SelectLongPressTogglesTheOverlay) {
    Pads pads;
    FakeGamepad& first = pads.source->add("first");
    pads.source->add("second").press(Button::Select);  // only the first pad counts
    {
        std::lock_guard lock(pads.shared().mutex);
        pads.shared().held_keys[65] = machines::PressedKey{.row = 1, .bit = 0};
        pads.shared().key_matrix[1] = 0xFE;
    }
    std::vector<int> toggles;
    bool shown = false;
    const auto run = [&](int from, int to) {
        for (int pass = from; pass <= to; ++pass) {
            pads.poll();
            if (pads.shared().overlay_visible != shown) {
                shown = !shown;
                toggles.push_back(pass);
            }
        }
    };
    first.press(Button::Select);
    run(1, 60);
    EXPECT_EQ(toggles, (std::vector<int>{25}));
    EXPECT_TRUE(pads.shared().held_keys.empty());
    EXPECT_EQ(pads.shared().key_matrix, session::kAllKeysUp);

    first.buttons = {};
    run(61, 61);
    first.press(Button::Select);
    run(62, 100);
    EXPECT_EQ(toggles, (std::vector<int>{25, 86}));
}

// With the overlay shown, a navigation input queues its code on the pass it
// is pressed only; nothing is queued while the overlay is hidden.
TEST(GamepadInput, NavigationQueuesEdgesWhileTheOverlayShows) {
    Pads pads;
    FakeGamepad& pad = pads.source->add("pad");
    pads.source->add("other").press(Button::DpadDown);  // only the first pad navigates
    struct Step {
        bool overlay;
        std::vector<Button> buttons;
        float left_y;
        std::vector<std::uint8_t> queued;
    };
    const Step steps[] = {
        {false, {Button::DpadUp}, 0, {}},             // hidden: nothing
        {true, {Button::DpadUp}, 0, {}},              // held since the pass before
        {true, {}, 0, {}},
        {true, {Button::DpadUp, Button::South}, 0, {0, 4}},
        {true, {Button::DpadUp, Button::South}, 0, {}},
        {true, {Button::DpadLeft, Button::DpadRight, Button::East}, 0, {2, 3, 5}},
        {true, {}, -0.9f, {1}},                       // the stick down
        {true, {}, 0.9f, {0}},
        {true, {Button::North, Button::Start}, 0, {}},  // no navigation meaning
    };
    for (const Step& step : steps) {
        pad.buttons = {};
        for (const Button button : step.buttons) pad.press(button);
        pad.set(Axis::LeftY, step.left_y);
        pads.shared().overlay_visible = step.overlay;
        pads.poll();
        EXPECT_EQ(session::take(pads.shared().overlay_nav_queue), step.queued);
        if (step.overlay) {
            EXPECT_EQ(pads.joysticks()[0], kNone) << "the overlay takes the pads";
        }
    }
}

// A requested capture takes the first active input of the first pad that
// has one, buttons in their fixed order before the sticks.
TEST(GamepadInput, CaptureFindsTheFirstActiveInput) {
    struct Case {
        const char* name;
        std::vector<Button> first;
        std::vector<std::pair<Axis, float>> second;
        std::vector<Button> second_buttons;
        std::optional<session::CapturedInput> captured;
    };
    const Case cases[] = {
        {"west on the second pad", {}, {}, {Button::West}, session::CapturedInput{"pad 2", "west"}},
        {"buttons before sticks", {}, {{Axis::LeftX, 1.0f}}, {Button::DpadRight}, session::CapturedInput{"pad 2", "dpad-right"}},
        {"south before rb", {Button::RightShoulder, Button::South}, {}, {Button::West}, session::CapturedInput{"pad 1", "south"}},
        {"a trigger", {}, {{Axis::RightTrigger, 0.8f}}, {}, session::CapturedInput{"pad 2", "rt"}},
        {"the right stick down", {}, {{Axis::RightY, -0.7f}}, {}, session::CapturedInput{"pad 2", "rightsticky-"}},
        {"a stick at the dead zone", {}, {{Axis::LeftY, 0.5f}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pads pads;
        FakeGamepad& first = pads.source->add("pad 1");
        FakeGamepad& second = pads.source->add("pad 2");
        for (const Button button : c.first) first.press(button);
        for (const Button button : c.second_buttons) second.press(button);
        for (const auto& [axis, value] : c.second) second.set(axis, value);
        pads.shared().preferences_open = true;
        pads.shared().capture_gamepad_input = true;
        pads.shared().captured_input = session::CapturedInput{"earlier", "north"};
        pads.poll();
        EXPECT_EQ(pads.shared().captured_input,
                  c.captured ? c.captured : std::optional<session::CapturedInput>({"earlier", "north"}));
        EXPECT_TRUE(pads.shared().capture_gamepad_input) << "left for the preferences to clear";
        EXPECT_EQ(pads.joysticks()[0], kNone);
        EXPECT_EQ(pads.joysticks()[1], kNone);
    }

    Pads pads;
    pads.source->add("pad").press(Button::West);
    pads.poll();
    EXPECT_FALSE(pads.shared().captured_input) << "no capture unless requested";
}

// The pad list follows the library, logged only when it changes; without a
// library the desktop's joystick alone reaches the machine.
TEST(GamepadInput, PadListAndNoLibrary) {
    test_support::LogCapture log({"frontend::frame_loop"});
    Pads pads;
    pads.poll();
    pads.source->add("Pad A");
    pads.poll();
    pads.poll();
    pads.source->add("Pad B");
    pads.poll();
    pads.source->pads.clear();
    pads.poll();
    pads.poll();
    EXPECT_EQ(log.texts(level_enum::info), (std::vector<std::string>{"gamepad: connected Pad A",
                                                                     "gamepad: connected Pad A, Pad B",
                                                                     "gamepad: none connected"}));

    Pads none(false);
    none.shared().pad_names = {"gone"};
    none.shared().overlay_visible = true;
    none.poll(kRightFire);
    EXPECT_EQ(none.joysticks()[0], kRightFire);
    EXPECT_EQ(none.joysticks()[1], kNone);
    EXPECT_TRUE(none.shared().pad_names.empty());
    EXPECT_TRUE(none.shared().overlay_nav_queue.empty());
}

}  // namespace
}  // namespace frontend::frame_loop
