/*
 * Translates host key codes, text and mouse events into changes of the shared state.
 * key_down_meaning makes the decision without touching that state: it tries function keys, the
 * overlay, the joystick and the Spectrum matrix in a fixed order, and the first match wins.
 * key_down then applies the result, and key_up undoes held keys and joystick buttons. Matrix keys
 * are kept in held_keys, from which the key matrices are rebuilt after a change. These functions
 * take no lock of their own.
 */
#include "desktop/input/keys.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "frontend/commands/command.hpp"
#include "machines/ula_port.hpp"

namespace desktop::input {

using frontend::commands::CommandId;
using frontend::session::CursorMode;
using frontend::session::SharedState;
using machines::PressedKey;

namespace {

// The Spectrum keyboard by half-row, bit 0 first; '^' CAPS SHIFT, '~' SYMBOL
// SHIFT, '\n' ENTER.
constexpr std::array<std::string_view, 8> matrix_rows = {"^zxcv", "asdfg", "qwert", "12345",
                                                         "09876", "poiuy", "\nlkjh", " ~mnb"};

// Finds the row and bit by searching the table: 'a' is the first character of row 1, so it gives
// row 1, bit 0.
PressedKey matrix_key(char spectrum_key, bool caps = false, std::uint8_t sym = 0) {
    for (std::size_t row = 0; row < matrix_rows.size(); ++row) {
        const std::size_t bit = matrix_rows[row].find(spectrum_key);
        if (bit != std::string_view::npos) {
            return PressedKey{row, static_cast<std::uint8_t>(bit), caps, sym, 0};
        }
    }
    // A character in no row, such as '\0', gives an entry marked by kNoMatrixKey in its
    // symbol_shift field; key_down_meaning looks for that mark.
    return PressedKey{0, 0, false, machines::kNoMatrixKey, 0};
}

// The symbols of SYMBOL SHIFT and, at the same place, their keys.
constexpr std::string_view symbols = "!@#$%&'()_\";[]^+-=:?/*,.<>{}";
// Paired with symbols by position: '+' is at index 15, where this string holds 'k'.
constexpr std::string_view symbol_keys = "1234567890poyuhkjlzcvbnmrtfg";
// A symbol added without its key would shift the pairing or read past the end.
static_assert(symbols.size() == symbol_keys.size());

// The character a key code stands for, with Shift applied by table and not by the host's layout.
// Letters may arrive in either case and Shift alone decides: 'A' without it becomes 'a'. With
// Shift, '2' is at index 7 of plain and becomes '@'; a character missing from plain, such as the
// space, stays as it is.
std::optional<char> host_character(std::uint32_t code, bool shift) {
    if (code < 32 || code > 126) return std::nullopt;
    const char c = static_cast<char>(code);
    if (c >= 'A' && c <= 'Z') return shift ? c : static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return shift ? static_cast<char>(c - 'a' + 'A') : c;
    if (!shift) return c;
    constexpr std::string_view plain = "',-./0123456789;=[\\]`";
    constexpr std::string_view shifted = "\"<_>?)!@#$%^&*(:+{|}~";
    const std::size_t at = plain.find(c);
    return at == std::string_view::npos ? c : shifted[at];
}

// Capitals press the letter with CAPS SHIFT, symbols their key with SYMBOL SHIFT. '@' is at index
// 1 of symbols, so it becomes '2' with SYMBOL SHIFT, in row 3, bit 1.
PressedKey character_key(char c) {
    if (c >= 'a' && c <= 'z') return matrix_key(c);
    if (c >= 'A' && c <= 'Z') return matrix_key(static_cast<char>(c - 'A' + 'a'), true);
    if ((c >= '0' && c <= '9') || c == ' ') return matrix_key(c);
    const std::size_t at = symbols.find(c);
    // Characters the tables lack, such as the backslash, end up as the entry without a matrix key.
    if (at == std::string_view::npos) return matrix_key('\0');
    return matrix_key(symbol_keys[at], false, 1);
}

// Uses bits 8 to 11; extended_mask uses the other twelve, so the two never share a bit. These
// characters keep their matrix key as well.
std::uint16_t character_mask(char c) {
    switch (c) {
        case ';': return 0x0100;
        case '"': return 0x0200;
        case ',': return 0x0400;
        case '.': return 0x0800;
        default: return 0;
    }
}

std::uint16_t extended_mask(std::uint32_t code) {
    switch (code) {
        case key::tab: return 0x0001;
        case key::up: return 0x0002;
        case key::caps_lock: return 0x0004;
        case key::insert: return 0x0008;
        case key::page_up: return 0x0010;
        case key::page_down: return 0x0020;
        case key::escape: return 0x0040;
        case key::home: return 0x0080;
        case key::backspace: return 0x1000;
        case key::right: return 0x2000;
        case key::left: return 0x4000;
        case key::down: return 0x8000;
        default: return 0;
    }
}

// The joystick button of a key: Space and Alt fire, the arrows their directions.
std::optional<std::uint8_t> kempston_button(std::uint32_t code) {
    switch (code) {
        case key::space:
        case key::alt: return 4;
        case key::left: return 1;
        case key::up: return 3;
        case key::right: return 0;
        case key::down: return 2;
        default: return std::nullopt;
    }
}

PressedKey special_key(std::uint32_t code, CursorMode mode) {
    // Codes that are no arrow also come out as Down here, which does no harm as the value is used
    // only in the arrow cases.
    const machines::Arrow arrow = code == key::left    ? machines::Arrow::Left
                                  : code == key::up    ? machines::Arrow::Up
                                  : code == key::right ? machines::Arrow::Right
                                                       : machines::Arrow::Down;
    // The arrow's enum value is the index into the text, so the four characters must follow the
    // order of machines::Arrow.
    const auto arrows = [&](std::string_view keys) { return matrix_key(keys[static_cast<std::size_t>(arrow)]); };
    switch (code) {
        case key::backspace: return matrix_key('0', true);
        case key::tab: return matrix_key('~', true, 1);
        case key::enter: return matrix_key('\n');
        // Escape is CAPS SHIFT with SPACE; the cases around it likewise press CAPS SHIFT with a
        // digit.
        case key::escape: return matrix_key(' ', true);
        case key::caps_lock: return matrix_key('2', true);
        case key::home: return matrix_key('1', true);
        case key::insert: return matrix_key('9', true);
        case key::page_up: return matrix_key('3', true);
        case key::page_down: return matrix_key('4', true);
        case key::left:
        case key::up:
        case key::right:
        case key::down:
            switch (mode) {
                case CursorMode::SinclairJoystick:
                    // The four arrows all have a button in kempston_button, so the optional holds
                    // a value here.
                    return machines::joystick_interface_key(machines::JoystickInterface::Sinclair2,
                                                            *kempston_button(code));
                case CursorMode::SpectrumCursor: return machines::spectrum_cursor_key(arrow);
                case CursorMode::NextNavigation: return arrows("8796");
                case CursorMode::Kempston: break;
            }
            break;
        default: break;
    }
    return matrix_key('\0');
}

// The code sent is overlay_special plus the position in the list: backspace adds 0, enter 2, end
// 9. Reordering the list changes what the overlay receives.
std::optional<std::uint32_t> overlay_code(std::uint32_t code) {
    constexpr std::array<std::uint32_t, 10> keys = {key::backspace, key::del,   key::enter, key::escape, key::left,
                                                    key::right,     key::up,    key::down,  key::home,   key::end};
    for (std::uint32_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == code) return overlay_special + k;
    }
    return std::nullopt;
}

}  // namespace

