// The on-screen keyboard under arbitrary typed keys and navigation codes: the
// cursors always stay within the text and the grid.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "overlay/keyboard/keyboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace overlay::keyboard;
    KeyboardEditor editor = KeyboardEditor::open("quorlan.png");
    std::size_t at = 0;
    // Each frame: a count byte, then that many entries of one flag byte (typed
    // or code) and, for typed input, a 3-byte value.
    while (at < size) {
        const std::size_t count = data[at++] % 8;
        std::vector<std::uint32_t> typed;
        std::vector<std::uint8_t> codes;
        for (std::size_t i = 0; i < count && at < size; ++i) {
            const std::uint8_t kind = data[at++];
            if ((kind & 1) == 0) {
                codes.push_back(kind >> 1);
                continue;
            }
            std::uint32_t value = 0;
            for (int b = 0; b < 3 && at < size; ++b) value = (value << 8) | data[at++];
            // Mostly edit keys and ASCII, sometimes any value.
            if (kind & 2) value = 0x110000 + value % 12;
            else if (kind & 4) value %= 0x80;
            typed.push_back(value);
        }
        const KeyboardOutcome outcome = step_keyboard(editor, {codes, typed});
        if (editor.cursor > editor.chars.size()) std::abort();
        if (editor.row > 4 || editor.column > (editor.row == 4 ? 4u : 9u)) std::abort();
        if (!std::holds_alternative<Editing>(outcome)) editor = KeyboardEditor::open(editor.text());
    }
    return 0;
}
