// The on-screen keyboard: one frame's typed keys and navigation codes against
// the text, the cursors, Shift and the outcome.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/keyboard/keyboard.hpp"

namespace {

using namespace overlay::keyboard;
using namespace overlay::input;

// Runs step_keyboard on an editor in a known state and compares the outcome and the complete
// editor with a table, then checks opening on a name, the text with its cursor mark, and the key
// captions. Each table row holds two of these plain states, before and after; make turns both into
// a KeyboardEditor, so the step and the comparison work on the real type. The editor keeps its
// text as UTF-32 and exchanges UTF-8 strings with its callers, so cursor positions count code
// points, not bytes.
struct Editor {
    std::u32string text;
    // Ranges from 0 to the length of the text and names the gap before that character: typing b
    // and é at 1 in "ac" gives "abéc" with the cursor at 3.
    std::uint64_t cursor;
    std::uint64_t row;
    // Rows 0 to 3 end at column 9 and the command row 4 ends at column 4, so a vertical move
    // between them halves or doubles the column: Down from column 9 lands on 9 / 2 = 4, Up from
    // column 2 lands on 4.
    std::uint64_t column;
    bool shift;
};

// Cursor, row and column share one type, so a swapped pair would still compile and quietly test a
// different key.
KeyboardEditor make(const Editor& e) {
    return KeyboardEditor{e.text, e.cursor, e.row, e.column, e.shift};
}

// Typed keys come before the codes, and a typed Enter or Escape ends the frame. With "ab", the
// typed c, Enter, d finish as "abc": the d is dropped, and the Down and Activate codes leave the
// row and the text alone. Codes run in order up to Back, so Down then Back cancels with the row
// already at 1.
TEST(Keyboard, FrameTable) {
    struct Case {
        const char* what;
        Editor before;
        // Holds characters and editing keys in one list. 0x11000A is above the last code point,
        // 0x10FFFF, and 0xD800 is a surrogate, so neither may reach the text.
        std::vector<std::uint32_t> typed;
        // Activate counts once a frame: two of them on row 0, column 4 type a single 5.
        std::vector<std::uint8_t> codes;
        Editor after;
        KeyboardOutcome outcome;
    } cases[] = {
        {"Shift types q as Q and stays on", {U"", 0, 1, 0, true}, {}, {kNavActivate}, {U"Q", 1, 1, 0, true}, Editing{}},
        {"Shift leaves digits", {U"", 0, 0, 0, true}, {}, {kNavActivate}, {U"1", 1, 0, 0, true}, Editing{}},
        {"Shift leaves the minus", {U"", 0, 2, 9, true}, {}, {kNavActivate}, {U"-", 1, 2, 9, true}, Editing{}},
        {"Shift key toggles and shows", {U"", 0, 4, 0, false}, {}, {kNavActivate}, {U"", 0, 4, 0, true}, Editing{}},
        {"two Activates press once", {U"", 0, 0, 4, false}, {}, {kNavActivate, kNavActivate}, {U"5", 1, 0, 4, false},
         Editing{}},
        {"down from row 3 column 9 lands on Cancel", {U"", 0, 3, 9, false}, {}, {kNavDown}, {U"", 0, 4, 4, false},
         Editing{}},
        {"down at the command row stays", {U"", 0, 4, 1, false}, {}, {kNavDown}, {U"", 0, 4, 1, false}, Editing{}},
        {"up from Delete lands on column 4", {U"", 0, 4, 2, false}, {}, {kNavUp}, {U"", 0, 3, 4, false}, Editing{}},
        {"up from Cancel lands on column 8", {U"", 0, 4, 4, false}, {}, {kNavUp}, {U"", 0, 3, 8, false}, Editing{}},
        {"up at row 0 stays", {U"", 0, 0, 3, false}, {}, {kNavUp}, {U"", 0, 0, 3, false}, Editing{}},
        {"right at the last command key stays", {U"", 0, 4, 4, false}, {}, {kNavRight}, {U"", 0, 4, 4, false},
         Editing{}},
        {"right at column 9 stays", {U"", 0, 2, 9, false}, {}, {kNavRight}, {U"", 0, 2, 9, false}, Editing{}},
        {"left at column 0 stays", {U"", 0, 1, 0, false}, {}, {kNavLeft}, {U"", 0, 1, 0, false}, Editing{}},
        {"moves then presses the new key", {U"", 0, 0, 0, false}, {}, {kNavDown, kNavRight, kNavActivate},
         {U"w", 1, 1, 1, false}, Editing{}},
        {"typing inserts at the cursor", {U"ac", 1, 0, 0, false}, {'b', 0x00E9}, {}, {U"ab\u00E9c", 3, 0, 0, false},
         Editing{}},
        {"a key inserts in the middle", {U"ac", 1, 1, 0, false}, {}, {kNavActivate}, {U"aqc", 2, 1, 0, false},
         Editing{}},
        {"Enter finishes with the text so far and drops the codes", {U"ab", 2, 0, 0, false}, {'c', kKeyEnter, 'd'},
         {kNavDown, kNavActivate}, {U"abc", 3, 0, 0, false}, Finished{"abc"}},
        {"Escape cancels", {U"ab", 2, 0, 0, false}, {kKeyEscape, 'x'}, {kNavActivate}, {U"ab", 2, 0, 0, false},
         Cancelled{}},
        {"Back cancels", {U"ab", 2, 0, 0, false}, {}, {kNavDown, kNavBack, kNavActivate}, {U"ab", 2, 1, 0, false}, Cancelled{}},
        {"a code above Back cancels", {U"ab", 2, 0, 0, false}, {}, {6}, {U"ab", 2, 0, 0, false}, Cancelled{}},
        {"Backspace at 0 does nothing", {U"ab", 0, 0, 0, false}, {kKeyBackspace}, {}, {U"ab", 0, 0, 0, false},
         Editing{}},
        {"Backspace removes before the cursor", {U"abc", 2, 0, 0, false}, {kKeyBackspace}, {},
         {U"ac", 1, 0, 0, false}, Editing{}},
        {"Delete at the end does nothing", {U"ab", 2, 0, 0, false}, {kKeyDelete}, {}, {U"ab", 2, 0, 0, false},
         Editing{}},
        {"Delete removes at the cursor", {U"abc", 1, 0, 0, false}, {kKeyDelete}, {}, {U"ac", 1, 0, 0, false},
         Editing{}},
        {"Delete key at 0 does nothing", {U"ab", 0, 4, 2, false}, {}, {kNavActivate}, {U"ab", 0, 4, 2, false},
         Editing{}},
        {"Space key", {U"ab", 1, 4, 1, false}, {}, {kNavActivate}, {U"a b", 2, 4, 1, false}, Editing{}},
        {"cursor keys stay within the text", {U"ab", 1, 0, 0, false},
         {kKeyLeft, kKeyLeft, kKeyRight, kKeyEnd, kKeyRight}, {}, {U"ab", 2, 0, 0, false}, Editing{}},
        {"Home", {U"ab", 2, 0, 0, false}, {kKeyHome}, {}, {U"ab", 0, 0, 0, false}, Editing{}},
        {"typed Up and Down and unknown keys are ignored", {U"ab", 1, 0, 0, false}, {kKeyUp, kKeyDown, 0x11000A},
         {}, {U"ab", 1, 0, 0, false}, Editing{}},
        {"a surrogate is not typed", {U"", 0, 0, 0, false}, {0xD800}, {}, {U"", 0, 0, 0, false}, Editing{}},
        {"Done finishes", {U"name", 4, 4, 3, false}, {}, {kNavActivate}, {U"name", 4, 4, 3, false}, Finished{"name"}},
        {"Cancel cancels", {U"name", 4, 4, 4, false}, {}, {kNavActivate}, {U"name", 4, 4, 4, false}, Cancelled{}},
    };
    for (const Case& c : cases) {
        KeyboardEditor editor = make(c.before);
        // The input takes the codes first, while a table row lists the typed keys first.
        const KeyboardOutcome outcome = step_keyboard(editor, {c.codes, c.typed});
        EXPECT_EQ(outcome, c.outcome) << c.what;
        // Comparing the whole editor also proves that an ignored key left the cursor, the selected
        // key and Shift as they were.
        EXPECT_EQ(editor, make(c.after)) << c.what;
    }
}

TEST(Keyboard, OpensOnANameWithTheCursorAtItsEnd) {
    const KeyboardEditor editor = KeyboardEditor::open("d\xC3\xA9j\xC3\xA0.png");
    EXPECT_EQ(editor.chars, U"d\u00E9j\u00E0.png");
    // The name is ten bytes long but eight characters, since é and à take two bytes each.
    EXPECT_EQ(editor.cursor, 8u);
    EXPECT_EQ(editor.row, 0u);
    EXPECT_EQ(editor.column, 0u);
    EXPECT_FALSE(editor.shift);
    EXPECT_EQ(editor.text(), "d\xC3\xA9j\xC3\xA0.png");
}

TEST(Keyboard, TextWithCursor) {
    EXPECT_EQ(text_with_cursor(KeyboardEditor{U"ab\u00E9", 2, 0, 0, false}), "ab|\xC3\xA9");
    EXPECT_EQ(text_with_cursor(KeyboardEditor{U"", 0, 0, 0, false}), "|");
}

TEST(Keyboard, KeyCaptions) {
    EXPECT_EQ(key_caption(1, 0, false), "q");
    EXPECT_EQ(key_caption(1, 0, true), "Q");
    // Shift changes letters only, so the underscore keeps its caption.
    EXPECT_EQ(key_caption(3, 8, true), "_");
    EXPECT_EQ(key_caption(4, 0, false), "Shift");
    EXPECT_EQ(key_caption(4, 0, true), "SHIFT");
    EXPECT_EQ(key_caption(4, 4, false), "Cancel");
    // Column 5 is one past Cancel, the last command key, and yields an empty caption.
    EXPECT_EQ(key_caption(4, 5, false), "");
}

}  // namespace
