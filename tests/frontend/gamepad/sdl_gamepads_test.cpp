/*
 * Drives the SDL-backed gamepad source with virtual joysticks, so button and axis mapping is
 * checked without hardware. A test attaches a pad, sets its state through SDL's joystick calls,
 * then refreshes the source and reads the pad it finds by name. The fixture opens the source
 * before a test creates its pads, and the pads live on the test's stack, so they detach before
 * teardown. Tests outside the fixture cover a controller subsystem that fails to start, and run
 * this program again under a system-call trace to look for started processes.
 */
#include "frontend/gamepad/sdl_gamepads.hpp"

#include <SDL.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/gamepad/mapping.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"

namespace frontend::gamepad {
namespace {

// A virtual game controller with every standard button and axis; SDL maps it
// onto its game-controller layout one to one.
class VirtualController {
public:
    // A failed attach or open leaves joystick_ null and throws nothing. Tests must assert
    // attached() before they press or move anything.
    explicit VirtualController(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // Shifting 1 by the count and subtracting 1 sets one bit per control: the 6 axes below
        // give (1 << 6) - 1 = 63, bits 0 to 5.
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = name;
        device_index_ = SDL_JoystickAttachVirtualEx(&desc);
        if (device_index_ >= 0) joystick_ = SDL_JoystickOpen(device_index_);
    }
    ~VirtualController() {
        if (joystick_) {
            // The instance ID has to be read while the handle is still open. It is then the way
            // back to the device, whose index can shift as other joysticks come and go.
            const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
            SDL_JoystickClose(joystick_);
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
            }
        }
    }
    // A copy would close the same handle and detach the same device a second time.
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    bool attached() const { return joystick_ != nullptr; }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, a, value); }

private:
    // Used only to open the joystick in the constructor; the destructor searches for the current
    // index instead.
    int device_index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

class SdlGamepads : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program does: no session bus launched by forking this one.
        leave_no_session_bus_to_launch();
        source_ = open_sdl_gamepads();
        ASSERT_TRUE(source_) << SDL_GetError();
        // The source holds the controller subsystem; the virtual pad needs the joystick one.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    }
    // Balances SetUp's own SDL_InitSubSystem, as SDL counts references to a subsystem. The source
    // is still alive here, since gtest destroys the fixture after TearDown.
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // The pad named `name` after a refresh.
    const Gamepad* find(const char* name) {
        // Changes made through button() and axis() are read after this refresh, so the tests call
        // find() again after each change instead of keeping an earlier pointer.
        source_->refresh();
        for (std::size_t i = 0; i < source_->count(); ++i) {
            if (source_->pad(i).name() == name) return &source_->pad(i);
        }
        return nullptr;
    }

    std::unique_ptr<GamepadSource> source_;
};

TEST_F(SdlGamepads, ButtonsMapOntoTheCompassNames) {
    VirtualController pad("Quorlan Virtual Pad");
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    ASSERT_NE(find("Quorlan Virtual Pad"), nullptr);

    const std::pair<SDL_GameControllerButton, Button> cases[] = {
        {SDL_CONTROLLER_BUTTON_A, Button::South},
        {SDL_CONTROLLER_BUTTON_B, Button::East},
        {SDL_CONTROLLER_BUTTON_X, Button::West},
        {SDL_CONTROLLER_BUTTON_Y, Button::North},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Button::LeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Button::RightShoulder},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, Button::LeftStick},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, Button::RightStick},
        {SDL_CONTROLLER_BUTTON_START, Button::Start},
        {SDL_CONTROLLER_BUTTON_BACK, Button::Select},
        {SDL_CONTROLLER_BUTTON_GUIDE, Button::Mode},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, Button::DpadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Button::DpadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Button::DpadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Button::DpadRight},
    };
    // One button is down at a time and every Button value up to DpadRight is compared, so a press
    // that also sets a second button fails. An enumerator added after DpadRight would not be
    // covered.
    for (const auto& [sdl, expected] : cases) {
        pad.button(sdl, true);
        const Gamepad* read = find("Quorlan Virtual Pad");
        ASSERT_NE(read, nullptr);
        for (std::uint8_t b = 0; b <= static_cast<std::uint8_t>(Button::DpadRight); ++b) {
            EXPECT_EQ(read->pressed(static_cast<Button>(b)), static_cast<Button>(b) == expected)
                << "SDL button " << sdl << ", button " << int{b};
        }
        // Released before the next case, which expects its own button to be the only one held.
        pad.button(sdl, false);
    }
    // Every SDL button down at once: "c" and "z" still never are.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) pad.button(static_cast<SDL_GameControllerButton>(b), true);
    const Gamepad* read = find("Quorlan Virtual Pad");
    EXPECT_FALSE(read->pressed(Button::C));
    EXPECT_FALSE(read->pressed(Button::Z));
}

