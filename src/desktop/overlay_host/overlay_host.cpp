/*
 * Runs the in-window overlay: each frame it feeds queued keys and the current pages to the Ui,
 * paints, then carries out what the user chose. take_inputs copies what the frame needs out of the
 * shared state while the caller holds its lock; present then draws from those copies and takes the
 * mutex only for short writes or to run a command. Choices from the message, browser, setup,
 * settings and menu pages come back as results in OverlayInputs, and each is turned into a change
 * of the host's pages, a request flag or a pending action in the shared state. Menu commands that
 * need a page reach it through carry_out_ui_action.
 */
#include "desktop/overlay_host/overlay_host.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "desktop/overlay_host/message_pages.hpp"
#include "desktop/overlay_host/sizing.hpp"
#include "desktop/sd_health/sd_health.hpp"
#include "frontend/commands/command.hpp"
#include "frontend/config/config.hpp"
#include "frontend/config/folders.hpp"

namespace desktop::overlay_host {

namespace {

namespace session = frontend::session;
namespace settings = overlay::settings;

// The static local looks the logger up once, at the first call, and keeps it for later ones.
const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::overlay_host");
    return log;
}

const common::log::Logger& overlay_logger() {
    static const common::log::Logger log = common::log::get("overlay");
    return log;
}

// Blank text gives an empty view. For "  *.tap " the first kept character is at 2 and the last at
// 6, so 5 characters remain. The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Replaces the message on show, if there is one. The action is always set along with the page, so
// a plain message clears an earlier question's action instead of inheriting it.
void show_message(OverlayHost& host, overlay::MessagePage page, ConfirmAction confirm = {}) {
    host.message = {std::move(page), std::nullopt};
    host.confirm = confirm;
}

// The measured height is reused while the numbers of groups and endpoints stay the same. Going
// from 2 endpoints to 3, for example, measures the menu again through the hook.
float menu_height(OverlayHost& host) {
    const OverlayHost::MenuHeight* cached = host.menu_height_cache ? &*host.menu_height_cache : nullptr;
    if (cached && cached->groups == host.groups.size() && cached->endpoints == host.endpoints.size()) {
        return cached->points;
    }
    const float points = host.hooks.measure_menu(host.groups, host.endpoints);
    logger()->info("overlay: menu top level is {:.0f} points tall", points);
    host.menu_height_cache = OverlayHost::MenuHeight{host.groups.size(), host.endpoints.size(), points};
    return points;
}

// Sizes the Ui for this frame; false when there is no painter.
bool prepare(OverlayHost& host, const Canvas& canvas) {
    const bool small = host.display.small_display(canvas.displays);
    const float scale = display_scale(canvas.physical_w, canvas.window_w);
    if (!host.painter) host.painter = host.hooks.create_painter(host.gui, canvas.gl_version);
    if (!host.painter) return false;
    // A scale of zero or less is ignored and the painter keeps the last one it had; comparing
    // first also keeps the log to actual changes.
    if (scale > 0.0f && scale != host.painter->applied_zoom) {
        overlay_logger()->info("overlay: display scale {}", scale);
        host.painter->applied_zoom = scale;
    }
    float height = 0.0f;
    const bool configured = host.configured_zoom && *host.configured_zoom > 0.0f;
    // The menu is measured only on a small display with no positive configured zoom; otherwise
    // overlay_zoom receives a height of 0.
    if (!configured && small) height = menu_height(host);
    const float zoom = overlay_zoom(host.configured_zoom, small, canvas.physical_h, scale, height);
    host.gui.set_native_pixels_per_point(host.painter->applied_zoom);
    if (zoom != host.gui.zoom_factor()) host.gui.set_zoom_factor(zoom);
    return true;
}

// Needs a page in host.message. Page and action are moved out and cleared first, so the answer
// counts once and the page is gone whatever was chosen.
void carry_out_message(OverlayHost& host, SharedState& shared, std::uint64_t chosen) {
    const overlay::MessagePage page = std::move(*host.message.page);
    const ConfirmAction confirm = host.confirm;
    host.message = {};
    host.confirm = {};
    // Only a button other than the default acts. On the exit page, with buttons Cancel and Quit
    // and default 0, choosing 0 stops here and choosing 1 goes on to request the quit.
    if (page.buttons.size() <= 1 || chosen == page.default_button || confirm.kind == ConfirmAction::None) return;
    std::lock_guard lock(shared.mutex);
    if (confirm.kind == ConfirmAction::CloseWindow) shared.overlay_quit_request = true;
    // The card is not touched here: the flag and the slot are set under one lock, so a reader
    // holding the mutex sees them together.
    if (confirm.kind == ConfirmAction::ReformatCard) {
        shared.sd_reformat_request = true;
        shared.sd_reformat_slot = confirm.slot;
    }
    if (confirm.kind == ConfirmAction::CardChange) frontend::commands::apply_card_change(shared, confirm.card_change);
}

// There is one place for a pending action, so a newer one replaces one not yet collected. The lock
// is taken here and the caller must not hold it.
void store_pending(SharedState& shared, session::UiAction action) {
    std::lock_guard lock(shared.mutex);
    shared.pending_action = std::move(action);
}

// Any outcome but None needs an open browser, since it is taken out of the host here. Moving it to
// a local closes it before the choice is applied. A cancelled browser leaves the remembered folder
// as it was; a choice updates it.
void carry_out_browser(OverlayHost& host, SharedState& shared, const overlay::BrowserResult& result) {
    if (result.outcome == overlay::BrowseOutcome::None) return;
    OpenBrowser browser = std::move(*host.browser);
    host.browser.reset();
    if (result.outcome == overlay::BrowseOutcome::Cancelled) return;
    host.browse_folder = browser.state.folder;
    if (const auto* file = std::get_if<browse::File>(&browser.request)) {
        // A file choice may yield a further action, which is left pending in the shared state
        // rather than run here.
        if (auto action = input::apply_file_choice(shared, file->request.purpose, file->request.slot, result.path,
                                                   host.hooks.write_screenshot)) {
            store_pending(shared, std::move(*action));
        }
    } else if (const auto* setting = std::get_if<browse::SettingPath>(&browser.request)) {
        // The settings page must still be open, as the editor holding the configuration goes away
        // with it; without it the chosen path is dropped.
        if (host.settings.mode != settings::SettingsMode::Hidden && host.settings_editor) {
            frontend::settings::apply_setting_change(*host.settings_editor, setting->key,
                                                     frontend::settings::Path{result.path, setting->wildcard},
                                                     shared);
        }
    } else if (host.setup) {
        host.setup->install_folder = result.path;
        host.setup->focus_applied = false;
    }
}

// Mode and editor are reset together, so no edited configuration is left behind a closed page.
// Preferences loads a new one when opened again.
void close_settings(OverlayHost& host) {
    host.settings = {};
    host.settings_editor.reset();
}

void carry_out_settings(OverlayHost& host, SharedState& shared, const settings::SettingsOutcome& outcome) {
    if (const auto* changed = std::get_if<settings::outcome::Changed>(&outcome)) {
        if (host.settings.mode != settings::SettingsMode::Hidden && host.settings_editor) {
            frontend::settings::apply_setting_change(*host.settings_editor, changed->key, changed->value, shared);
        }
    } else if (const auto* wanted = std::get_if<settings::outcome::Browse>(&outcome)) {
        // The browser is titled with the label of the setting it chooses for; "Choose" remains
        // when no page has an item with that key.
        std::string title = "Choose";
        if (host.settings_editor) {
            for (const frontend::settings::SettingsPage& page : host.settings_editor->pages) {
                const auto item = std::find_if(page.items.begin(), page.items.end(),
                                               [&](const auto& i) { return i.key == wanted->key; });
                if (item != page.items.end()) {
                    title = item->label;
                    break;
                }
            }
        }
        open_browser(host, browse::SettingPath{std::move(title), wanted->wildcard, wanted->key});
    } else if (std::holds_alternative<settings::outcome::Close>(outcome)) {
        close_settings(host);
    }
}

// The card in the slot, checked without the lock; reformatting is offered
// only where the check allows it.
// The card in the slot, checked without the lock after the emulation has
// flushed it; reformatting is offered only where the check allows it.
void scan_card(OverlayHost& host, SharedState& shared, std::uint8_t slot) {
    const sd_health::SlotCheck check = sd_health::check_slot(shared, slot);
    if (!check.path) {
        show_message(host, overlay_sd_missing_message(slot));
        return;
    }
    const sdcard::VolumeReport& volume = check.volume;
    // The action is attached under the same condition that gives the report its "Reformat…"
    // button, so a healthy card's page or one with a lone OK carries none.
    const bool reformat = !volume.healthy && check.reformat_offered;
    show_message(host,
                 sd_check_report(slot, check.card_name, volume.healthy, volume.files, volume.folders, volume.bytes,
                                 volume.problems, check.reformat_offered),
                 reformat ? ConfirmAction{ConfirmAction::ReformatCard, slot} : ConfirmAction{});
}

}  // namespace

