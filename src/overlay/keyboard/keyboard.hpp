#pragma once
// The on-screen keyboard's editing: a file name typed with a gamepad. Four
// rows of ten character keys and a row of five command keys; the navigation
// codes move the key cursor, Activate presses the key under it (once a
// frame), and typed input edits the text directly. The page is drawn by the
// overlay (keyboard_page.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "overlay/input/input.hpp"

namespace overlay::keyboard {

inline constexpr std::uint64_t kRows = 5;
inline constexpr std::uint64_t kCommandRow = 4;
inline constexpr std::uint64_t kCommandKeys = 5;

struct KeyboardEditor {
    std::u32string chars;  // the text being edited
    std::uint64_t cursor = 0;     // insertion point, 0 … chars.size()
    std::uint64_t row = 0;        // 0–4
    std::uint64_t column = 0;     // 0–9, 0–4 in row 4
    bool shift = false;

    // Opened on a name: cursor at its end, keys at row 0 column 0, no Shift.
    static KeyboardEditor open(std::string_view text);
    std::string text() const;

    bool operator==(const KeyboardEditor&) const = default;
};

struct Editing {
    bool operator==(const Editing&) const = default;
};
struct Finished {
    std::string text;
    bool operator==(const Finished&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
using KeyboardOutcome = std::variant<Editing, Finished, Cancelled>;

// The key's caption: its character (upper case for a–z with Shift) in rows
// 0–3; "Shift" ("SHIFT" with Shift), "Space", "Delete", "Done", "Cancel" in
// row 4. Empty outside the grid.
std::string key_caption(std::uint64_t row, std::uint64_t column, bool shift);

// One frame's editing: the typed input in order (an Enter finishes and an
// Escape cancels at once, dropping the rest of the frame), then the
// navigation codes (Back cancels), then one press of the key under the cursor
// when the frame holds Activate.
KeyboardOutcome step_keyboard(KeyboardEditor& editor, const input::FrameInput& input);

// The edited text with "|" at the cursor.
std::string text_with_cursor(const KeyboardEditor& editor);

}  // namespace overlay::keyboard
