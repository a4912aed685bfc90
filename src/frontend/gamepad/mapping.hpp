#pragma once
// Which gamepad inputs hold which joystick action, and which gamepad drives
// which of the two emulated joysticks.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/config/config.hpp"
#include "frontend/gamepad/gamepad.hpp"
#include "machines/ula_port.hpp"

namespace frontend::gamepad {

// Action name → input names, tested in order.
using Bindings = std::map<std::string, std::vector<std::string>>;

// The eight actions in the order a pad is polled.
inline constexpr std::array<std::string_view, 8> kActions{"up", "down", "left", "right", "fire", "fire2", "a", "start"};

struct GamepadInput {
    enum class Kind : std::uint8_t { Button, AxisAbove, AxisBelow };
    std::string_view name;
    Kind kind;
    std::uint8_t index;  // a Button or an Axis
};

// The 27 input names in their fixed order: 19 buttons, then each stick axis's
// "+" direction before its "-". "lt" and "rt" are trigger axes held above the
// dead zone.
std::span<const GamepadInput> gamepad_inputs();

// The input named exactly `name`, if any.
const GamepadInput* find_gamepad_input(std::string_view name);

// Whether the input is held: a button pressed, an axis strictly beyond the
// dead zone in the input's direction.
bool input_held(const Gamepad& pad, const GamepadInput& input, float deadzone);

// The built-in layout: d-pad and left stick for the directions, south or
// north fire, east fire2, west a, start start.
Bindings default_gamepad_bindings();

// Whether `action` is held: the device's list for the action when its
// bindings have the key (even an empty list), else the default list; the
// first held input decides. Unknown input names never hold anything.
bool gamepad_action_held(const Bindings* device_bindings, const Bindings& defaults, const Gamepad& pad,
                         float deadzone, const std::string& action);

// The eight actions polled, stored in the joystick's order (right, left,
// down, up, fire, fire2, a, start).
machines::JoystickButtons poll_gamepad(const Gamepad& pad, const Bindings* device_bindings, const Bindings& defaults,
                                       float deadzone);

// The pad driving the first and the second joystick. A pad with an entry in
// `devices` claims the joystick its port names ("left", "right"), else none;
// a pad without one claims "left" at position 0 and "right" at position 1.
// The first claimant of a joystick drives it.
std::array<std::optional<std::size_t>, 2> claim_joysticks(const GamepadSource& pads,
                                                          const std::map<std::string, config::DeviceMapping>& devices);

// Both joysticks' flags from the claiming pads; eight false flags for a
// joystick that no pad drives.
std::array<machines::JoystickButtons, 2> read_joysticks(const GamepadSource& pads, const config::Controller& controller,
                                                        const Bindings& defaults);

}  // namespace frontend::gamepad
