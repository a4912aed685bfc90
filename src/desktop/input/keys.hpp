#pragma once
// The host keyboard as the Spectrum keyboard, the keyboard Kempston joystick,
// the overlay's text input and the function-key shortcuts. Key codes are the
// toolkit's: printable keys by their ASCII code (letters upper case), the
// others as below.

#include <cstdint>
#include <utility>
#include <variant>

#include "frontend/commands/command_id.hpp"
#include "frontend/session/shared_state.hpp"
#include "machines/keyboard_matrix.hpp"
#include "machines/machine.hpp"

namespace desktop::input {

namespace key {
inline constexpr std::uint32_t backspace = 8, tab = 9, enter = 13, escape = 27, space = 32, backquote = 96,
                               del = 127, shift = 306, alt = 307, control = 308, caps_lock = 311, end = 312,
                               home = 313, left = 314, up = 315, right = 316, down = 317, insert = 322, f1 = 340,
                               f5 = 344, f8 = 347, f10 = 349, f11 = 350, page_up = 366, page_down = 367;
}  // namespace key

// Overlay input codes of the special keys: 0x110000 + k.
inline constexpr std::uint32_t overlay_special = 0x110000;

// What a key-down means, before any state is looked at but the mode and the
// overlay.
namespace meaning {
struct Nothing {};  // handled, no effect
struct PassOn {};   // for the menus' accelerators or the character event
struct Hotkey {
    machines::HotkeyAction action;
    bool operator==(const Hotkey&) const = default;
};
struct Command {  // F1, F5, F8, F10, F11: the command of the same effect
    frontend::commands::CommandId id;
    bool operator==(const Command&) const = default;
};
struct Overlay {
    std::uint32_t code;
    bool operator==(const Overlay&) const = default;
};
struct Kempston {
    std::uint8_t button;  // 0 right, 1 left, 2 down, 3 up, 4 fire
    bool operator==(const Kempston&) const = default;
};
struct Matrix {
    machines::PressedKey key;
};
inline bool operator==(Nothing, Nothing) { return true; }
inline bool operator==(PassOn, PassOn) { return true; }
}  // namespace meaning

using KeyDownMeaning = std::variant<meaning::Nothing, meaning::PassOn, meaning::Hotkey, meaning::Command,
                                    meaning::Overlay, meaning::Kempston, meaning::Matrix>;

KeyDownMeaning key_down_meaning(std::uint32_t code, bool shift, bool control, frontend::session::CursorMode mode,
                                bool overlay);

// F1 toggles the debugger once per press: the first of the key handler and
// the menu accelerator to see a press acts, the other ignores it, and so do
// the press's auto-repeats. GUI thread only.
class DebuggerKeyLatch {
public:
    // True when this press has not acted yet; it has from now on.
    bool press() { return !std::exchange(held_, true); }
    bool held() const { return held_; }
    void release() { held_ = false; }

private:
    bool held_ = false;
};

// A host key's press and release: `code` as above, `identity` the key's own
// (its hardware key code), which stays the same whatever the modifiers are.
struct HostKey {
    std::uint32_t code = 0;
    std::uint32_t identity = 0;
};

// The key handlers; the caller holds the shared state's lock. key_down
// returns true when the event is to be passed on. A release lets go of what
// the press of the same key put down.
bool key_down(frontend::session::SharedState& state, HostKey key, bool shift, bool control, DebuggerKeyLatch& latch);
void key_up(frontend::session::SharedState& state, HostKey key, DebuggerKeyLatch& latch);
void character(frontend::session::SharedState& state, std::uint32_t unicode);

// Kempston mouse: button 0 left, 1 right, 2 middle.
void mouse_button(frontend::session::SharedState& state, std::uint8_t button, bool down);
void mouse_wheel(frontend::session::SharedState& state, int rotation, int delta);

// The window lost the focus: every key is released and a captured mouse let
// go. Returns true when the mouse was captured.
bool focus_lost(frontend::session::SharedState& state);

}  // namespace desktop::input