// Must be called without the shared mutex, as some branches take it themselves. The action is held
// by value so that its strings and requests can be moved into the pages. An action type with no
// branch here does nothing.
void carry_out_ui_action(OverlayHost& host, SharedState& shared, session::UiAction action) {
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, session::ui_action::FileDialog>) {
                // The hook is optional and runs before the browser reads its folder.
                if (host.hooks.before_file_browser) host.hooks.before_file_browser();
                open_browser(host, browse::File{std::move(a.request)});
            } else if constexpr (std::is_same_v<A, session::ui_action::Message>) {
                overlay::MessagePage page = overlay::MessagePage::with_ok(a.title, a.heading, a.message);
                page.kind = a.kind;
                show_message(host, std::move(page));
            } else if constexpr (std::is_same_v<A, session::ui_action::Preferences>) {
                frontend::settings::SettingsEditor editor;
                // The configuration is loaded afresh at each opening and the pages are built from
                // that same copy, replacing an editor left from before.
                editor.config = frontend::config::Config::load();
                editor.pages = frontend::settings::build_settings_pages(editor.config);
                host.settings_editor = std::move(editor);
                host.settings = {.mode = settings::SettingsMode::PageList};
            } else if constexpr (std::is_same_v<A, session::ui_action::About>) {
                show_message(host, overlay_about_message());
            } else if constexpr (std::is_same_v<A, session::ui_action::Setup>) {
                host.setup = new_setup_page();
            } else if constexpr (std::is_same_v<A, session::ui_action::OpenUrl>) {
                // Addresses are not opened by the overlay; the action is passed on through the
                // shared state.
                store_pending(shared, std::move(a));
            } else if constexpr (std::is_same_v<A, session::ui_action::ScanSdCard>) {
                scan_card(host, shared, a.slot);
            } else if constexpr (std::is_same_v<A, session::ui_action::Exit>) {
                show_message(host, overlay_exit_message(), {ConfirmAction::CloseWindow, 0});
            } else if constexpr (std::is_same_v<A, session::ui_action::ConfirmCardChange>) {
                // Only the question's texts are moved into the page. The change itself is copied
                // into the confirm action and waits there until the user picks the second button.
                frontend::commands::CardChangeQuestion question = frontend::commands::card_change_question(a);
                show_message(host,
                             overlay::MessagePage{std::move(question.title), std::move(question.heading),
                                                  std::move(question.body), {"Cancel", std::move(question.confirm)}, 0,
                                                  overlay::MessageKind::Warning},
                             {.kind = ConfirmAction::CardChange, .card_change = a});
            }
        },
        action);
}

