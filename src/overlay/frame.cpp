#include "overlay/frame.hpp"

namespace overlay {

void overlay_frame_ui(Ui& ui, OverlayInputs& in) {
    const input::FrameInput input{in.codes, in.typed};
    if (in.message != nullptr && in.message->page) {
        const MessageStep step = run_message_page(ui, *in.message->page, in.message->cursor, input);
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
    if (in.menu != nullptr) in.menu_result = in.menu->show(ui, in.groups, in.endpoints, in.back);
}

}  // namespace overlay
