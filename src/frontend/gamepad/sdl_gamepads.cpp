/*
 * Loads SDL at run time, opens its game-controller subsystem and keeps one owned object for each
 * controller it could open. Calls into SDL go through a table of function pointers held in a
 * function-local static, so the load is tried once per process and its outcome, good or bad, is
 * shared. A caller polls: refresh() brings SDL's state and the list of pads up to date, then
 * buttons and axes are read straight from SDL. The D-Bus helper stands apart and touches just the
 * environment, so it has to run before the subsystem is opened.
 */
#include "frontend/gamepad/sdl_gamepads.hpp"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/environment.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "common/shared_library.hpp"

namespace frontend::gamepad {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::gamepad");
    return instance;
}

// SDL is loaded when gamepads are first opened, not with the program: it and
// the libraries it links would lengthen every start.
#define QUORLAN_SDL_FUNCTIONS(X)                                                                              \
    X(SDL_SetHint) X(SDL_GetError) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_JoystickEventState)         \
    X(SDL_GameControllerEventState) X(SDL_GameControllerUpdate) X(SDL_NumJoysticks) X(SDL_IsGameController)    \
    X(SDL_JoystickGetDeviceInstanceID) X(SDL_GameControllerOpen) X(SDL_GameControllerClose)                     \
    X(SDL_GameControllerName) X(SDL_GameControllerGetButton) X(SDL_GameControllerGetAxis)

// Takes each pointer's type from SDL's own header. decltype does not evaluate its operand, so
// naming the functions here creates no link-time need for SDL.
struct Sdl {
#define QUORLAN_SDL_POINTER(name) decltype(&::name) name = nullptr;
    QUORLAN_SDL_FUNCTIONS(QUORLAN_SDL_POINTER)
#undef QUORLAN_SDL_POINTER
};