namespace {

// An unknown id is ignored. A command that supplies an action is not run: the action takes the
// place of run. Both calls happen under one lock, so the state cannot change between asking and
// running.
void run_command(OverlayHost& host, SharedState& shared, std::int32_t id) {
    const std::optional<frontend::commands::Command> command =
        frontend::commands::find_command(static_cast<frontend::commands::CommandId>(id));
    if (!command) return;
    std::optional<session::UiAction> action;
    {
        std::lock_guard lock(shared.mutex);
        action = command->action(shared);
        if (!action) command->run(shared);
    }
    // The lock is released first: the pages read files and the card check
    // scans a card.
    if (action) carry_out_ui_action(host, shared, std::move(*action));
}

void carry_out_menu(OverlayHost& host, SharedState& shared, std::int32_t result) {
    if (result == overlay::kMenuNothing) return;
    if (result == overlay::kMenuClose) {
        std::lock_guard lock(shared.mutex);
        shared.overlay_visible = false;
        return;
    }
    // Results other than the two special values are command ids; one outside 0 to command_count -
    // 1 is dropped. The count is cast to signed so that a negative result compares correctly.
    if (result >= 0 && result < static_cast<std::int32_t>(frontend::commands::command_count)) {
        run_command(host, shared, result);
    }
}

// The pointer borrows the request's own title, so it holds only while that browser stays open.
const char* browser_heading(const BrowseRequest& request) {
    if (const auto* file = std::get_if<browse::File>(&request)) return file->request.title.c_str();
    if (const auto* setting = std::get_if<browse::SettingPath>(&request)) return setting->title.c_str();
    return "Install to";
}

}  // namespace

