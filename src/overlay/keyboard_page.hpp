#pragma once
// The on-screen keyboard's page: the text with its cursor and the key grid,
// the key under the key cursor selected.

#include <string_view>

#include "overlay/input/input.hpp"
#include "overlay/keyboard/keyboard.hpp"
#include "overlay/ui.hpp"

namespace overlay {

void show_keyboard_page(Ui& ui, std::string_view heading, const keyboard::KeyboardEditor& editor);

// The frame's editing, then the page under the heading "Save as" while the
// keyboard stays open.
keyboard::KeyboardOutcome run_keyboard(Ui& ui, keyboard::KeyboardEditor& editor, const input::FrameInput& input);

}  // namespace overlay
