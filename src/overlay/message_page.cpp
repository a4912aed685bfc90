#include "overlay/message_page.hpp"

#include <algorithm>

#include <imgui.h>

namespace overlay {
namespace {

using namespace widgets;

HeadingTone tone(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return HeadingTone::Warning;
        case MessageKind::Error: return HeadingTone::Error;
        case MessageKind::Info: break;
    }
    return HeadingTone::Normal;
}

}  // namespace

MessagePage MessagePage::with_ok(std::string title, std::string heading, std::string body) {
    return MessagePage{std::move(title), std::move(heading), std::move(body), {"OK"}, 0, MessageKind::Info};
}

MessageStep step_message_page(const MessagePage& page, std::optional<std::uint64_t> cursor, const FrameInput& input) {
    const std::uint64_t last = page.buttons.empty() ? 0 : page.buttons.size() - 1;
    MessageStep step;
    step.cursor = std::min(cursor.value_or(page.default_button), last);
    if (has_code(input.codes, Back)) {
        step.chosen = page.default_button;
        step.draw = false;
        return step;
    }
    const std::int32_t direction = horizontal_direction(input.codes);
    if (direction > 0 && step.cursor < last) ++step.cursor;
    if (direction < 0 && step.cursor > 0) --step.cursor;
    const FocusKeys keys = focus_keys(input);
    bool applied = true;
    resolve_focus(page.buttons.size(), step.cursor, applied, step.cursor, keys.moves);
    if (keys.activate) step.chosen = step.cursor;
    return step;
}

void show_message_page(const MessagePage& page, std::uint64_t cursor) {
    begin_page("##message", kPageWidth);
    heading(page.heading, tone(page.kind));
    separator();
    label(page.body);
    separator();
    for (std::uint64_t i = 0; i < page.buttons.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        row_button(page.buttons[i], i == cursor, false, true, i == cursor);
    }
    end_page();
}

MessageStep run_message_page(const MessagePage& page, std::optional<std::uint64_t> cursor, const FrameInput& input) {
    MessageStep step = step_message_page(page, cursor, input);
    if (step.draw) show_message_page(page, step.cursor);
    return step;
}

}  // namespace overlay
