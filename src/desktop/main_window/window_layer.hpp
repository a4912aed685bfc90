#pragma once
// What the UI tick does to the desktop's windows and dialogs. The toolkit
// implements it over the main window; tests put a recording fake in its
// place. Every call comes from the GUI thread; calls on a window that no
// longer exists do nothing. Only refresh_menus runs with the shared state
// locked: dialogs and actions run with it free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/debugger/snapshot.hpp"
#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/main_window/sd_icons.hpp"
#include "desktop/main_window/size_hold.hpp"
#include "desktop/main_window/status_layout.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/session/ui_action.hpp"
#include "frontend/update_check/update_check.hpp"

namespace desktop::main_window {

struct FieldRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const FieldRect&) const = default;
};

// The status bar's picture controls.
enum class StatusPicture : std::uint8_t { Cpu, Sd0, Sd1 };

class WindowLayer {
public:
    virtual ~WindowLayer() = default;

    // The main frame, until it is closed.
    virtual bool frame_exists() const = 0;
    // The window manager has placed and mapped the frame: a dialog centred on
    // it opens over it, not at the screen's corner.
    virtual bool frame_placed() const = 0;
    virtual bool is_full_screen() const = 0;
    virtual bool is_maximised() const = 0;
    virtual ClientSize client_size() const = 0;
    virtual void set_client_size(int width, int height) = 0;
    // The largest client area whose frame (title bar, menus and bars
    // included) fits the work area of the frame's screen; none when the
    // screen cannot be asked.
    virtual std::optional<ClientSize> client_room() const = 0;
    virtual void show_full_screen(bool on) = 0;
    virtual void close_frame() = 0;
    virtual void set_title(const std::string& title) = 0;
    // The toolbar's Pause / Resume tool, pressed while paused.
    virtual void show_paused(bool paused) = 0;
    virtual void repaint() = 0;

    // Bars; showing or hiding one gives the canvas the client size again.
    virtual void show_status_bar(bool shown) = 0;
    virtual bool has_toolbar() const = 0;
    virtual void show_toolbar(bool shown) = 0;
    virtual bool has_menu_bar() const = 0;
    // With the shared state locked by the caller.
    virtual void refresh_menus(const frontend::session::SharedState& state, bool full_screen) = 0;

    // The status bar: -1 wide when there is none.
    virtual int status_bar_width() const = 0;
    // The layout's fields, each fixed one at least as wide as its longest text.
    virtual void set_status_fields(const StatusLayout& layout) = 0;
    virtual void set_status_text(std::size_t field, const std::string& text) = 0;
    virtual std::optional<FieldRect> field_rect(std::size_t field) const = 0;
    virtual bool has_picture(StatusPicture picture) const = 0;
    virtual void place_picture(StatusPicture picture, FieldRect rect) = 0;
    virtual void show_sd_pictures(bool shown) = 0;
    virtual void set_sd_picture(std::uint8_t slot, SdIcon icon, const std::string& tooltip) = 0;

    // The debugger and sprite windows.
    virtual void show_debugger_window(bool shown) = 0;
    virtual void refresh_debugger_window(const debugger::DebuggerSnapshot& snapshot) = 0;
    virtual void show_sprite_window(bool shown) = 0;
    virtual void refresh_sprite_window(const std::string& status) = 0;

    // Dialogs and actions, run with the shared state unlocked.
    // A modal dialog is open, whoever opened it: closing the frame would
    // destroy it under its own loop.
    virtual bool dialog_open() const = 0;
    virtual void show_setup_dialog() = 0;
    virtual void show_update_offer(const frontend::update_check::UpdateInfo& info) = 0;
    virtual void dispatch_ui_action(const frontend::session::UiAction& action) = 0;
    virtual int show_message(const dialogs::MessageDialogContent& content) = 0;
    // Save (and where), Discard or Cancel for the disk in drive A, whose
    // changes are not saved.
    virtual frontend::session::DiskChangesAnswer ask_disk_changes(
        const frontend::session::DiskChangesQuestion& question) = 0;
    virtual void show_sd_health_dialog(std::uint8_t slot) = 0;
    virtual void apply_capture_change(bool capture) = 0;
};

}  // namespace desktop::main_window