// Reads label and pattern pieces separated by "|" and collects the patterns' extensions in lower
// case without the dot. "Tapes|*.TAP;*.tzx" gives "tap" and "tzx". A wildcard without any "|" is a
// lone label and gives an empty list.
std::vector<std::string> wildcard_extensions(std::string_view wildcard) {
    std::vector<std::string> extensions;
    std::size_t piece = 0;
    for (std::size_t start = 0; start <= wildcard.size(); ++piece) {
        std::size_t end = wildcard.find('|', start);
        if (end == std::string_view::npos) end = wildcard.size();
        const std::string_view patterns = wildcard.substr(start, end - start);
        start = end + 1;
        // Pieces 0, 2, 4 and so on are labels, which are skipped even when they spell out patterns
        // themselves.
        if (piece % 2 == 0) continue;
        for (std::size_t at = 0; at <= patterns.size();) {
            std::size_t stop = patterns.find(';', at);
            if (stop == std::string_view::npos) stop = patterns.size();
            const std::string_view pattern = trim(patterns.substr(at, stop - at));
            at = stop + 1;
            const std::size_t dot = pattern.rfind('.');
            // One pattern that names no definite extension, such as "*" or "*.*", empties the
            // whole list, including extensions already collected.
            if (dot == std::string_view::npos) return {};
            std::string extension = common::lower_ascii(pattern.substr(dot + 1));
            if (extension == "*") return {};
            extensions.push_back(std::move(extension));
        }
    }
    return extensions;
}

// The caller holds the shared mutex. Both key queues are drained even while the overlay is hidden,
// so keys do not pile up and arrive when it opens; the rest is copied only when it is visible.
void take_inputs(OverlayHost& host, SharedState& locked) {
    host.codes = session::take(locked.overlay_nav_queue);
    host.typed = session::take(locked.overlay_key_queue);
    if (!locked.overlay_visible) return;
    host.groups = overlay::overlay_menu_groups(locked);
    host.endpoints = locked.debug_endpoints;
    host.configured_zoom = locked.overlay_zoom;
}

