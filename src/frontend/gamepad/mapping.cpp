/*
 * Translates the state of host pads into the flags of the two emulated joysticks. read_joysticks
 * first lets the pads claim a joystick each, then polls every claiming pad action by action,
 * through its device's bindings or the defaults. Bindings hold input names, which are looked up in
 * a fixed table to find the button or axis to test. Nothing is kept between calls, so the result
 * follows the source's last refresh.
 */
#include "frontend/gamepad/mapping.hpp"

namespace frontend::gamepad {
namespace {

using Kind = GamepadInput::Kind;

// These three helpers store the enum value as a bare number; `kind` alone tells input_held whether
// to cast it back to a Button or an Axis, so the two must agree.
constexpr GamepadInput button(std::string_view name, Button b) {
    return {name, Kind::Button, static_cast<std::uint8_t>(b)};
}
constexpr GamepadInput above(std::string_view name, Axis a) {
    return {name, Kind::AxisAbove, static_cast<std::uint8_t>(a)};
}
constexpr GamepadInput below(std::string_view name, Axis a) {
    return {name, Kind::AxisBelow, static_cast<std::uint8_t>(a)};
}

constexpr std::array<GamepadInput, 27> kInputs{
    button("south", Button::South),
    button("east", Button::East),
    button("north", Button::North),
    button("west", Button::West),
    button("c", Button::C),
    button("z", Button::Z),
    button("lb", Button::LeftShoulder),
    button("rb", Button::RightShoulder),
    above("lt", Axis::LeftTrigger),
    above("rt", Axis::RightTrigger),
    button("lstick", Button::LeftStick),
    button("rstick", Button::RightStick),
    button("start", Button::Start),
    button("select", Button::Select),
    button("mode", Button::Mode),
    button("dpad-up", Button::DpadUp),
    button("dpad-down", Button::DpadDown),
    button("dpad-left", Button::DpadLeft),
    button("dpad-right", Button::DpadRight),
    above("leftstickx+", Axis::LeftX),
    below("leftstickx-", Axis::LeftX),
    above("leftsticky+", Axis::LeftY),
    below("leftsticky-", Axis::LeftY),
    above("rightstickx+", Axis::RightX),
    below("rightstickx-", Axis::RightX),
    above("rightsticky+", Axis::RightY),
    below("rightsticky-", Axis::RightY),
};

// Where each polled action lands in the joystick's flags.
constexpr std::array<std::size_t, 8> kJoystickSlot{3, 2, 1, 0, 4, 5, 6, 7};

// Bindings are looked up by std::string, so the action names are converted once and kept, sparing
// eight new strings on each poll.
const std::array<std::string, 8>& action_keys() {
    static const std::array<std::string, 8> keys = [] {
        std::array<std::string, 8> names;
        for (std::size_t i = 0; i < kActions.size(); ++i) names[i] = std::string(kActions[i]);
        return names;
    }();
    return keys;
}

}  // namespace

std::span<const GamepadInput> gamepad_inputs() { return kInputs; }

// The pointer leads into the constant table, so it stays valid for the whole run and is not to be
// freed.
const GamepadInput* find_gamepad_input(std::string_view name) {
    for (const GamepadInput& input : kInputs) {
        if (input.name == name) return &input;
    }
    return nullptr;
}

// With a dead zone of 0.5, an axis at 0.5 holds nothing, 0.51 holds the "+" input and -0.51 the
// "-" input.
bool input_held(const Gamepad& pad, const GamepadInput& input, float deadzone) {
    switch (input.kind) {
    case Kind::Button: return pad.pressed(static_cast<Button>(input.index));
    case Kind::AxisAbove: return pad.axis(static_cast<Axis>(input.index)) > deadzone;
    case Kind::AxisBelow: return pad.axis(static_cast<Axis>(input.index)) < -deadzone;
    }
    return false;
}

Bindings default_gamepad_bindings() {
    return {
        {"up", {"dpad-up", "leftsticky+"}},
        {"down", {"dpad-down", "leftsticky-"}},
        {"left", {"dpad-left", "leftstickx-"}},
        {"right", {"dpad-right", "leftstickx+"}},
        {"fire", {"south", "north"}},
        {"fire2", {"east"}},
        {"a", {"west"}},
        {"start", {"start"}},
    };
}

// The fallback works per action, not per device: bindings with only an empty "fire" list silence
// fire on that pad, while "up" still comes from the defaults. An action found in neither map is
// not held.
bool gamepad_action_held(const Bindings* device_bindings, const Bindings& defaults, const Gamepad& pad,
                         float deadzone, const std::string& action) {
    const std::vector<std::string>* inputs = nullptr;
    if (device_bindings) {
        if (const auto it = device_bindings->find(action); it != device_bindings->end()) inputs = &it->second;
    }
    if (!inputs) {
        const auto it = defaults.find(action);
        if (it == defaults.end()) return false;
        inputs = &it->second;
    }
    for (const std::string& name : *inputs) {
        const GamepadInput* input = find_gamepad_input(name);
        if (input && input_held(pad, *input, deadzone)) return true;
    }
    return false;
}

// kJoystickSlot reorders the flags: "up", polled first, lands in flag 3 and "right", polled
// fourth, in flag 0. The table must stay in step with kActions.
machines::JoystickButtons poll_gamepad(const Gamepad& pad, const Bindings* device_bindings, const Bindings& defaults,
                                       float deadzone) {
    machines::JoystickButtons flags{};
    for (std::size_t i = 0; i < kActions.size(); ++i) {
        flags[kJoystickSlot[i]] = gamepad_action_held(device_bindings, defaults, pad, deadzone, action_keys()[i]);
    }
    return flags;
}

// Example: an unlisted pad at position 0 claims the first joystick; a pad at position 1 listed
// with port "left" wants it too and gets nothing, and the second joystick stays free unless a
// later pad is listed as "right".
std::array<std::optional<std::size_t>, 2> claim_joysticks(const GamepadSource& pads,
                                                          const std::map<std::string, config::DeviceMapping>& devices) {
    std::array<std::optional<std::size_t>, 2> drivers;
    for (std::size_t position = 0; position < pads.count(); ++position) {
        std::optional<std::size_t> joystick;
        // Entries are found by pad name, so two pads of the same name share one port and the
        // earlier drives it. Any other port value leaves the pad without a joystick, with no
        // fallback to its position.
        if (const auto entry = devices.find(pads.pad(position).name()); entry != devices.end()) {
            if (entry->second.port == "left") joystick = 0;
            if (entry->second.port == "right") joystick = 1;
        } else if (position < 2) {
            joystick = position;
        }
        if (joystick && !drivers[*joystick]) drivers[*joystick] = position;
    }
    return drivers;
}

std::array<machines::JoystickButtons, 2> read_joysticks(const GamepadSource& pads, const config::Controller& controller,
                                                        const Bindings& defaults) {
    std::array<machines::JoystickButtons, 2> joysticks{};
    const auto drivers = claim_joysticks(pads, controller.devices);
    for (std::size_t joystick = 0; joystick < drivers.size(); ++joystick) {
        if (!drivers[joystick]) continue;
        const Gamepad& pad = pads.pad(*drivers[joystick]);
        const auto entry = controller.devices.find(pad.name());
        // Null means the device has no entry, and every action then uses the defaults.
        const Bindings* bindings = entry != controller.devices.end() ? &entry->second.bindings : nullptr;
        joysticks[joystick] = poll_gamepad(pad, bindings, defaults, controller.deadzone);
    }
    return joysticks;
}

}  // namespace frontend::gamepad
