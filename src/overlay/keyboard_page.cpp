/*
 * Runs one keyboard frame and draws what it leaves. Editing comes first, so the page shows the
 * text and key position after this frame's input, and a finished or cancelled keyboard draws
 * nothing.
 */
#include "overlay/keyboard_page.hpp"

#include "overlay/pages.hpp"

namespace overlay {

void show_keyboard_page(Ui& ui, std::string_view heading, const keyboard::KeyboardEditor& editor) {
    ui.begin_page(kKeyboardPageId, kPageWidth);
    ui.heading(heading);
    ui.separator();
    ui.label(keyboard::text_with_cursor(editor), TextStyle::Monospace);
    ui.separator();
    for (std::uint64_t row = 0; row < keyboard::kRows; ++row) {
        const std::uint64_t keys = row == keyboard::kCommandRow ? keyboard::kCommandKeys : 10;
        for (std::uint64_t column = 0; column < keys; ++column) {
            if (column > 0) ui.same_line();
            const bool under_cursor = row == editor.row && column == editor.column;
            // The buttons only picture the keys: they take no focus and their result is ignored,
            // because step_keyboard has already made the press.
            ui.button(keyboard::key_caption(row, column, editor.shift),
                      {.selected = under_cursor, .full_width = false, .focusable = false});
        }
    }
    ui.end_page();
}

keyboard::KeyboardOutcome run_keyboard(Ui& ui, keyboard::KeyboardEditor& editor, const input::FrameInput& input) {
    keyboard::KeyboardOutcome outcome = keyboard::step_keyboard(editor, input);
    if (std::holds_alternative<keyboard::Editing>(outcome)) show_keyboard_page(ui, "Save as", editor);
    return outcome;
}

}  // namespace overlay
