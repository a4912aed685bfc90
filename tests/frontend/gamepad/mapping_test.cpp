/*
 * Checks how pad state becomes joystick flags, in three stages: the table of named inputs, the
 * flags one pad gives under a set of bindings and a dead zone, and the choice of which pad drives
 * which of the two joysticks. The last test joins them through `read_joysticks`. Fake pads supply
 * the state, so no hardware or library is needed.
 */
#include "frontend/gamepad/mapping.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "frontend/gamepad/fake_gamepads.hpp"

namespace frontend::gamepad {
namespace {

using Flags = machines::JoystickButtons;  // right, left, down, up, fire, fire2, a, start

TEST(GamepadInputs, TheTableKeepsItsFixedOrder) {
    std::vector<std::string_view> names;
    for (const GamepadInput& input : gamepad_inputs()) names.push_back(input.name);
    const std::vector<std::string_view> expected{
        "south",        "east",         "north",        "west",        "c",           "z",
        "lb",           "rb",           "lt",           "rt",          "lstick",      "rstick",
        "start",        "select",       "mode",         "dpad-up",     "dpad-down",   "dpad-left",
        "dpad-right",   "leftstickx+",  "leftstickx-",  "leftsticky+", "leftsticky-", "rightstickx+",
        "rightstickx-", "rightsticky+", "rightsticky-"};
    EXPECT_EQ(names, expected);
    // Lookup is by exact case, and an unknown name gives null.
    EXPECT_EQ(find_gamepad_input("South"), nullptr);
    EXPECT_EQ(find_gamepad_input("lt")->kind, GamepadInput::Kind::AxisAbove);
}

// Each row sets up one pad and compares all eight flags, so an input that also sets a flag it
// should not fails too.
TEST(GamepadActionHeld, OnePadAgainstBindingsAndDeadZones) {
    const Bindings defaults = default_gamepad_bindings();
    // An action that is present with an empty list is unbound; it does not fall back to the
    // defaults. Actions missing from the map do.
    const Bindings fire_empty{{"fire", {}}};
    // "South" names no input, but the entry still replaces the default for fire, so the south
    // button does nothing.
    const Bindings fire_capital{{"fire", {"South"}}};
    // "Fire" is not the action "fire", so this entry has no effect and south still fires by
    // default.
    const Bindings under_capital_key{{"Fire", {"east"}}};
    const Bindings triggers{{"fire", {"lt"}}, {"fire2", {"rt"}}, {"a", {"c", "z"}}};

    struct Case {
        const char* what;
        std::function<void(FakeGamepad&)> set;
        // Null stands for a user without bindings, which leaves the defaults in force.
        const Bindings* bindings;
        float deadzone;
        Flags expected;
    };
    // The inner lambdas copy the axis and value, since they run long after this helper has
    // returned.
    const auto axis = [](Axis a, float v) { return [=](FakeGamepad& p) { p.set(a, v); }; };
    const auto press = [](Button b) { return [=](FakeGamepad& p) { p.press(b); }; };
    const auto nothing = [](FakeGamepad&) {};
    //                     right  left   down   up     fire   fire2  a      start
    const Flags none{};
    const Flags right{true, false, false, false, false, false, false, false};
    const Flags left{false, true, false, false, false, false, false, false};
    const Flags down{false, false, true, false, false, false, false, false};
    const Flags up{false, false, false, true, false, false, false, false};
    const Flags fire{false, false, false, false, true, false, false, false};
    const Flags fire2{false, false, false, false, false, true, false, false};
    const Flags a{false, false, false, false, false, false, true, false};
    const Flags start{false, false, false, false, false, false, false, true};
    // The dead zone itself does not count as a deflection: at 0.5 a stick at 0.5 gives nothing and
    // one at 0.51 gives right. The same rule keeps a centred stick quiet when the dead zone is 0.
    // Positive Y is up.
    const Case cases[] = {
        {"stick at the dead zone", axis(Axis::LeftX, 0.5f), nullptr, 0.5f, none},
        {"stick just past it", axis(Axis::LeftX, 0.51f), nullptr, 0.5f, right},
        {"stick just past it, leftwards", axis(Axis::LeftX, -0.51f), nullptr, 0.5f, left},
        {"stick pushed up", axis(Axis::LeftY, 0.9f), nullptr, 0.5f, up},
        {"stick pushed down", axis(Axis::LeftY, -0.9f), nullptr, 0.5f, down},
        {"right stick is not bound", axis(Axis::RightX, 1.0f), nullptr, 0.5f, none},
        {"d-pad up", press(Button::DpadUp), nullptr, 0.5f, up},
        {"d-pad right", press(Button::DpadRight), nullptr, 0.5f, right},
        {"south", press(Button::South), nullptr, 0.5f, fire},
        {"north", press(Button::North), nullptr, 0.5f, fire},
        {"east", press(Button::East), nullptr, 0.5f, fire2},
        {"west", press(Button::West), nullptr, 0.5f, a},
        {"start", press(Button::Start), nullptr, 0.5f, start},
        {"select is not bound", press(Button::Select), nullptr, 0.5f, none},
        {"fire bound to nothing", press(Button::South), &fire_empty, 0.5f, none},
        {"other actions keep the defaults", press(Button::East), &fire_empty, 0.5f, fire2},
        {"names are exact", press(Button::South), &fire_capital, 0.5f, none},
        {"an action key is exact too", press(Button::South), &under_capital_key, 0.5f, fire},
        {"dead zone 0: any deflection", axis(Axis::LeftX, 0.001f), nullptr, 0.0f, right},
        {"dead zone 0: centred", nothing, nullptr, 0.0f, none},
        {"trigger past the dead zone", axis(Axis::LeftTrigger, 0.6f), &triggers, 0.5f, fire},
        {"trigger within it", axis(Axis::RightTrigger, 0.5f), &triggers, 0.5f, none},
        {"c and z are buttons of their own", press(Button::C), &triggers, 0.5f, a},
    };
    for (const Case& c : cases) {
        FakeGamepad pad;
        c.set(pad);
        EXPECT_EQ(poll_gamepad(pad, c.bindings, defaults, c.deadzone), c.expected) << c.what;
    }
    FakeGamepad pad;
    pad.press(Button::South);
    // Action names are exact as well: south is held and bound to "fire", yet "Fire" is not held,
    // and neither is an unknown action.
    EXPECT_FALSE(gamepad_action_held(nullptr, defaults, pad, 0.5f, "Fire"));
    EXPECT_FALSE(gamepad_action_held(nullptr, defaults, pad, 0.5f, "jump"));
}

// In the result, element 0 is the left joystick and element 1 the right, each holding the index of
// the pad that drives it.
TEST(ClaimJoysticks, PadsClaimByPortOrPosition) {
    using Devices = std::map<std::string, config::DeviceMapping>;
    using Drivers = std::array<std::optional<std::size_t>, 2>;
    struct Case {
        const char* what;
        std::vector<std::string> pads;
        Devices devices;
        Drivers drivers;
    };
    // Pads claim in order and the first claim wins. An unmapped pad claims by its position, first
    // left and second right. With A mapped right, B at position 1 also wants right, finds it taken
    // and does not move to the free left, giving {none, 0}. A port word that is not recognised
    // claims nothing, with no fallback to the position.
    const Case cases[] = {
        {"three unmapped pads", {"A", "B", "C"}, {}, {0, 1}},
        {"one unmapped pad", {"A"}, {}, {0, std::nullopt}},
        {"mapped right, then an unmapped one", {"A", "B"}, {{"A", {"right", {}}}}, {std::nullopt, 0}},
        {"two pads mapped left", {"A", "B"}, {{"A", {"left", {}}}, {"B", {"left", {}}}}, {0, std::nullopt}},
        {"a lone pad mapped none", {"A"}, {{"A", {"none", {}}}}, {std::nullopt, std::nullopt}},
        {"a port word is exact", {"A"}, {{"A", {"Left", {}}}}, {std::nullopt, std::nullopt}},
        {"a mapped third pad", {"A", "B", "C"}, {{"C", {"left", {}}}}, {0, 1}},
        {"two pads of one name", {"A", "A"}, {{"A", {"right", {}}}}, {std::nullopt, 0}},
    };
    for (const Case& c : cases) {
        FakeGamepadSource source;
        for (const std::string& name : c.pads) source.add(name);
        EXPECT_EQ(claim_joysticks(source, c.devices), c.drivers) << c.what;
    }
}

TEST(ReadJoysticks, EachJoystickGetsItsDriversFlagsWithItsBindings) {
    FakeGamepadSource source;
    source.add("Mapped").press(Button::South);
    source.add("Plain").press(Button::South);
    config::Controller controller;
    // The device's own "fire" list replaces the default one, so the south button pressed above no
    // longer fires on this pad.
    controller.devices["Mapped"] = {"right", {{"fire", {"east"}}}};
    const auto joysticks = read_joysticks(source, controller, default_gamepad_bindings());
    EXPECT_EQ(joysticks[0], Flags{});  // "Plain" claims right by position and finds it taken
    EXPECT_EQ(joysticks[1], Flags{});  // "Mapped" fires with east only
    source.pads[0]->press(Button::East);
    // The first index is the right joystick, the second is flag 4, fire, counting from right as 0.
    EXPECT_TRUE(read_joysticks(source, controller, default_gamepad_bindings())[1][4]);
    // With no pads both joysticks read as released.
    EXPECT_EQ(read_joysticks(FakeGamepadSource{}, controller, default_gamepad_bindings()),
              (std::array<Flags, 2>{}));
}

}  // namespace
}  // namespace frontend::gamepad