TEST_F(SdlGamepads, TriggersPassTheDeadZoneAndUpIsPositive) {
    VirtualController pad("Quorlan Virtual Pad");
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    const Bindings defaults = default_gamepad_bindings();
    const Bindings triggers{{"fire", {"lt"}}, {"fire2", {"rt"}}};
    // Each call goes through find(), so it judges the axis values set just before it. A pad that
    // is not found counts as not held.
    const auto held = [&](const Bindings* bindings, const char* action) {
        const Gamepad* read = find("Quorlan Virtual Pad");
        return read && gamepad_action_held(bindings, defaults, *read, 0.5f, action);
    };

    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL: pushed up
    EXPECT_TRUE(held(nullptr, "up"));
    EXPECT_FALSE(held(nullptr, "down"));
    // SDL's Y axes grow downwards and this interface's grow upwards, so the raw -32768 must come
    // out as +1.0.
    EXPECT_FLOAT_EQ(find("Quorlan Virtual Pad")->axis(Axis::LeftY), 1.0f);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);  // SDL: pulled down
    EXPECT_TRUE(held(nullptr, "down"));
    EXPECT_FALSE(held(nullptr, "up"));
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    EXPECT_FLOAT_EQ(find("Quorlan Virtual Pad")->axis(Axis::RightY), 1.0f);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_TRUE(held(nullptr, "right"));

    // The trigger read as 0..1 against the dead zone of 0.5.
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    EXPECT_FALSE(held(&triggers, "fire"));
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_TRUE(held(&triggers, "fire"));
    EXPECT_FALSE(held(&triggers, "fire2"));
    const float lt = find("Quorlan Virtual Pad")->axis(Axis::LeftTrigger);
    EXPECT_FLOAT_EQ(lt, 1.0f);
    // The expected answer comes from the value just read, not from the raw one. This pins the
    // rule, strictly above 0.5, without fixing where raw 0 or 16384 lands in the 0..1 range.
    for (const Sint16 value : {Sint16{-32768}, Sint16{0}, Sint16{16384}, Sint16{32767}}) {
        pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, value);
        const float rt = find("Quorlan Virtual Pad")->axis(Axis::RightTrigger);
        EXPECT_GE(rt, 0.0f) << value;
        EXPECT_EQ(held(&triggers, "fire2"), rt > 0.5f) << value;
    }
}

TEST_F(SdlGamepads, PadsComeAndGoInSdlsOrder) {
    // The comma operator refreshes before counting. Controllers already plugged into the test
    // machine are part of this baseline, so the checks below are relative to it.
    const std::size_t before = (source_->refresh(), source_->count());
    {
        VirtualController first("Quorlan Pad One");
        VirtualController second("Quorlan Pad Two");
        ASSERT_TRUE(first.attached() && second.attached()) << SDL_GetError();
        source_->refresh();
        ASSERT_EQ(source_->count(), before + 2);
        EXPECT_EQ(source_->pad(before).name(), "Quorlan Pad One");
        EXPECT_EQ(source_->pad(before + 1).name(), "Quorlan Pad Two");
    }
    // Both pads were detached at the end of the block above; the source is asked to refresh before
    // the count is compared.
    source_->refresh();
    EXPECT_EQ(source_->count(), before);
}

TEST(SdlGamepadsOpen, NoControllerSubsystemMeansNoSource) {
    test_support::LogCapture log({"frontend::gamepad"});
    // Stands in for SDL's subsystem start: it sets an error and returns -1, and the warning must
    // quote that error text.
    const auto source = open_sdl_gamepads([](std::uint32_t) {
        SDL_SetError("no controllers here");
        return -1;
    });
    EXPECT_FALSE(source);
    EXPECT_TRUE(log.has(spdlog::level::warn,
                        "gamepad: cannot open the game-controller subsystem (no controllers here); "
                        "gamepads are not read"));
}

constexpr const char* kNoBusChildVariable = "QUORLAN_NO_BUS_CHILD";

// Skipped in an ordinary run. It changes the environment of its whole process, so it does its work
// only in the child that the next test starts with the variable set.
TEST(SdlGamepadsNoBusChild, Opens) {
    if (std::getenv(kNoBusChildVariable) == nullptr) GTEST_SKIP() << "run by SdlGamepadsOpen.NoSessionBusIsLaunched";
    // An X display is named (libdbus looks no further), and no session bus.
    ::setenv("DISPLAY", ":0", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    leave_no_session_bus_to_launch();
    EXPECT_TRUE(open_sdl_gamepads());
}

// Without a session bus, opening the pads starts no process: libdbus would
// fork the program to launch a bus for the display.
TEST(SdlGamepadsOpen, NoSessionBusIsLaunched) {
    const auto trace =
        test_support::trace_syscalls("SdlGamepadsNoBusChild.*", kNoBusChildVariable, "clone,clone3,fork,vfork");
    // Where the trace cannot be taken, the test is skipped with the reason given.
    if (!trace.skipped.empty()) GTEST_SKIP() << trace.skipped;
    EXPECT_EQ(trace.status, 0);
    const std::regex started(R"((clone3?|v?fork)\()");
    std::vector<std::string> processes;
    for (const std::string& line : trace.lines) {
        // Threads also start through clone or clone3, but with CLONE_THREAD among the flags. Only
        // calls without it count as new processes.
        if (std::regex_search(line, started) && line.find("CLONE_THREAD") == std::string::npos) {
            processes.push_back(line);
        }
    }
    // Comparing whole vectors makes a failure print the offending trace lines.
    EXPECT_EQ(processes, std::vector<std::string>{});
}

}  // namespace
}  // namespace frontend::gamepad