// Call it after take_inputs and with the mutex free, because carrying out a choice may lock it.
void present(OverlayHost& host, const std::shared_ptr<SharedState>& shared, const Canvas& canvas) {
    if (prepare(host, canvas)) {
        overlay::OverlayInputs in;
        in.codes = host.codes;
        in.typed = host.typed;
        in.message = &host.message;
        if (host.browser) {
            in.browser = &host.browser->state;
            in.browser_heading = browser_heading(host.browser->request);
        }
        if (host.setup) in.setup = &*host.setup;
        in.shared = shared;
        in.settings = &host.settings;
        if (host.settings_editor) in.settings_pages = host.settings_editor->pages;
        in.menu = &host.menu;
        in.groups = host.groups;
        in.endpoints = host.endpoints;
        // The frame only records choices in the inputs. They are acted on after painting, since
        // the handlers destroy the browser, message and editor the frame draws from.
        host.gui.run_frame(canvas.physical_w, canvas.physical_h, host.codes, host.typed,
                           [&] { overlay::overlay_frame_ui(host.gui, in); });
        host.painter->paint();

        if (in.message_result && host.message.page) carry_out_message(host, *shared, *in.message_result);
        carry_out_browser(host, *shared, in.browser_result);
        // Opened after the browser's own result is handled, so that result cannot be applied to
        // the new browser.
        if (in.setup_result == overlay::SetupResult::ChooseFolder) open_browser(host, browse::InstallFolder{});
        if (in.setup_result == overlay::SetupResult::Closed) host.setup.reset();
        carry_out_settings(host, *shared, in.settings_outcome);
        carry_out_menu(host, *shared, in.menu_result);
    }
    // Cleared even when there was no painter, so keys from this frame are not replayed in a later
    // one.
    host.codes.clear();
    host.typed.clear();
    host.endpoints.clear();
}

// Returns the menu to its top level and drops the open pages, but leaves a message page in place.
// Unlike cancelling, this remembers the folder the browser was in.
void close_overlay_pages(OverlayHost& host) {
    host.menu.cursor = host.menu.top_cursor = 0;
    host.menu.open_group = overlay::kTopLevel;
    host.menu.focus_applied = false;
    if (host.browser) {
        host.browse_folder = host.browser->state.folder;
        host.browser.reset();
    }
    close_settings(host);
    // A setup page with a running job is kept, since its state belongs to that job until it ends.
    if (host.setup && !overlay::setup_job_running(*host.setup)) host.setup.reset();
}

// Replaces a browser already open. Installing starts from the setup page's folder; the other
// requests share the remembered folder, filled with the default when it is missing or empty.
void open_browser(OverlayHost& host, BrowseRequest request) {
    overlay::BrowserState state;
    if (std::holds_alternative<browse::InstallFolder>(request)) {
        state.folder = host.setup ? host.setup->install_folder : default_browse_dir();
        state.folders_only = true;
    } else {
        if (!host.browse_folder || host.browse_folder->empty()) host.browse_folder = default_browse_dir();
        state.folder = *host.browse_folder;
    }
    if (const auto* file = std::get_if<browse::File>(&request)) {
        state.extensions = wildcard_extensions(file->request.wildcard);
        state.save_name = file->request.default_file_name;
    } else if (const auto* setting = std::get_if<browse::SettingPath>(&request)) {
        // A setting without a wildcard names a folder.
        state.folders_only = setting->wildcard.empty();
        state.extensions = wildcard_extensions(setting->wildcard);
    }
    // The listing is refreshed once folder, filter and folders-only are set. The request is moved
    // last because the pointers above refer into it.
    overlay::refresh_browser(state);
    host.browser = OpenBrowser{std::move(request), std::move(state)};
}

// The install folder starts as the configured ROM folder, or the default data folder when none is
// set.
overlay::SetupPageState new_setup_page() {
    const frontend::config::Config config = frontend::config::Config::load();
    overlay::SetupPageState page;
    page.install_folder = config.roms_dir ? config.roms_dir->string() : frontend::config::default_data_dir().string();
    return page;
}

}  // namespace desktop::overlay_host