// Stops at the first function that cannot be bound and returns that error, so an Sdl handed back
// has its whole table filled in.
common::Result<Sdl> load_sdl() {
    auto library = common::shared_library::open("libSDL2-2.0.so.0", common::shared_library::Binding::Lazy);
    if (!library) return library.take_error();
    Sdl sdl;
#define QUORLAN_SDL_BIND(name) \
    if (auto bound = common::shared_library::bind(*library, #name, sdl.name); !bound) return bound.take_error();
    QUORLAN_SDL_FUNCTIONS(QUORLAN_SDL_BIND)
#undef QUORLAN_SDL_BIND
    return sdl;
}

// SDL's functions once loaded, or why they cannot be.
const common::Result<Sdl>& sdl_library() {
    // The static is initialised once, even with several threads calling. A failed load is kept
    // too: later calls get the same error and do not try again.
    static const common::Result<Sdl> library = load_sdl();
    return library;
}

// Only called once sdl_library() has loaded.
const Sdl& sdl() { return *sdl_library(); }

// Marks the Buttons that SDL has no counterpart for; pressed() answers false for them without
// asking SDL.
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
        // SDL may give null for a controller without a name, and building a std::string from null
        // is undefined.
        const char* name = sdl().SDL_GameControllerName(controller);
        name_ = name ? name : "";
    }
    // The pad owns its controller, so it must be destroyed while the subsystem is still open.
    ~SdlGamepad() override { sdl().SDL_GameControllerClose(controller_); }
    // A copy would close the same controller a second time.
    SdlGamepad(const SdlGamepad&) = delete;
    SdlGamepad& operator=(const SdlGamepad&) = delete;

    SDL_JoystickID id() const { return id_; }

    const std::string& name() const override { return name_; }

    bool pressed(Button button) const override {
        // The enumerator's value is the index, unchecked: Button has to run from 0 to 16 in the
        // order of kButtons.
        const SDL_GameControllerButton sdl_button = kButtons[static_cast<std::size_t>(button)];
        return sdl_button != kNoButton && sdl().SDL_GameControllerGetButton(controller_, sdl_button) != 0;
    }

    float axis(Axis axis) const override {
        const Sint16 raw = sdl().SDL_GameControllerGetAxis(controller_, kAxes[static_cast<std::size_t>(axis)]);
        // Sint16 reaches one further down than up: -32768 / 32767 is just below -1, so it is
        // clamped, while 32767 gives exactly 1.
        const float value = std::max(-1.0f, raw / 32767.0f);
        // SDL counts down as positive, so a left stick pushed fully up reads -32768, is clamped to
        // -1 and comes back as 1.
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
        // Closes the pads by hand, because members are destroyed after this body, when the
        // subsystem has already been quit.
        pads_.clear();
        sdl().SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void refresh() override {
        sdl().SDL_GameControllerUpdate();  // also notices pads connected or gone
        if (!list_changed()) return;
        // Builds the new list in SDL's order. A pad that is still connected is moved across and
        // stays open; a new one is opened. With pads 3 and 5 open and 3 unplugged, the list
        // becomes just 5, now at index 0.
        std::vector<std::unique_ptr<SdlGamepad>> listed;
        for (int index = 0; index < sdl().SDL_NumJoysticks(); ++index) {
            if (!sdl().SDL_IsGameController(index)) continue;
            const SDL_JoystickID id = sdl().SDL_JoystickGetDeviceInstanceID(index);
            // Matches by instance ID, since device indexes shift when a pad goes. Entries already
            // moved out are null, hence the test before id().
            const auto open = std::find_if(pads_.begin(), pads_.end(), [&](const auto& pad) { return pad && pad->id() == id; });
            if (open != pads_.end()) {
                listed.push_back(std::move(*open));
            } else if (SDL_GameController* controller = sdl().SDL_GameControllerOpen(index)) {
                listed.push_back(std::make_unique<SdlGamepad>(controller, id));
            }
        }
        // Pads left behind in the old list are closed here, which ends references that pad() gave
        // out for them. A controller that failed to open is not in the list, so the next refresh
        // sees a difference and tries again.
        pads_ = std::move(listed);
    }

    std::size_t count() const override { return pads_.size(); }
    const Gamepad& pad(std::size_t index) const override { return *pads_[index]; }

private:
    // Whether SDL's controllers differ from the open ones, in order.
    bool list_changed() const {
        std::size_t position = 0;
        for (int index = 0; index < sdl().SDL_NumJoysticks(); ++index) {
            if (!sdl().SDL_IsGameController(index)) continue;
            // `position` counts game controllers, while `index` also counts other joysticks. The
            // size test comes first so that pads_ is not read past its end.
            if (position == pads_.size() || pads_[position]->id() != sdl().SDL_JoystickGetDeviceInstanceID(index)) {
                return true;
            }
            ++position;
        }
        // Catches pads gone from the end: with two open and one still listed, the loop finds no
        // difference but position is 1, not 2.
        return position != pads_.size();
    }

    std::vector<std::unique_ptr<SdlGamepad>> pads_;  // in SDL's device order
};

std::unique_ptr<GamepadSource> not_read(std::string_view reason) {
    logger()->warn("gamepad: cannot open the game-controller subsystem ({}); gamepads are not read", reason);
    return nullptr;
}

}  // namespace

std::unique_ptr<GamepadSource> open_sdl_gamepads() {
    // A lambda without captures converts to the plain function pointer. It is called after the
    // library check, so sdl() is valid by then.
    return open_sdl_gamepads([](std::uint32_t flags) { return sdl().SDL_InitSubSystem(flags); });
}

std::unique_ptr<GamepadSource> open_sdl_gamepads(SubsystemInit init) {
    if (const auto& library = sdl_library(); !library) return not_read(library.error().to_string());
    // The program handles its own signals; pads are read by polling, so their
    // events are not queued.
    sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Lets pads be read without an SDL window in focus. Both hints are set before the subsystem
    // starts.
    sdl().SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (init(SDL_INIT_GAMECONTROLLER) != 0) return not_read(sdl().SDL_GetError());
    sdl().SDL_JoystickEventState(SDL_IGNORE);
    sdl().SDL_GameControllerEventState(SDL_IGNORE);
    auto source = std::make_unique<SdlGamepadSource>();
    // Opens the pads already connected, so count() is right as soon as the caller has the source.
    source->refresh();
    return source;
}

void leave_no_session_bus_to_launch() {
    if (common::environment_variable("DBUS_SESSION_BUS_ADDRESS") || !common::environment_variable("DISPLAY")) return;
    // libdbus's own place for the bus: a socket of this user's in XDG_RUNTIME_DIR.
    if (const auto runtime = common::environment_variable("XDG_RUNTIME_DIR")) {
        struct stat bus {};
        const std::string path = std::string(*runtime) + "/bus";
        // lstat does not follow links, so neither a symbolic link at this path nor another user's
        // socket counts as a bus.
        if (::lstat(path.c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode) && bus.st_uid == ::getuid()) return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace frontend::gamepad
