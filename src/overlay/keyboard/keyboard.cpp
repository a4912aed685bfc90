/*
 * Edits one line of text from two sources: typed values act on the text directly, while navigation
 * codes move over a key grid whose current key can be pressed. Both end in the same insert and
 * backspace helpers, which work on whole code points; UTF-8 appears when text enters or leaves.
 * The state lives in the editor passed in. Its cursor must stay within 0 to chars.size() and its
 * column within the current row, because the table lookups in press do not check them.
 */
#include "overlay/keyboard/keyboard.hpp"

#include <algorithm>
#include <array>

#include "common/utf8.hpp"

namespace overlay::keyboard {
namespace {

using namespace input;

// Every row needs ten characters, since columns run to kLastColumn and index the row directly.
constexpr std::array<std::string_view, 4> kCharacterRows = {"1234567890", "qwertyuiop", "asdfghjkl-", "zxcvbnm._+"};
constexpr std::array<std::string_view, kCommandKeys> kCommandCaptions = {"Shift", "Space", "Delete", "Done",
                                                                        "Cancel"};
constexpr std::uint64_t kLastColumn = 9;

// The values are columns of the command row and must keep the order of kCommandCaptions.
enum class CommandKey : std::uint64_t { Shift = 0, Space = 1, Delete = 2, Done = 3, Cancel = 4 };

char32_t shifted(char32_t c, bool shift) {
    return shift && c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

// Surrogates, 0xD800 to 0xDFFF, are not characters, and values from kEditKey up are keys. So
// 0xD7FF and 0xE000 pass, while 0xDFFF does not.
bool is_scalar_value(std::uint32_t value) {
    return value < 0xD800 || (value > 0xDFFF && value < kEditKey);
}

void insert(KeyboardEditor& editor, char32_t c) {
    editor.chars.insert(editor.chars.begin() + static_cast<std::ptrdiff_t>(editor.cursor), c);
    ++editor.cursor;
}

// The cursor steps back first, so that it names the character before the insertion point: "abc"
// with cursor 2 becomes "ac" with cursor 1.
void backspace(KeyboardEditor& editor) {
    if (editor.cursor == 0) return;
    --editor.cursor;
    editor.chars.erase(editor.cursor, 1);
}

// Applies one typed value; an outcome other than Editing ends the frame.
KeyboardOutcome type(KeyboardEditor& editor, std::uint32_t value) {
    if (is_scalar_value(value)) {
        insert(editor, static_cast<char32_t>(value));
        return Editing{};
    }
    switch (value) {
        case kKeyBackspace: backspace(editor); break;
        case kKeyDelete:
            // Removes the character after the cursor, which stays where it is; at the end of the
            // text nothing happens.
            if (editor.cursor < editor.chars.size()) editor.chars.erase(editor.cursor, 1);
            break;
        case kKeyEnter: return Finished{editor.text()};
        case kKeyEscape: return Cancelled{};
        case kKeyLeft:
            if (editor.cursor > 0) --editor.cursor;
            break;
        case kKeyRight:
            if (editor.cursor < editor.chars.size()) ++editor.cursor;
            break;
        case kKeyHome: editor.cursor = 0; break;
        case kKeyEnd: editor.cursor = editor.chars.size(); break;
        default: break;
    }
    return Editing{};
}

// Applies one navigation code; Back (or an unknown code) cancels.
bool navigate(KeyboardEditor& editor, std::uint8_t code) {
    switch (code) {
        case kNavUp:
            if (editor.row > 0) {
                // One command key spans two character columns, so the column doubles on the way up
                // and halves on the way down. Column 7 goes down to 3 and comes back up to 6.
                if (editor.row == kCommandRow) editor.column = std::min<std::uint64_t>(editor.column * 2, kLastColumn);
                --editor.row;
            }
            return true;
        case kNavDown:
            if (editor.row < kCommandRow) {
                // Halving brings 0–9 into 0–4, the range the command row allows.
                if (editor.row == kCommandRow - 1) editor.column /= 2;
                ++editor.row;
            }
            return true;
        case kNavLeft:
            if (editor.column > 0) --editor.column;
            return true;
        case kNavRight:
            // The right edge depends on the row: column 4 among the commands, 9 above them.
            // Movement stops there without wrapping.
            if (editor.column < (editor.row == kCommandRow ? kCommandKeys - 1 : kLastColumn)) ++editor.column;
            return true;
        // Accepted without effect so that it does not count as a cancel; step_keyboard presses
        // once the moves are done.
        case kNavActivate: return true;
        default: return false;
    }
}

// Shift is a toggle that a character press leaves on, so it holds until its key is pressed again.
KeyboardOutcome press(KeyboardEditor& editor) {
    if (editor.row < kCommandRow) {
        insert(editor, shifted(static_cast<char32_t>(kCharacterRows[editor.row][editor.column]), editor.shift));
        return Editing{};
    }
    switch (static_cast<CommandKey>(editor.column)) {
        case CommandKey::Shift: editor.shift = !editor.shift; break;
        case CommandKey::Space: insert(editor, U' '); break;
        case CommandKey::Delete: backspace(editor); break;
        case CommandKey::Done: return Finished{editor.text()};
        case CommandKey::Cancel: return Cancelled{};
    }
    return Editing{};
}

}  // namespace

KeyboardEditor KeyboardEditor::open(std::string_view text) {
    KeyboardEditor editor;
    editor.chars = common::utf8_code_points(text);
    editor.cursor = editor.chars.size();
    return editor;
}

std::string KeyboardEditor::text() const {
    std::string text;
    for (const char32_t c : chars) common::append_utf8(text, c);
    return text;
}

std::string key_caption(std::uint64_t row, std::uint64_t column, bool shift) {
    // Unlike press, this takes any position, so both indexes are checked before the lookup.
    if (row < kCommandRow && column <= kLastColumn) {
        std::string caption;
        common::append_utf8(caption, shifted(static_cast<char32_t>(kCharacterRows[row][column]), shift));
        return caption;
    }
    if (row == kCommandRow && column < kCommandKeys) {
        if (column == 0 && shift) return "SHIFT";
        return std::string(kCommandCaptions[column]);
    }
    return {};
}

KeyboardOutcome step_keyboard(KeyboardEditor& editor, const FrameInput& input) {
    for (const std::uint32_t value : input.typed) {
        KeyboardOutcome outcome = type(editor, value);
        if (!std::holds_alternative<Editing>(outcome)) return outcome;
    }
    for (const std::uint8_t code : input.codes) {
        if (!navigate(editor, code)) return Cancelled{};
    }
    // The press uses the position after all the frame's moves, whatever their order: Activate
    // followed by Right presses the key on the right.
    if (has_code(input.codes, kNavActivate)) return press(editor);
    return Editing{};
}

std::string text_with_cursor(const KeyboardEditor& editor) {
    std::string line;
    // Runs one step past the last character so that a cursor at the end is still shown: "ab" with
    // cursor 2 gives "ab|".
    for (std::uint64_t i = 0; i <= editor.chars.size(); ++i) {
        if (i == editor.cursor) line += '|';
        if (i < editor.chars.size()) common::append_utf8(line, editor.chars[i]);
    }
    return line;
}

}  // namespace overlay::keyboard
