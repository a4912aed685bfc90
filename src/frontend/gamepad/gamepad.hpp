#pragma once
// Host gamepads as the gamepad library reports them: the connected pads in
// the library's order, each with its name, button states and axis values.

#include <cstddef>
#include <cstdint>
#include <string>

namespace frontend::gamepad {

// The standard layout's buttons, the four face buttons by compass position.
enum class Button : std::uint8_t {
    South,
    East,
    North,
    West,
    C,
    Z,
    LeftShoulder,
    RightShoulder,
    LeftStick,
    RightStick,
    Start,
    Select,
    Mode,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
};

// Stick axes run from -1 to 1, right and up positive; triggers from 0 to 1.
enum class Axis : std::uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger };

class Gamepad {
public:
    virtual ~Gamepad() = default;
    virtual const std::string& name() const = 0;
    virtual bool pressed(Button button) const = 0;
    // 0 for an axis the pad lacks.
    virtual float axis(Axis axis) const = 0;
};

class GamepadSource {
public:
    virtual ~GamepadSource() = default;
    // Takes in the library's current state: pads connected or gone, buttons, axes.
    virtual void refresh() = 0;
    virtual std::size_t count() const = 0;
    virtual const Gamepad& pad(std::size_t index) const = 0;
};

}  // namespace frontend::gamepad
