/*
 * Turns a frame's input into a button choice and draws the page. step_message_page works out the
 * cursor and the choice without the Ui, and run_message_page then draws unless the step says not
 * to. The caller keeps the returned cursor and passes it in next time.
 */
#include "overlay/message_page.hpp"

#include <algorithm>

#include "overlay/pages.hpp"

namespace overlay {
namespace {

Tone heading_tone(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return Tone::Warning;
        case MessageKind::Error: return Tone::Error;
        case MessageKind::Info: break;
    }
    return Tone::Normal;
}

}  // namespace

MessagePage MessagePage::with_ok(std::string title, std::string heading, std::string body) {
    // The single button is also the default, so Back and Activate both give 0.
    return MessagePage{std::move(title), std::move(heading), std::move(body), {"OK"}, 0, MessageKind::Info};
}

MessageStep step_message_page(const MessagePage& page, std::optional<std::uint64_t> cursor,
                              const input::FrameInput& input) {
    const std::uint64_t count = page.buttons.size();
    const std::uint64_t last = count == 0 ? 0 : count - 1;
    MessageStep step;
    // No cursor yet means the default button. The clamp keeps an index inside the list: 5 with
    // three buttons becomes 2.
    step.cursor = std::min(cursor.value_or(page.default_button), last);
    if (has_code(input.codes, kNavBack)) {
        // Back answers with the default button, not the one under the cursor, and wins over an
        // Activate in the same frame.
        step.chosen = page.default_button;
        step.draw = false;
        return step;
    }
    const std::int32_t direction = horizontal_direction(input.codes);
    // Left and Right stop at the ends and move at most one button a frame.
    if (direction > 0 && step.cursor < last) ++step.cursor;
    if (direction < 0 && step.cursor > 0) --step.cursor;
    // Up and Down step through the buttons as the focus does, wrapping.
    bool activate = has_code(input.codes, kNavActivate);
    std::int64_t moves = 0;
    for (const std::uint8_t code : input.codes) moves += code == kNavDown ? 1 : code == kNavUp ? -1 : 0;
    for (const std::uint32_t value : input.typed) {
        moves += value == kKeyDown ? 1 : value == kKeyUp ? -1 : 0;
        activate = activate || value == kKeyEnter;
    }
    if (count > 0) {
        const auto n = static_cast<std::int64_t>(count);
        // In C++ a remainder takes the sign of the dividend, so n is added before the second one:
        // with three buttons, Up from 0 gives -1, then 2. The check on count avoids dividing by
        // zero.
        step.cursor = static_cast<std::uint64_t>(((static_cast<std::int64_t>(step.cursor) + moves) % n + n) % n);
    }
    // Read after the moves, so Down and Enter in one frame choose the button just reached.
    if (activate) step.chosen = step.cursor;
    return step;
}

void show_message_page(Ui& ui, const MessagePage& page, std::uint64_t cursor) {
    ui.begin_page(kMessagePageId, kPageWidth);
    ui.heading(page.heading, heading_tone(page.kind));
    ui.separator();
    ui.label(page.body);
    ui.separator();
    for (std::uint64_t i = 0; i < page.buttons.size(); ++i) {
        if (i > 0) ui.same_line();
        ui.button(page.buttons[i], {.selected = i == cursor, .full_width = false, .focusable = false});
    }
    ui.end_page();
}

MessageStep run_message_page(Ui& ui, const MessagePage& page, std::optional<std::uint64_t> cursor,
                             const input::FrameInput& input) {
    MessageStep step = step_message_page(page, cursor, input);
    if (step.draw) show_message_page(ui, page, step.cursor);
    return step;
}

}  // namespace overlay
