#pragma once
// The desktop side of the on-screen overlay. It lives in the GL paint
// handler's record and runs inside each GL paint while the overlay is shown:
// it keeps every page's state, takes the overlay's input from the shared
// state, runs one overlay frame per present over the picture, and carries out
// what the pages report (commands, settings, chosen files, closing pages or
// the overlay). GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/display_watch/display_watch.hpp"
#include "desktop/input/files.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/settings/apply_setting.hpp"
#include "overlay/browser.hpp"
#include "overlay/frame.hpp"
#include "overlay/menu.hpp"
#include "overlay/painter.hpp"
#include "overlay/settings/settings_page.hpp"
#include "overlay/setup_page.hpp"
#include "overlay/ui.hpp"

namespace desktop::overlay_host {

using frontend::session::SharedState;

// What choosing a message page's other button does.
struct ConfirmAction {
    enum Kind : std::uint8_t { None = 0, CloseWindow = 1, ReformatCard = 2, CardChange = 3 };
    std::uint8_t kind = None;
    std::uint8_t slot = 0;  // ReformatCard
    frontend::session::ui_action::ConfirmCardChange card_change;  // CardChange

    bool operator==(const ConfirmAction&) const = default;
};

// Why the file browser is open.
namespace browse {
struct File {
    frontend::session::FileDialogRequest request;
};
struct SettingPath {
    std::string title;
    std::string wildcard;  // empty: a folder is chosen
    frontend::settings::SettingKey key;
};
struct InstallFolder {};
}  // namespace browse
using BrowseRequest = std::variant<browse::File, browse::SettingPath, browse::InstallFolder>;

struct OpenBrowser {
    BrowseRequest request;
    overlay::BrowserState state;
};

// The extensions a file dialog's wildcard lets through, lower case without
// the dot; empty when it lets every file through.
std::vector<std::string> wildcard_extensions(std::string_view wildcard);

// The canvas as one overlay frame sees it.
struct Canvas {
    int physical_w = 0;
    int physical_h = 0;
    int window_w = 0;  // the canvas window's logical width
    int gl_version = 0;  // of the context: major × 10 + minor
    display_watch::DisplaySource* displays = nullptr;
};

// Seams for tests; the defaults are the real ones.
struct OverlayHooks {
    std::function<std::unique_ptr<overlay::OverlayPainter>(overlay::Ui&, int)> create_painter =
        overlay::create_overlay_painter;
    std::function<float(std::span<const overlay::OverlayMenuGroup>,
                        std::span<const frontend::session::DebugEndpoint>)>
        measure_menu = overlay::measure_menu_top_level;
    // Runs as a file browser opens for a command.
    std::function<void()> before_file_browser;
    input::ScreenshotWriter write_screenshot;
};

struct OverlayHost {
    overlay::OverlayMenu menu;
    overlay::settings::SettingsPageState settings;
    // While the settings page is shown: its configuration and pages.
    std::optional<frontend::settings::SettingsEditor> settings_editor;
    overlay::MessageSlot message;
    ConfirmAction confirm;
    overlay::Ui gui;
    std::unique_ptr<overlay::OverlayPainter> painter;  // paints gui's frames
    std::optional<std::string> browse_folder;  // where the next file browser starts
    std::optional<overlay::SetupPageState> setup;
    std::optional<OpenBrowser> browser;

    display_watch::DisplayWatch display;
    struct MenuHeight {
        std::size_t groups = 0;
        std::size_t endpoints = 0;
        float points = 0.0f;
    };
    std::optional<MenuHeight> menu_height_cache;

    // This paint's input, taken under the lock.
    std::vector<std::uint8_t> codes;
    std::vector<std::uint32_t> typed;
    overlay::OverlayMenuGroups groups;
    std::vector<frontend::session::DebugEndpoint> endpoints;
    std::optional<float> configured_zoom;

    OverlayHooks hooks;
};

// Under the lock, on every paint: takes the queued input (dropped unless a
// frame runs) and, while the overlay is shown, the menu and the endpoints.
void take_inputs(OverlayHost& host, SharedState& locked);

// After the picture is drawn, with the canvas's context current: sizes the
// overlay, runs one frame, paints it and carries out its results. No frame
// (and the input dropped) when the painter cannot be created.
void present(OverlayHost& host, const std::shared_ptr<SharedState>& shared, const Canvas& canvas);

// The overlay was hidden: the menu goes back to its top, the browser and the
// settings close, the setup page too unless its download runs. A message
// page stays.
void close_overlay_pages(OverlayHost& host);

// Carries out what a command asked for as an overlay page (a file dialog
// becomes the file browser, a link waits for the UI tick). Call without the
// lock.
void carry_out_ui_action(OverlayHost& host, SharedState& shared, frontend::session::UiAction action);

// Opens the file browser, replacing one that is open.
void open_browser(OverlayHost& host, BrowseRequest request);

// The setup page as it opens: the configured ROM folder, else the default
// data folder; both boxes ticked.
overlay::SetupPageState new_setup_page();

}  // namespace desktop::overlay_host
