#pragma once
// A message page: a heading, a text and a row of buttons. Left and Right (and
// Up and Down, wrapping) move the button cursor, Activate or a typed Enter
// chooses the button under it, Back chooses the default button.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/session/ui_action.hpp"
#include "overlay/input/input.hpp"
#include "overlay/ui.hpp"

namespace overlay {

using frontend::session::MessageKind;

struct MessagePage {
    std::string title;    // carried with the page, not drawn
    std::string heading;  // coloured by `kind`
    std::string body;
    std::vector<std::string> buttons;  // left to right
    std::uint64_t default_button = 0;  // Back's choice and the cursor's start
    MessageKind kind = MessageKind::Info;

    // One "OK", the default, Info.
    static MessagePage with_ok(std::string title, std::string heading, std::string body);

    bool operator==(const MessagePage&) const = default;
};

struct MessageStep {
    std::uint64_t cursor = 0;
    std::optional<std::uint64_t> chosen;
    bool draw = true;  // false after Back
};

// One frame's navigation. `cursor` is none on the frame the page opens (the
// default button is then the cursor); it is clamped to the last button.
MessageStep step_message_page(const MessagePage& page, std::optional<std::uint64_t> cursor,
                              const input::FrameInput& input);

// Draws the page with the button at `cursor` selected.
void show_message_page(Ui& ui, const MessagePage& page, std::uint64_t cursor);

// step_message_page, then the page unless Back was pressed.
MessageStep run_message_page(Ui& ui, const MessagePage& page, std::optional<std::uint64_t> cursor,
                             const input::FrameInput& input);

}  // namespace overlay
