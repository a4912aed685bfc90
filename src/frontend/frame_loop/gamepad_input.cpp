/*
 * Each pass turns the pads into joystick states for the machine, navigation presses for the
 * overlay, a toggle of the overlay and an input captured for the desktop. `poll_gamepads` copies
 * the desktop's switches under the shared mutex, reads the pads with the mutex free, and hands
 * what it found to `publish`, which locks again. The overlay switch it copied is the one from
 * before this pass's toggle, so a toggle changes the routing of inputs from the next pass on.
 * `GamepadContext` carries the Select count and the previous navigation states between passes.
 */
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "machines/keyboard_matrix.hpp"

namespace frontend::frame_loop {
namespace {

// Passes Select is held on the first pad before the overlay toggles.
constexpr std::uint32_t kLongPress = 25;

// The navigation states, in the order of their overlay codes 0-5, then Select.
enum Navigation : std::size_t { Up, Down, Left, Right, South, East, Select, kNavigationStates };

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

// The lookup is dereferenced unchecked, so `input` must be a name that the input table holds.
bool held(const gamepad::Gamepad& pad, std::string_view input, float deadzone) {
    return gamepad::input_held(pad, *gamepad::find_gamepad_input(input), deadzone);
}

std::array<bool, kNavigationStates> navigation_states(const gamepad::GamepadSource& pads, float deadzone) {
    // Without a pad all states are false, which also ends a Select hold that was being counted.
    if (pads.count() == 0) return {};
    const gamepad::Gamepad& pad = pads.pad(0);
    std::array<bool, kNavigationStates> states{};
    states[Up] = held(pad, "dpad-up", deadzone) || held(pad, "leftsticky+", deadzone);
    states[Down] = held(pad, "dpad-down", deadzone) || held(pad, "leftsticky-", deadzone);
    states[Left] = held(pad, "dpad-left", deadzone) || held(pad, "leftstickx-", deadzone);
    states[Right] = held(pad, "dpad-right", deadzone) || held(pad, "leftstickx+", deadzone);
    states[South] = held(pad, "south", deadzone);
    states[East] = held(pad, "east", deadzone);
    states[Select] = held(pad, "select", deadzone);
    return states;
}

// The first active input of the first pad that has one, in the fixed order.
std::optional<session::CapturedInput> capture_input(const gamepad::GamepadSource& pads, float deadzone) {
    // Pads come before inputs: anything held on pad 0 wins over an input earlier in the table on
    // pad 1.
    for (std::size_t i = 0; i < pads.count(); ++i) {
        const gamepad::Gamepad& pad = pads.pad(i);
        for (const gamepad::GamepadInput& input : gamepad::gamepad_inputs()) {
            if (gamepad::input_held(pad, input, deadzone)) {
                return session::CapturedInput{pad.name(), std::string(input.name)};
            }
        }
    }
    return std::nullopt;
}

// What one pass learned from the pads, for the shared state.
struct PadFindings {
    std::vector<std::string> names;
    std::optional<session::CapturedInput> captured;
    std::vector<std::uint8_t> navigation;
    bool long_press = false;
};

// The caller holds the shared mutex. The matrices are rebuilt from an empty key set, so they agree
// with the cleared `held_keys`.
void release_held_keys(session::SharedState& shared) {
    shared.held_keys.clear();
    const machines::KeyboardMatrices matrices = machines::build_keyboard_matrix({});
    shared.key_matrix = matrices.main;
    shared.extended_key_matrix = matrices.extended;
    shared.extended_keys = matrices.extended_bits;
}

void publish(session::SharedState& shared, PadFindings& findings) {
    std::lock_guard lock(shared.mutex);
    // Compared with the last published names, so that the log gets a line on a change and not on
    // every pass.
    if (findings.names != shared.pad_names) {
        if (findings.names.empty()) {
            logger()->info("gamepad: none connected");
        } else {
            logger()->info("gamepad: connected {}", fmt::join(findings.names, ", "));
        }
        shared.pad_names = std::move(findings.names);
    }
    if (findings.captured) shared.captured_input = std::move(findings.captured);
    if (findings.long_press) shared.overlay_visible = !shared.overlay_visible;
    // Checked after the toggle, so the pass that opens the overlay also lets go of keys still held
    // down for the machine.
    if (shared.overlay_visible && !shared.held_keys.empty()) release_held_keys(shared);
    shared.overlay_nav_queue.insert(shared.overlay_nav_queue.end(), findings.navigation.begin(),
                                    findings.navigation.end());
}

}  // namespace

void poll_gamepads(FrameLoop& loop, const DesktopIntake& intake) {
    GamepadContext& context = loop.gamepads;
    session::SharedState& shared = *loop.shared;
    bool overlay_visible = false;
    bool capture_requested = false;
    bool preferences_open = false;
    {
        std::lock_guard lock(shared.mutex);
        // A new mapping or dead zone is taken up before the pads are read, and so counts in this
        // very pass.
        if (auto update = session::take(shared.controller_update)) context.controller = std::move(*update);
        overlay_visible = shared.overlay_visible;
        capture_requested = shared.capture_gamepad_input;
        preferences_open = shared.preferences_open;
    }

    PadFindings findings;
    // The desktop's joystick feeds the first port only, and does so without gamepad support too.
    std::array<machines::JoystickState, 2> joysticks{intake.desktop_joystick, {}};
    if (context.library) {
        gamepad::GamepadSource& pads = *context.library;
        pads.refresh();
        const float deadzone = context.controller.deadzone;

        const auto states = navigation_states(pads, deadzone);
        context.select_frames = states[Select] ? context.select_frames + 1 : 0;
        // Equality, not "at least": pass 25 of a hold toggles the overlay, passes 26 and later do
        // nothing until Select is let go and the count restarts.
        findings.long_press = context.select_frames == kLongPress;
        if (overlay_visible) {
            for (std::size_t code = Up; code <= East; ++code) {
                // Only the change from released to held is queued, so a direction kept down moves
                // once.
                if (states[code] && !context.previous_navigation[code]) {
                    findings.navigation.push_back(static_cast<std::uint8_t>(code));
                }
            }
        }
        // Stored with the overlay hidden too; a direction already held when it opens is then no
        // new press.
        context.previous_navigation = states;

        if (capture_requested) findings.captured = capture_input(pads, deadzone);

        for (std::size_t i = 0; i < pads.count(); ++i) findings.names.push_back(pads.pad(i).name());
        if (!preferences_open && !overlay_visible) {
            const auto driven = gamepad::read_joysticks(pads, context.controller, context.default_bindings);
            // Either source can press a direction or button of the first joystick; the pads do not
            // clear what the desktop holds.
            for (std::size_t flag = 0; flag < joysticks[0].size(); ++flag) joysticks[0][flag] |= driven[0][flag];
            joysticks[1] = driven[1];
        }
    }
    // While control is held, both joysticks go to the machine released, whatever the desktop and
    // the pads say.
    if (control_held(loop.session)) joysticks = {};
    loop.machine->set_joystick1(joysticks[0]);
    loop.machine->set_joystick2(joysticks[1]);

    publish(shared, findings);
}

}  // namespace frontend::frame_loop
