/*
 * Routes one frame of input to a single page. The typed edit keys are first merged into the
 * navigation codes, then the pages are tried in a fixed order and the first open one returns at
 * once, so a lower page neither draws nor sees the input. The result goes into that page's own
 * field of the inputs.
 */
#include "overlay/frame.hpp"

#include <vector>

namespace overlay {

namespace {

// The frame's codes with the edit keys that navigate: Escape and Backspace go
// back, Left and Right change a choice.
std::vector<std::uint8_t> with_key_navigation(std::span<const std::uint8_t> codes,
                                              std::span<const std::uint32_t> typed) {
    // Added codes go after the frame's own: typed Left with codes {0} gives {0, 2}.
    std::vector<std::uint8_t> all(codes.begin(), codes.end());
    for (const std::uint32_t value : typed) {
        if (value == input::kKeyEscape || value == input::kKeyBackspace) all.push_back(input::kNavBack);
        if (value == input::kKeyLeft) all.push_back(input::kNavLeft);
        if (value == input::kKeyRight) all.push_back(input::kNavRight);
    }
    return all;
}

}  // namespace

void overlay_frame_ui(Ui& ui, OverlayInputs& in) {
    // While the on-screen keyboard edits a name, the edit keys edit it.
    const bool editing = !(in.message != nullptr && in.message->page) && in.browser != nullptr && in.browser->editor;
    // With the mapping left on, a Backspace typed into a name would also arrive as Back, which
    // cancels the keyboard.
    const std::vector<std::uint8_t> codes =
        editing ? std::vector<std::uint8_t>(in.codes.begin(), in.codes.end()) : with_key_navigation(in.codes, in.typed);
    // This holds a view into codes, which must therefore outlive the page call.
    const input::FrameInput input{codes, in.typed};
    if (in.message != nullptr && in.message->page) {
        const MessageStep step = run_message_page(ui, *in.message->page, in.message->cursor, input);
        // Handed in again next frame, where it replaces the default button.
        in.message->cursor = step.cursor;
        in.message_result = step.chosen;
        return;
    }
    if (in.browser != nullptr) {
        in.browser_result = run_browser_page(ui, in.browser_heading, *in.browser, input);
        return;
    }
    if (in.setup != nullptr) {
        in.setup_result = run_setup_page(ui, *in.setup, in.shared, input);
        return;
    }
    if (in.settings != nullptr && in.settings->mode != settings::SettingsMode::Hidden) {
        in.settings_outcome = run_settings_page(ui, *in.settings, in.settings_pages, input);
        return;
    }
    if (in.menu != nullptr) {
        in.menu_result = in.menu->show(ui, in.groups, in.endpoints, input::has_code(codes, input::kNavBack));
    }
}

}  // namespace overlay
