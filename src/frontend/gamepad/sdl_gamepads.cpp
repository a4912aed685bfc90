#include "frontend/gamepad/sdl_gamepads.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace frontend::gamepad {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::gamepad");
    return instance;
}

constexpr SDL_GameControllerButton kNoButton = SDL_CONTROLLER_BUTTON_INVALID;

// SDL's button for each Button, in Button's order.
constexpr std::array<SDL_GameControllerButton, 17> kButtons{
    SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_Y,           SDL_CONTROLLER_BUTTON_X,
    kNoButton,                         kNoButton,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,   SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_START,       SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_GUIDE,       SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,   SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

// SDL's axis for each Axis, in Axis's order.
constexpr std::array<SDL_GameControllerAxis, 6> kAxes{
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

class SdlGamepad final : public Gamepad {
public:
    SdlGamepad(SDL_GameController* controller, SDL_JoystickID id)
        : controller_(controller), id_(id) {
        const char* name = SDL_GameControllerName(controller);
        name_ = name ? name : "";
    }
    ~SdlGamepad() override { SDL_GameControllerClose(controller_); }
    SdlGamepad(const SdlGamepad&) = delete;
    SdlGamepad& operator=(const SdlGamepad&) = delete;

    SDL_JoystickID id() const { return id_; }

    const std::string& name() const override { return name_; }

    bool pressed(Button button) const override {
        const SDL_GameControllerButton sdl = kButtons[static_cast<std::size_t>(button)];
        return sdl != kNoButton && SDL_GameControllerGetButton(controller_, sdl) != 0;
    }

    float axis(Axis axis) const override {
        const float value =
            std::max(-1.0f, SDL_GameControllerGetAxis(controller_, kAxes[static_cast<std::size_t>(axis)]) / 32767.0f);
        return axis == Axis::LeftY || axis == Axis::RightY ? -value : value;
    }

private:
    SDL_GameController* controller_;
    SDL_JoystickID id_;
    std::string name_;
};

class SdlGamepadSource final : public GamepadSource {
public:
    ~SdlGamepadSource() override {
        pads_.clear();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void refresh() override {
        SDL_GameControllerUpdate();  // also notices pads connected or gone
        if (!list_changed()) return;
        std::vector<std::unique_ptr<SdlGamepad>> listed;
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (!SDL_IsGameController(index)) continue;
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
            const auto open = std::find_if(pads_.begin(), pads_.end(), [&](const auto& pad) { return pad && pad->id() == id; });
            if (open != pads_.end()) {
                listed.push_back(std::move(*open));
            } else if (SDL_GameController* controller = SDL_GameControllerOpen(index)) {
                listed.push_back(std::make_unique<SdlGamepad>(controller, id));
            }
        }
        pads_ = std::move(listed);
    }

    std::size_t count() const override { return pads_.size(); }
    const Gamepad& pad(std::size_t index) const override { return *pads_[index]; }

private:
    // Whether SDL's controllers differ from the open ones, in order.
    bool list_changed() const {
        std::size_t position = 0;
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (!SDL_IsGameController(index)) continue;
            if (position == pads_.size() || pads_[position]->id() != SDL_JoystickGetDeviceInstanceID(index)) {
                return true;
            }
            ++position;
        }
        return position != pads_.size();
    }

    std::vector<std::unique_ptr<SdlGamepad>> pads_;  // in SDL's device order
};

}  // namespace

std::unique_ptr<GamepadSource> open_sdl_gamepads() {
    return open_sdl_gamepads([](std::uint32_t flags) { return SDL_InitSubSystem(flags); });
}

std::unique_ptr<GamepadSource> open_sdl_gamepads(SubsystemInit init) {
    // The program handles its own signals; pads are read by polling, so their
    // events are not queued.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (init(SDL_INIT_GAMECONTROLLER) != 0) {
        logger()->warn("gamepad: cannot open the game-controller subsystem ({}); gamepads are not read",
                       SDL_GetError());
        return nullptr;
    }
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    auto source = std::make_unique<SdlGamepadSource>();
    source->refresh();
    return source;
}

}  // namespace frontend::gamepad
