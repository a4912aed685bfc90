/*
 * Checks how host keys, typed characters and mouse events change SharedState, and what a Spectrum
 * then reads from its keyboard. key_down_meaning turns a press into one kind of meaning, by
 * modifiers, cursor mode and overlay; key_down carries it out, and key_up undoes it. Matrix keys
 * are recorded in held_keys, so a release can find what its press put down. Both matrices are
 * active low: a cleared bit is a key held down, and kAllKeysUp is the resting state. A second
 * key_down without a key_up between counts as auto-repeat.
 */
#include "desktop/input/keys.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"
#include "support/paths.hpp"

namespace desktop::input {
namespace {

using frontend::commands::CommandId;
using frontend::session::CursorMode;
using frontend::session::SharedState;
using machines::HotkeyAction;
using machines::PressedKey;

// In symbol_shift this value marks a key without a place in the matrix, for which describe gives
// the extended mask alone.
constexpr std::uint8_t none = machines::kNoMatrixKey;

// A host key whose hardware code is its key code.
HostKey host(std::uint32_t code) { return {code, code}; }

// A readable form of a meaning, so that one table covers every kind.
std::string describe(const KeyDownMeaning& meaning) {
    using namespace meaning;
    // The alternatives are tried one by one, and what is left must be a Matrix: std::get below
    // throws if a new kind of meaning is added without a branch here.
    if (std::holds_alternative<Nothing>(meaning)) return "nothing";
    if (std::holds_alternative<PassOn>(meaning)) return "pass on";
    if (const auto* h = std::get_if<Hotkey>(&meaning)) return "hotkey " + std::to_string(static_cast<int>(h->action));
    // The qualifier finds the namespace although the parameter has the same name, because lookup
    // before :: passes over variables.
    if (const auto* c = std::get_if<meaning::Command>(&meaning)) {
        return "command " + std::string(frontend::commands::command_name(c->id));
    }
    // Overlay codes start at 0x110000, one past the last Unicode code point, so they cannot be
    // mistaken for typed characters in the same queue. Left is 1114116, which is 0x110004.
    if (const auto* o = std::get_if<Overlay>(&meaning)) return "overlay " + std::to_string(o->code);
    if (const auto* k = std::get_if<Kempston>(&meaning)) return "kempston " + std::to_string(k->button);
    const PressedKey& key = std::get<Matrix>(meaning).key;
    if (key.symbol_shift == none) return "mask " + std::to_string(key.extended);
    // Backspace, for example, gives "row 4 bit 0 CS mask 4096": CAPS SHIFT + 0 in the matrix, and
    // 0x1000 among the extended bits.
    return "row " + std::to_string(key.row) + " bit " + std::to_string(key.bit) + (key.caps_shift ? " CS" : "") +
           (key.symbol_shift == 1 ? " SS" : "") + " mask " + std::to_string(key.extended);
}

// Host Shift is not simply CAPS SHIFT. With a letter it is, but Shift+2 has to give @, which is
// SYMBOL SHIFT + 2, and Shift+9 gives the bracket on the Spectrum's 8. With Shift the function
// keys turn from commands into hotkeys, and Shift+F5 does nothing.
TEST(Keys, KeyTable) {
    constexpr auto S = CursorMode::SinclairJoystick;
    // The mode changes which matrix key an arrow presses, but not its extended bit: left is 6,
    // CAPS SHIFT + 5 or 8 in the three matrix modes, with mask 16384 in each. Kempston sends the
    // arrows, Space and Alt to the joystick instead and leaves letters such as Q in the matrix.
    constexpr auto C = CursorMode::SpectrumCursor;
    constexpr auto K = CursorMode::Kempston;
    constexpr auto N = CursorMode::NextNavigation;
    struct Row {
        std::uint32_t code;
        bool shift;
        bool control;
        CursorMode mode;
        // While the overlay shows, editing keys go to it by code and letters are passed on, so
        // that they can come back as characters. F1 still opens the debugger, but F3 does nothing.
        bool overlay;
        const char* expected;
    } const rows[] = {
        {'A', false, false, S, false, "row 1 bit 0 mask 0"},
        {'A', true, false, S, false, "row 1 bit 0 CS mask 0"},
        {'B', false, false, N, false, "row 7 bit 4 mask 0"},
        {'0', false, false, S, false, "row 4 bit 0 mask 0"},
        {' ', false, false, S, false, "row 7 bit 0 mask 0"},
        {'2', true, false, S, false, "row 3 bit 1 SS mask 0"},       // @
        {'\'', true, false, S, false, "row 5 bit 0 SS mask 512"},    // double quote
        {';', false, false, S, false, "row 5 bit 1 SS mask 256"},
        {',', false, false, S, false, "row 7 bit 3 SS mask 1024"},
        {'.', false, false, S, false, "row 7 bit 2 SS mask 2048"},
        {'9', true, false, S, false, "row 4 bit 2 SS mask 0"},       // ( on 8
        {'-', true, false, S, false, "row 4 bit 0 SS mask 0"},       // _ on 0
        {'\\', true, false, S, false, "nothing"},                    // | has no key
        {key::backspace, false, false, S, false, "row 4 bit 0 CS mask 4096"},
        {key::tab, false, false, S, false, "row 7 bit 1 CS SS mask 1"},
        {key::enter, false, false, S, false, "row 6 bit 0 mask 0"},
        {key::escape, false, false, S, false, "row 7 bit 0 CS mask 64"},
        {key::del, false, false, S, false, "nothing"},
        {key::left, false, false, S, false, "row 4 bit 4 mask 16384"},   // 6
        {key::up, false, false, S, false, "row 4 bit 1 mask 2"},         // 9
        {key::right, false, false, S, false, "row 4 bit 3 mask 8192"},   // 7
        {key::down, false, false, S, false, "row 4 bit 2 mask 32768"},   // 8
        {key::left, false, false, C, false, "row 3 bit 4 CS mask 16384"},  // CS+5
        {key::up, false, false, C, false, "row 4 bit 3 CS mask 2"},        // CS+7
        {key::right, false, false, C, false, "row 4 bit 2 CS mask 8192"},  // CS+8
        {key::down, false, false, C, false, "row 4 bit 4 CS mask 32768"},  // CS+6
        {key::left, false, false, N, false, "row 4 bit 2 mask 16384"},     // 8
        {key::up, false, false, N, false, "row 4 bit 3 mask 2"},           // 7
        {key::right, false, false, N, false, "row 4 bit 1 mask 8192"},     // 9
        {key::down, false, false, N, false, "row 4 bit 4 mask 32768"},     // 6
        {key::space, false, false, K, false, "kempston 4"},
        {key::alt, false, false, K, false, "kempston 4"},
        {key::right, false, false, K, false, "kempston 0"},
        {key::left, false, false, K, false, "kempston 1"},
        {key::down, false, false, K, false, "kempston 2"},
        {key::up, false, false, K, false, "kempston 3"},
        {'Q', false, false, K, false, "row 2 bit 0 mask 0"},
        {key::alt, false, false, S, false, "nothing"},
        {key::shift, true, false, S, false, "nothing"},
        {key::f1, true, false, S, false, "hotkey 0"},
        {key::f1 + 1, true, false, S, false, "hotkey 6"},
        {key::f1 + 2, true, false, S, false, "hotkey 2"},
        {key::f1 + 3, true, false, S, false, "hotkey 1"},
        {key::f1 + 6, true, false, S, false, "hotkey 4"},
        {key::f1 + 7, true, false, S, false, "hotkey 3"},
        {key::f1 + 8, true, false, S, false, "hotkey 5"},
        {key::f5, true, false, S, false, "nothing"},
        {key::f1 + 5, true, false, S, false, "nothing"},
        {key::f1, false, false, S, false, "command DebugOpen"},
        {key::f5, false, false, S, false, "command DebugPause"},
        {key::f8, false, false, S, false, "command DebugStep"},
        {key::f10, false, false, S, false, "command DebugStepOver"},
        {key::f11, false, false, S, false, "command ViewFullscreen"},
        {key::f1, false, false, S, true, "command DebugOpen"},
        {'R', false, true, S, false, "pass on"},
        {key::control, false, false, S, false, "pass on"},
        {0, false, false, S, false, "nothing"},
        {96, false, false, S, false, "nothing"},
        {96, false, true, S, false, "nothing"},
        {key::left, false, false, S, true, "overlay 1114116"},
        {key::backspace, false, false, K, true, "overlay 1114112"},
        {key::end, false, false, S, true, "overlay 1114121"},
        {'A', false, false, S, true, "pass on"},
        {299, false, false, S, true, "pass on"},
        {key::f1 + 2, false, false, S, true, "nothing"},
    };
    for (const Row& row : rows) {
        // The rows have no names, so a failure has to show its inputs to be found in the table.
        SCOPED_TRACE(testing::Message() << "code " << row.code << " shift " << row.shift << " mode "
                                        << static_cast<int>(row.mode) << " overlay " << row.overlay);
        EXPECT_EQ(describe(key_down_meaning(row.code, row.shift, row.control, row.mode, row.overlay)), row.expected);
    }
}

TEST(Keys, TwoHostKeysOnOneMatrixKeyHoldItUntilBothAreUp) {
    SharedState state;
    state.cursor_mode = CursorMode::SinclairJoystick;
    DebuggerKeyLatch latch;
    // 0, and Shift+- (_, SYMBOL SHIFT + 0), both hold the 0 key.
    EXPECT_FALSE(key_down(state, host('0'), false, false, latch));
    EXPECT_FALSE(key_down(state, host('-'), true, false, latch));
    EXPECT_FALSE(key_down(state, host('-'), true, false, latch));  // auto-repeat
    // Row 4 bit 0 is the 0 key: 0xFF with bit 0 cleared is 0xFE. SYMBOL SHIFT is row 7 bit 1,
    // which makes that row 0xFD.
    EXPECT_EQ(state.key_matrix[4], 0xFE);
    EXPECT_EQ(state.key_matrix[7], 0xFD);
    key_up(state, host('0'), latch);
    // Shift+- still holds the 0 key, so the release of the first host key must not lift it.
    EXPECT_EQ(state.key_matrix[4], 0xFE);
    key_up(state, host('-'), latch);
    // One release is enough for a key pressed twice in a row, which shows that the auto-repeat
    // added no second hold.
    EXPECT_EQ(state.key_matrix, frontend::session::kAllKeysUp);
    // An extended key lands in the extended matrix with its bit.
    EXPECT_FALSE(key_down(state, host(key::left), false, false, latch));
    // Left is row 4 bit 4 here, so 0xFF becomes 0xEF, but in the extended matrix; the plain one
    // stays untouched. Its mask of 16384 is the 0x4000 in extended_keys.
    EXPECT_EQ(state.key_matrix[4], 0xFF);
    EXPECT_EQ(state.extended_key_matrix[4], 0xEF);
    EXPECT_EQ(state.extended_keys, 0x4000);
    key_up(state, host(key::left), latch);
    EXPECT_EQ(state.extended_keys, 0);
    EXPECT_TRUE(state.held_keys.empty());
}

// Where the toolkit's code of a key follows the modifiers (Wayland), the
// release still lets go of the chord its press put down.
TEST(Keys, AReleaseLetsGoOfWhatItsPressPutDownWhateverTheModifiers) {
    const struct {
        const char* typed;
        // The first number is the toolkit's key code, the second the hardware code. Press and
        // release differ in the first and share the second, so the hardware code has to pair them.
        HostKey press;
        bool shift;
        HostKey release;
    } cases[] = {
        {"Shift+' let go after Shift", {'"', 48}, true, {'\'', 48}},
        {"Shift+= let go after Shift", {'+', 21}, true, {'=', 21}},
        {"' let go with Shift down", {'\'', 48}, false, {'"', 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SharedState state;
        DebuggerKeyLatch latch;
        EXPECT_FALSE(key_down(state, c.press, c.shift, false, latch));
        // Some of these chords carry an extended bit and land in the second matrix, so a change in
        // either one counts as pressed.
        EXPECT_NE(std::pair(state.key_matrix, state.extended_key_matrix),
                  std::pair(frontend::session::kAllKeysUp, frontend::session::kAllKeysUp));
        // key_up is given no modifiers. If it worked the chord out again from the release code, '
        // would be looked up in place of the double quote and the wrong keys could be lifted.
        key_up(state, c.release, latch);
        EXPECT_TRUE(state.held_keys.empty());
        EXPECT_EQ(state.key_matrix, frontend::session::kAllKeysUp);
        EXPECT_EQ(state.extended_key_matrix, frontend::session::kAllKeysUp);
        EXPECT_EQ(state.extended_keys, 0);
    }
}

// Reads the eight half-rows, keys only, into 0x9000-0x9007 for ever.
constexpr const char* kRowReader = R"(
        org 0x8000
start:  ld hl,0x9000
        ld bc,0xfefe
row:    in a,(c)
        and 0x1f
        ld (hl),a
        inc hl
        rlc b
        jr c,row
        jr start
)";

// The half-rows with the named Spectrum keys held: "CS", "SS", "SPACE" or a
// key's character, separated by spaces.
std::vector<std::uint8_t> rows_holding(std::string_view keys) {
    // Each string is a half-row in the order the reader scans them, and a character's position is
    // its bit. ^ stands for CAPS SHIFT, ~ for SYMBOL SHIFT and the newline for ENTER.
    constexpr std::array<std::string_view, 8> rows = {"^zxcv", "asdfg", "qwert", "12345",
                                                      "09876", "poiuy", "\nlkjh", " ~mnb"};
    // Only the five key bits are kept, as in the reader's "and 0x1f", so a row with no key down is
    // 0x1F.
    std::vector<std::uint8_t> held(8, 0x1F);
    while (!keys.empty()) {
        // find gives npos for the last name, and min turns that into the rest of the text. The
        // same clamp below keeps remove_prefix from running past the end when no separator
        // follows.
        const std::size_t end = std::min(keys.find(' '), keys.size());
        const std::string_view name = keys.substr(0, end);
        keys.remove_prefix(std::min(end + 1, keys.size()));
        // The space separates names, so the space key has to be spelled out. Names need exactly
        // one space between them, because an empty name has no first character to read.
        const char key = name == "CS" ? '^' : name == "SS" ? '~' : name == "SPACE" ? ' ' : name[0];
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t bit = rows[r].find(key);
            // "SS n" clears bits 1 and 3 of the last row: 0x1F - 0x02 - 0x08 = 0x15.
            if (bit != std::string_view::npos) held[r] &= static_cast<std::uint8_t>(~(1u << bit));
        }
    }
    return held;
}

// The keys that carry a Next extended-key bit reach a 48K's matrix as their
// Spectrum keys, while their bits stay for the Next's NextREG 0xB0/0xB1.
TEST(Keys, ExtendedKeysPressTheirMatrixKeysOnA48K) {
    constexpr auto S = CursorMode::SinclairJoystick;
    constexpr auto C = CursorMode::SpectrumCursor;
    constexpr auto N = CursorMode::NextNavigation;
    struct Typed {
        std::uint32_t code;
        bool shift;
    };
    struct Case {
        CursorMode mode;
        std::vector<Typed> typed;
        const char* held;
        // The bits of all the keys typed, combined: the four arrows give 0x4000 + 0x2000 + 0x8000
        // + 0x0002 = 0xE002. Plain keys such as P add none.
        std::uint16_t extended_bits;
    } const cases[] = {
        {S, {{'P', false}}, "p", 0},
        {S, {{'1', false}}, "1", 0},
        {S, {{',', false}}, "SS n", 0x0400},
        {S, {{'.', false}}, "SS m", 0x0800},
        {S, {{';', false}}, "SS o", 0x0100},
        {S, {{'\'', true}}, "SS p", 0x0200},
        {S, {{'P', false}, {'1', false}, {',', false}, {'.', false}, {';', false}, {'\'', true}}, "p 1 SS n m o",
         0x0F00},
        {S, {{key::backspace, false}}, "CS 0", 0x1000},
        {S, {{key::escape, false}}, "CS SPACE", 0x0040},
        {S, {{key::tab, false}}, "CS SS", 0x0001},
        {S, {{key::caps_lock, false}}, "CS 2", 0x0004},
        {S, {{key::home, false}}, "CS 1", 0x0080},
        {S, {{key::insert, false}}, "CS 9", 0x0008},
        {S, {{key::page_up, false}}, "CS 3", 0x0010},
        {S, {{key::page_down, false}}, "CS 4", 0x0020},
        {C, {{key::left, false}}, "CS 5", 0x4000},
        {C, {{key::down, false}}, "CS 6", 0x8000},
        {C, {{key::up, false}}, "CS 7", 0x0002},
        {C, {{key::right, false}}, "CS 8", 0x2000},
        {S, {{key::left, false}, {key::right, false}, {key::down, false}, {key::up, false}}, "6 9 7 8", 0xE002},
        {N, {{key::left, false}, {key::right, false}, {key::down, false}, {key::up, false}}, "8 9 6 7", 0xE002},
    };
    const std::vector<std::uint8_t> rom(0x4000, 0);
    machines::Spectrum48K machine(rom);
    // The reader starts with B at 0xFE, which selects the first half-row. rlc moves the zero bit
    // along and sets the carry for seven rows; after 0x7F the carry is clear, so the eighth pass
    // ends the scan and it starts again.
    machine.write_memory(0x8000, test_support::assemble(kRowReader));
    machine.set_register(0, 0x8000);
    DebuggerKeyLatch latch;
    // The machine and the latch serve every case, so each one has to release its keys again. Only
    // the SharedState is new.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        SharedState state;
        state.cursor_mode = c.mode;
        for (const Typed& k : c.typed) EXPECT_FALSE(key_down(state, host(k.code), k.shift, false, latch));
        EXPECT_EQ(state.extended_keys, c.extended_bits);
        // As the frame loop hands them on.
        machine.set_keyboard(state.key_matrix);
        machine.set_extended_key_matrix(state.extended_key_matrix);
        // The reader never stops, so a frame holds many scans, and the later ones overwrite
        // whatever the frame before left at 0x9000.
        machine.run_frame();
        EXPECT_EQ(machine.read_memory(0x9000, 8), rows_holding(c.held));
        for (const Typed& k : c.typed) key_up(state, host(k.code), latch);
        EXPECT_TRUE(state.held_keys.empty());
        // The release is checked through the machine as well: no names in rows_holding means eight
        // rows of 0x1F.
        machine.set_keyboard(state.key_matrix);
        machine.set_extended_key_matrix(state.extended_key_matrix);
        machine.run_frame();
        EXPECT_EQ(machine.read_memory(0x9000, 8), rows_holding("")) << "released";
    }
}

TEST(Keys, FunctionKeysKempstonAndOverlay) {
    SharedState state;
    DebuggerKeyLatch latch;
    // F1 toggles once per press; the repeat of the press does nothing.
    EXPECT_FALSE(key_down(state, host(key::f1), false, false, latch));
    EXPECT_FALSE(key_down(state, host(key::f1), false, false, latch));
    // Had the repeat counted, the second key_down would have hidden the debugger again.
    EXPECT_TRUE(state.debugger_visible);
    EXPECT_EQ(state.debugger_request, (frontend::session::DebuggerRequest{frontend::session::DebuggerCode::Pause}));
    // Cleared so that the check after the second press can tell that hiding the debugger makes no
    // request.
    state.debugger_request.reset();
    // Without this release the next press would count as a repeat and change nothing.
    key_up(state, host(key::f1), latch);
    EXPECT_FALSE(key_down(state, host(key::f1), false, false, latch));
    EXPECT_FALSE(state.debugger_visible);
    EXPECT_FALSE(state.debugger_request);
    key_up(state, host(key::f1), latch);
    EXPECT_FALSE(key_down(state, host(key::f1 + 1), true, false, latch));
    EXPECT_EQ(state.hotkey_request, HotkeyAction::DivMmcNmi);
    // True hands the key back to the toolkit, here because Control is down. Neither this key nor
    // the hotkey before it is entered in held_keys.
    EXPECT_TRUE(key_down(state, host('R'), false, true, latch));
    EXPECT_TRUE(state.held_keys.empty());

    state.cursor_mode = CursorMode::Kempston;
    key_down(state, host(key::space), false, false, latch);
    key_down(state, host(key::up), false, false, latch);
    EXPECT_TRUE(state.desktop_joystick[4] && state.desktop_joystick[3]);
    // Space and Alt are the same fire button, and buttons are not counted as matrix keys are:
    // letting go of Alt clears button 4 although Space pressed it.
    key_up(state, host(key::alt), latch);
    key_up(state, host(key::up), latch);
    EXPECT_FALSE(state.desktop_joystick[4] || state.desktop_joystick[3]);
    EXPECT_TRUE(state.held_keys.empty());

    state.overlay_visible = true;
    EXPECT_FALSE(key_down(state, host(key::left), false, false, latch));
    EXPECT_TRUE(key_down(state, host('A'), false, false, latch));
    // Only 97, 160 and 0x1F600 reach the queue. Control characters (0 to 31 and 127 to 159),
    // surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are dropped.
    for (const std::uint32_t c : {97u, 0u, 31u, 127u, 159u, 160u, 0xD800u, 0xDFFFu, 0x110000u, 0x1F600u}) {
        character(state, c);
    }
    key_up(state, host(key::left), latch);
    EXPECT_EQ(state.overlay_key_queue, (std::vector<std::uint32_t>{0x110004, 97, 160, 0x1F600}));
    EXPECT_TRUE(state.held_keys.empty());
    // Left is joystick button 1 in Kempston mode, but the overlay comes first and the joystick
    // must not see it.
    EXPECT_FALSE(state.desktop_joystick[1]);
    state.overlay_visible = false;
    // With the overlay hidden the character is dropped, so the queue keeps its four entries.
    character(state, 'b');
    EXPECT_EQ(state.overlay_key_queue.size(), 4u);
}

TEST(Keys, MouseButtonsWheelAndFocusLoss) {
    SharedState state;
    mouse_button(state, 0, true);
    mouse_wheel(state, 240, 120);
    EXPECT_EQ(state.mouse_buttons, 0);
    EXPECT_EQ(state.mouse_wheel, 0);
    state.mouse_captured = true;
    mouse_button(state, 0, true);
    mouse_button(state, 2, true);
    // One bit for each button: 1 << 0 and 1 << 2 make 5.
    EXPECT_EQ(state.mouse_buttons, 5);
    mouse_wheel(state, 240, 120);
    mouse_wheel(state, 60, 120);
    mouse_wheel(state, -119, 120);
    mouse_wheel(state, -3, 0);
    // 240 at 120 a notch is 2, while 60 and -119 add no whole notch. A notch size of 0 must not be
    // divided by; there the -3 counts as it is, and 2 - 3 = -1.
    EXPECT_EQ(state.mouse_wheel, -1);
    state.mouse_captured = false;
    mouse_button(state, 0, false);
    // Presses need the capture but releases do not, or a button let go after the capture ended
    // would stay down. 5 without bit 0 is 4.
    EXPECT_EQ(state.mouse_buttons, 4);

    DebuggerKeyLatch latch;
    state.cursor_mode = CursorMode::SpectrumCursor;
    key_down(state, host(key::left), false, false, latch);
    key_down(state, host('Q'), false, false, latch);
    state.desktop_joystick[4] = true;
    // The result tells whether a capture was ended, so it is false here, though the keys and the
    // joystick are released in either case.
    EXPECT_FALSE(focus_lost(state));
    EXPECT_TRUE(state.held_keys.empty());
    EXPECT_EQ(state.key_matrix, frontend::session::kAllKeysUp);
    EXPECT_EQ(state.extended_key_matrix, frontend::session::kAllKeysUp);
    EXPECT_EQ(state.extended_keys, 0);
    EXPECT_FALSE(state.desktop_joystick[4]);
    EXPECT_EQ(state.mouse_buttons, 4);  // not captured: left as it was
    state.mouse_captured = true;
    // A capture that was asked for must be dropped too, or it could begin after the focus has
    // gone.
    state.mouse_capture_request = true;
    state.mouse_dx = 5;
    state.mouse_wheel = 2;
    EXPECT_TRUE(focus_lost(state));
    EXPECT_FALSE(state.mouse_captured);
    EXPECT_FALSE(state.mouse_capture_request);
    EXPECT_EQ(state.mouse_buttons, 0);
    EXPECT_EQ(state.mouse_wheel, 0);
    EXPECT_EQ(state.mouse_dx, 0);
}

}  // namespace
}  // namespace desktop::input
