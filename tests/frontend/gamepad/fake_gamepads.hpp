/*
 * Stands in for real gamepads: a test adds pads to the source, sets their buttons and axes, and
 * the code under test reads them back through the `Gamepad` and `GamepadSource` interfaces.
 */
#pragma once
// Gamepads whose buttons and axes a test sets by hand.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "frontend/gamepad/gamepad.hpp"

namespace frontend::gamepad {

class FakeGamepad final : public Gamepad {
public:
    explicit FakeGamepad(std::string name = "Fake Pad") : name_(std::move(name)) {}

    // Indexed by the enum's value, without a bounds check.
    std::array<bool, 17> buttons{};
    std::array<float, 6> axes{};

    void press(Button button) { buttons[static_cast<std::size_t>(button)] = true; }
    void set(Axis axis, float value) { axes[static_cast<std::size_t>(axis)] = value; }

    const std::string& name() const override { return name_; }
    bool pressed(Button button) const override { return buttons[static_cast<std::size_t>(button)]; }
    float axis(Axis axis) const override { return axes[static_cast<std::size_t>(axis)]; }

private:
    std::string name_;
};

class FakeGamepadSource final : public GamepadSource {
public:
    // Held by pointer so that the reference from `add` stays valid when the vector grows.
    std::vector<std::unique_ptr<FakeGamepad>> pads;

    FakeGamepad& add(std::string name) {
        pads.push_back(std::make_unique<FakeGamepad>(std::move(name)));
        return *pads.back();
    }

    void refresh() override {}
    std::size_t count() const override { return pads.size(); }
    // `index` must be below `count()`.
    const Gamepad& pad(std::size_t index) const override { return *pads[index]; }
};

}  // namespace frontend::gamepad