// Decides what a key press means; the order of the tests is part of the result. Function keys come
// before the overlay, so hotkeys and commands also work while it is shown, and the joystick comes
// before the matrix, so in Kempston mode the space bar fires and types no space.
KeyDownMeaning key_down_meaning(std::uint32_t code, bool shift, bool control, CursorMode mode, bool overlay) {
    using namespace meaning;
    if (code == 0 || code == key::backquote) return Nothing{};
    if (control || code == key::control) return PassOn{};
    // F1 to F11. A combination not listed below leaves the switch and goes on to the later tests.
    if (code >= key::f1 && code < key::f1 + 11) {
        const std::uint32_t f = code - key::f1 + 1;
        if (shift) {
            using H = machines::HotkeyAction;
            switch (f) {
                case 1: return Hotkey{H::HardReset};
                case 2: return Hotkey{H::DivMmcNmi};
                case 3: return Hotkey{H::Toggle50_60Hz};
                case 4: return Hotkey{H::SoftReset};
                case 7: return Hotkey{H::CycleScanlineMode};
                case 8: return Hotkey{H::CycleCpuSpeed};
                case 9: return Hotkey{H::MultifaceNmi};
                default: break;
            }
        } else {
            switch (f) {
                case 1: return meaning::Command{CommandId::DebugOpen};
                case 5: return meaning::Command{CommandId::DebugPause};
                case 8: return meaning::Command{CommandId::DebugStep};
                case 10: return meaning::Command{CommandId::DebugStepOver};
                case 11: return meaning::Command{CommandId::ViewFullscreen};
                default: break;
            }
        }
    }
    if (overlay) {
        if (const std::optional<std::uint32_t> input = overlay_code(code)) return Overlay{*input};
        // Text keys are passed on, since character() is what queues typed text for the overlay.
        if (code >= 32 && code <= 299) return PassOn{};
        return Nothing{};
    }
    if (mode == CursorMode::Kempston) {
        if (const std::optional<std::uint8_t> button = kempston_button(code)) return Kempston{*button};
    }
    PressedKey entry;
    if (const std::optional<char> c = host_character(code, shift)) {
        entry = character_key(*c);
        entry.extended = character_mask(*c);
    } else {
        // Shift only changes other keys and presses nothing itself. Alt reaches this point outside
        // Kempston mode, where it has already been taken as fire.
        if (code == key::shift || code == key::alt) return Nothing{};
        entry = special_key(code, mode);
        entry.extended = extended_mask(code);
    }
    // Dropped only when there is neither a matrix key nor an extended bit, as for '|'.
    if (entry.symbol_shift == machines::kNoMatrixKey && entry.extended == 0) return Nothing{};
    return Matrix{entry};
}

// Returns true only when the key is to be passed on; in all other cases, even when nothing was
// done, it counts as handled.
bool key_down(SharedState& state, HostKey key, bool shift, bool control, DebuggerKeyLatch& latch) {
    const std::uint32_t code = key.code;
    const KeyDownMeaning meaning = key_down_meaning(code, shift, control, state.cursor_mode, state.overlay_visible);
    if (std::holds_alternative<meaning::PassOn>(meaning)) return true;
    if (const auto* hotkey = std::get_if<meaning::Hotkey>(&meaning)) {
        state.hotkey_request = hotkey->action;
    } else if (const auto* command = std::get_if<meaning::Command>(&meaning)) {
        // The latch is asked for DebugOpen alone, and a refusal leaves the state untouched; key_up
        // releases it when F1 comes up.
        if (command->id == CommandId::DebugOpen && !latch.press()) return false;
        if (const std::optional<frontend::commands::Command> found = frontend::commands::find_command(command->id)) {
            found->run(state);
        }
    } else if (const auto* overlay = std::get_if<meaning::Overlay>(&meaning)) {
        state.overlay_key_queue.push_back(overlay->code);
    } else if (const auto* kempston = std::get_if<meaning::Kempston>(&meaning)) {
        state.desktop_joystick[kempston->button] = true;
    } else if (const auto* matrix = std::get_if<meaning::Matrix>(&meaning)) {
        // Stored by the key's identity, not its character: if Shift is let go before the '2' that
        // gave '@', releasing the '2' still finds the entry. A repeated press overwrites it.
        state.held_keys[key.identity] = matrix->key;
        frontend::commands::rebuild_key_matrices(state);
    }
    return false;
}

void key_up(SharedState& state, HostKey key, DebuggerKeyLatch& latch) {
    const std::uint32_t code = key.code;
    if (code == 0) return;
    // Before the overlay test, so that letting F1 go releases the latch even while the overlay is
    // shown.
    if (code == key::f1) latch.release();
    if (state.overlay_visible) return;
    if (state.cursor_mode == CursorMode::Kempston) {
        if (const std::optional<std::uint8_t> button = kempston_button(code)) {
            state.desktop_joystick[*button] = false;
            return;
        }
    }
    // Releasing a key that left no entry changes nothing, so the matrices are not rebuilt.
    if (state.held_keys.erase(key.identity) != 0) frontend::commands::rebuild_key_matrices(state);
}

void character(SharedState& state, std::uint32_t unicode) {
    if (!state.overlay_visible) return;
    // Leaves out surrogates and values beyond Unicode's range; the next line also drops control
    // characters, so 9 and 127 are ignored while 233 is queued.
    const bool scalar = unicode < 0x110000 && (unicode < 0xD800 || unicode > 0xDFFF);
    if (scalar && unicode >= 32 && (unicode < 127 || unicode > 159)) state.overlay_key_queue.push_back(unicode);
}

void mouse_button(SharedState& state, std::uint8_t button, bool down) {
    const auto bit = static_cast<std::uint8_t>(1u << button);
    // A release counts even without capture, so a button cannot stay pressed after capture ends; a
    // press needs capture.
    if (!down) {
        state.mouse_buttons &= static_cast<std::uint8_t>(~bit);
    } else if (state.mouse_captured) {
        state.mouse_buttons |= bit;
    }
}

void mouse_wheel(SharedState& state, int rotation, int delta) {
    // Whole steps only, rounded towards zero: 240 with a delta of 120 gives 2, -180 gives -1, and
    // 60 gives 0. A delta below 2 is replaced by 1, which also avoids dividing by zero.
    const int steps = rotation / (delta < 2 ? 1 : delta);
    if (steps != 0 && state.mouse_captured) state.mouse_wheel += steps;
}

// Held keys are let go in any case, as their release may go to another window. The result tells
// whether capture was in force; since the flag is cleared here, release_capture would afterwards
// find nothing to end.
bool focus_lost(SharedState& state) {
    frontend::commands::release_held_keys(state);
    if (!state.mouse_captured) return false;
    state.mouse_captured = false;
    state.mouse_capture_request.reset();
    state.mouse_buttons = 0;
    state.mouse_wheel = 0;
    state.mouse_dx = 0;
    state.mouse_dy = 0;
    return true;
}

}  // namespace desktop::input
