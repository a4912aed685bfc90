/*
 * Runs the main window's periodic work: it carries requests and state from the shared state to the
 * window layer, and dialog answers back. Each tick opens due dialogs first, then repaints, takes
 * one copy of the view state and applies it to sizes, bars and side windows; SD pictures and
 * status texts follow at their own slower pace. The context remembers what is already shown, so
 * most window calls happen only on a change. Shared values are copied under the mutex, which is
 * released before a dialog opens, since a dialog can stay open for as long as the user likes.
 */
#include "desktop/main_window/tick.hpp"

#include <algorithm>
#include <utility>

#include <wx/defs.h>

#include "common/log.hpp"
#include "desktop/debugger/sprite_view.hpp"

namespace desktop::main_window {

using frontend::session::SharedState;
using frontend::session::take;
using machines::MachineKind;

namespace {

// Fetched at the first use, not during static initialisation.
const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::handlers::tick");
    return log;
}

// Sets how often sector counts are compared, and so how long a reading or writing picture stays
// after the last access.
constexpr auto sd_interval = std::chrono::milliseconds(150);
constexpr auto status_interval = std::chrono::seconds(1);
constexpr auto notice_time = std::chrono::seconds(5);  // how long a passing notice stays
// A window manager places a new frame within this; without one it is never
// reported placed.
constexpr auto placement_wait = std::chrono::seconds(1);

// The answers of the start-up problem's dialog.
constexpr int answer_download = 1;
// These serve as button ids beside wxID_OK and wxID_CANCEL in the same dialogs, so they must
// differ from those.
constexpr int answer_preferences = 2;

// Declared early because the functions that open dialogs need the pictures placed before they
// block.
void place_pictures(TickContext& context);

// Dialogs are centred on the main frame: until the window manager has placed
// it, its position is unknown and they would open at the screen's corner.
// None opens once the frame is closed: its destruction would take the dialog
// with it while the dialog's loop runs.
bool dialogs_may_open(TickContext& context) {
    // Asked on each call, even after dialogs_ready is set, because the frame can close later.
    if (!context.windows->frame_exists()) return false;
    if (context.dialogs_ready) return true;
    const TickClock::time_point now = context.now();
    // The wait starts at the first call, not at program start. Without a placement report, calls
    // return false until a full second has passed; after that the answer stays true while the
    // frame exists.
    if (!context.placement_wait_start) context.placement_wait_start = now;
    context.dialogs_ready =
        context.windows->frame_placed() || now - *context.placement_wait_start >= placement_wait;
    return context.dialogs_ready;
}

void first_tick(TickContext& context) {
    if (context.first_tick_done) return;
    // Set before the dialog opens, so a tick run from the dialog's own loop cannot open it a
    // second time.
    context.first_tick_done = true;
    bool run_setup = false;
    {
        std::lock_guard lock(context.shared->mutex);
        run_setup = context.shared->roms_missing;
    }
    if (!run_setup) return;
    // The dialog holds the tick while it runs: the pictures go to their fields first.
    place_pictures(context);
    context.windows->show_setup_dialog();
}

void update_offer(TickContext& context) {
    // At most one offer is shown per context. The slot is optional and has a mutex of its own,
    // separate from the shared state's.
    if (context.update_offer_taken || !context.update_slot) return;
    std::optional<frontend::update_check::UpdateInfo> info;
    {
        std::lock_guard lock(context.update_slot->mutex);
        info = take(context.update_slot->info);
    }
    if (!info) return;
    context.update_offer_taken = true;
    context.windows->show_update_offer(*info);
}

void pending_action(TickContext& context) {
    // Taken under the lock but dispatched after it is released, as the action may open a dialog or
    // need the state itself.
    std::optional<frontend::session::UiAction> action;
    {
        std::lock_guard lock(context.shared->mutex);
        action = take(context.shared->pending_action);
    }
    if (action) context.windows->dispatch_ui_action(*action);
}

// The window closes once no dialog is open: the stop ends the dialogs first,
// and whoever opened one goes on with its window.
void close_request(TickContext& context) {
    // Returns before the request is taken, so it stays in the shared state for the tick after the
    // dialog has ended.
    if (context.windows->dialog_open()) return;
    bool close = false;
    {
        std::lock_guard lock(context.shared->mutex);
        close = take(context.shared->overlay_quit_request);
    }
    // If the frame is already gone, the request is used up without effect.
    if (close && context.windows->frame_exists()) context.windows->close_frame();
}

void emulation_message(TickContext& context) {
    std::optional<frontend::session::MessageBox> message;
    {
        std::lock_guard lock(context.shared->mutex);
        message = take(context.shared->message);
    }
    if (!message) return;
    // A message without a download offer has only OK, so its answer needs no look.
    if (!message->offers_download) {
        context.windows->show_message({message->title, "", message->body, {{"OK", wxID_OK}}, 480, 240});
        return;
    }
    const int answer = context.windows->show_message(
        {message->title, "", message->body, {{"Download…", answer_download}, {"OK", wxID_OK}}, 480, 240});
    // OK and closing the dialog do nothing more; only the download button leads on to the setup.
    if (answer == answer_download) context.windows->dispatch_ui_action(frontend::session::ui_action::Setup{});
}

// A request of the desktop waits in the frame loop for the answer.
void disk_changes_question(TickContext& context) {
    std::optional<frontend::session::DiskChangesQuestion> question;
    {
        std::lock_guard lock(context.shared->mutex);
        question = take(context.shared->disk_changes_question);
    }
    if (!question) return;
    // No lock is held here: the question may stay open for long while other threads use the shared
    // state. The answer is stored under a fresh lock.
    frontend::session::DiskChangesAnswer answer = context.windows->ask_disk_changes(*question);
    std::lock_guard lock(context.shared->mutex);
    context.shared->disk_changes_answer = std::move(answer);
}

void startup_problem(TickContext& context) {
    std::optional<std::pair<std::string, std::string>> problem;
    frontend::session::ui_action::PreferencesPage page{};
    {
        std::lock_guard lock(context.shared->mutex);
        problem = take(context.shared->start_failure_paths);
        // Read under the same lock as the problem, so that the preferences page belongs to the
        // failure shown.
        page = context.shared->start_failure_page;
    }
    if (!problem) return;
    // The dialog below blocks the tick before its usual layout pass, so the pictures are placed
    // now.
    place_pictures(context);
    const auto& [title, body] = *problem;
    const int answer = context.windows->show_message(
        {title, title, body, {{"Download…", answer_download}, {"Preferences…", answer_preferences}, {"Quit", wxID_CANCEL}},
         560, 300});
    using namespace frontend::session::ui_action;
    const bool retry = answer == answer_download || answer == answer_preferences;
    if (answer == answer_download) {
        context.windows->dispatch_ui_action(Setup{});
    } else if (answer == answer_preferences) {
        context.windows->dispatch_ui_action(Preferences{page});
    } else {
        // Any answer but the two named ones, closing the dialog included, means quitting.
        context.windows->dispatch_ui_action(Exit{});
    }
    std::lock_guard lock(context.shared->mutex);
    // True stands for quitting and false for another try. It is stored only after the dispatch of
    // the chosen action has returned.
    context.shared->start_failure_answer = !retry;
}

// What step 10 copies and takes under one lock.
struct ViewState {
    bool full_screen = false;
    FrameSize frame;
    MachineKind kind = MachineKind::Spectrum48K;
    std::uint8_t scale = 1;
    bool show_statusbar = true;
    bool show_toolbar = true;
    bool debugger_open = false;
    bool sprite_window_open = false;
    bool paused = false;
    std::optional<std::uint8_t> scale_request;
    bool fullscreen_toggle = false;
    std::optional<bool> capture_request;
    std::optional<debugger::DebuggerSnapshot> debugger;  // when the data changed
    std::uint8_t sprite_status = 0;
};

// Settles the status bar's automatic hiding, then copies the state and takes the one-time requests
// under a single lock, so the tick works on values that belong together.
ViewState read_view_state(TickContext& context) {
    ViewState view;
    SharedState& shared = *context.shared;
    std::lock_guard lock(shared.mutex);
    // Read before this tick's own full-screen toggle is applied, so automatic hiding follows one
    // tick after the change.
    view.full_screen = context.windows->frame_exists() && context.windows->is_full_screen();
    // With automatic hiding switched off, a value saved earlier is put back at once, even in full
    // screen.
    if (!shared.autohide_statusbar) {
        if (shared.saved_status_bar) shared.show_statusbar = *shared.saved_status_bar;
        shared.saved_status_bar.reset();
    } else if (view.full_screen) {
        // The saved value marks that the bar has been hidden for this stay in full screen. It is
        // hidden only once, so a user who shows it again keeps it until leaving, when the saved
        // value returns.
        if (!shared.saved_status_bar) {
            shared.saved_status_bar = shared.show_statusbar;
            shared.show_statusbar = false;
        }
    } else if (shared.saved_status_bar) {
        shared.show_statusbar = *take(shared.saved_status_bar);
    }
    view.frame = {shared.frame_width, shared.frame_height};
    view.kind = shared.current_machine;
    view.scale = shared.scale;
    // Copied after the hiding rules above, which may have just changed it.
    view.show_statusbar = shared.show_statusbar;
    view.show_toolbar = shared.show_toolbar;
    view.debugger_open = shared.debugger_visible;
    view.sprite_window_open = shared.sprite_window_open;
    view.paused = shared.is_paused;
    // The requested scale counts only while its flag is set; otherwise the view carries no
    // request.
    if (take(shared.scale_request)) view.scale_request = shared.requested_scale;
    view.fullscreen_toggle = take(shared.full_screen_request);
    view.capture_request = take(shared.mouse_capture_request);
    // The snapshot is made only when new data was flagged, so the debugger window is not refilled
    // on each tick.
    if (take(shared.debugger_view_updated)) view.debugger = debugger::take_debugger_snapshot(shared);
    // 0 means there is no snapshot, 1 a live one and 2 one that is no longer live.
    if (view.sprite_window_open) view.sprite_status = !shared.sprite_snapshot ? 0 : shared.sprite_live ? 1 : 2;
    return view;
}

// The window at `scale`, or at the largest smaller scale whose window fits
// the screen (1 when none does): a window larger than the screen would put
// its status bar, or its right edge, out of reach. The scale taken becomes
// the one the menu and the configuration show.
void set_scaled_client_size(TickContext& context, MachineKind kind, std::uint8_t scale) {
    WindowLayer& windows = *context.windows;
    const FrameSize base = base_client_size(kind);
    const std::uint8_t fitting = fitting_scale(base, scale, windows.client_room());
    if (fitting != scale) {
        logger()->info("display: the picture at {}× ({}×{}) does not fit on the screen; the window is at {}×", scale,
                       base.width * scale, base.height * scale, fitting);
        StatusArea& area = context.status;
        area.notice = fmt::format("{}× does not fit on the screen: the window is at {}×", scale, fitting);
        area.notice_until = context.now() + notice_time;
        // Written straight away; refresh_status_texts then keeps the notice in this field until
        // notice_until, after which the media text returns.
        windows.set_status_text(area.layout.tape_field, area.notice);
        // Locked only for the store, after the window calls. Without it the menu would go on
        // showing the scale that did not fit.
        std::lock_guard lock(context.shared->mutex);
        context.shared->scale = fitting;
    }
    // The size comes from the machine kind's base size, not from the emulated frame's own
    // dimensions.
    windows.set_client_size(static_cast<int>(base.width) * fitting, static_cast<int>(base.height) * fitting);
}

// Once the window manager has placed the frame, its decorations are known
// (under Wayland the title bar GTK draws itself): a window restored larger
// than its screen's work area is cut to fit it.
void fit_placed_window(TickContext& context) {
    WindowLayer& windows = *context.windows;
    if (context.placed_window_fitted || !windows.frame_exists() || !windows.frame_placed()) return;
    // Spent even when the window is full screen or maximised: it is not cut to size later, when it
    // returns to normal.
    context.placed_window_fitted = true;
    if (windows.is_full_screen() || windows.is_maximised()) return;
    const ClientSize client = windows.client_size();
    const ClientSize fitted = fitted_client_size(client, windows.client_room());
    if (fitted != client) windows.set_client_size(fitted.width, fitted.height);
}

void window_size(TickContext& context, const ViewState& view) {
    WindowLayer& windows = *context.windows;
    // A frame with a zero side is not known yet and must not cause a resize.
    const bool size_known = view.frame.width != 0 && view.frame.height != 0;
    const bool size_changed = view.frame != context.frame_size && size_known;
    // A maximised window keeps its size. The new frame size is still noted, so leaving the
    // maximised state does not set off a late resize.
    if (windows.frame_exists() && windows.is_maximised()) {
        if (view.scale_request || size_changed) context.frame_size = view.frame;
    } else if (view.scale_request) {
        // In full screen the window is left alone, and the request is not kept for later.
        if (!view.full_screen) set_scaled_client_size(context, view.kind, *view.scale_request);
        // Noted here too: a frame size that changed together with the request would otherwise
        // resize the window again on the next tick.
        context.frame_size = view.frame;
    } else if (size_changed) {
        context.frame_size = view.frame;
        if (!view.full_screen) set_scaled_client_size(context, view.kind, view.scale);
    }
}

void bars_and_windows(TickContext& context, const ViewState& view) {
    WindowLayer& windows = *context.windows;
    // Asks the window for its present state, because the copy in the view may be out of date by
    // now.
    if (view.fullscreen_toggle && windows.frame_exists()) windows.show_full_screen(!windows.is_full_screen());
    if (view.show_statusbar != context.statusbar_shown) {
        context.statusbar_shown = view.show_statusbar;
        windows.show_status_bar(view.show_statusbar);
    }
    if (view.show_toolbar != context.toolbar_shown) {
        // Noted even without a toolbar, so the difference is handled once and not on every tick.
        context.toolbar_shown = view.show_toolbar;
        if (windows.has_toolbar()) windows.show_toolbar(view.show_toolbar);
    }
    if (view.debugger_open != context.debugger_shown) {
        context.debugger_shown = view.debugger_open;
        windows.show_debugger_window(view.debugger_open);
    }
    if (view.sprite_window_open != context.sprite_window_shown) {
        context.sprite_window_shown = view.sprite_window_open;
        windows.show_sprite_window(view.sprite_window_open);
    }
    // Refreshed on each tick while open, and after the change above, so a newly opened window is
    // filled at once.
    if (view.sprite_window_open) windows.refresh_sprite_window(debugger::sprite_status_text(view.sprite_status));
}

// Adds this tick to the running totals and, about once a second, logs them and starts again.
void ticks_log(TickContext& context, TickClock::time_point t0) {
    std::uint32_t percent = 0;
    {
        std::lock_guard lock(context.shared->mutex);
        percent = context.shared->speed_percent;
    }
    const TickClock::time_point end = context.now();
    // A clock that steps back counts as no time, which keeps the sum and the longest tick from
    // going wrong.
    const TickClock::duration spent = std::max(end - t0, TickClock::duration::zero());
    ++context.tick_count;
    context.tick_time_sum += spent;
    context.longest_tick = std::max(context.longest_tick, spent);
    const TickClock::time_point now = context.now();
    if (now - context.log_window_start < std::chrono::seconds(1)) return;
    // Checked first to save the formatting. The tick count is at least 1 here, as it was raised
    // above, so the average never divides by zero; 50 ticks taking 100 ms together show as 2.00ms
    // each.
    if (common::log::enabled(logger(), common::log::Level::debug)) {
        const auto ms = [](TickClock::duration d) {
            return static_cast<float>(std::chrono::duration<double>(d).count() * 1000.0);
        };
        logger()->debug("ui: {} ticks/s of 50 — {:.2f}ms each, worst {:.2f}ms; emulator at {}%", context.tick_count,
                        ms(context.tick_time_sum) / static_cast<float>(context.tick_count), ms(context.longest_tick),
                        percent);
    }
    // Reset whether or not the line was logged, so that turning on debug logging later does not
    // report an old, long period.
    context.log_window_start = now;
    context.tick_time_sum = {};
    context.longest_tick = {};
    context.tick_count = 0;
}

// The picture centred in the field, its top not above the field's.
FieldRect centred(FieldRect field, int width, int height) {
    // A 16-pixel picture in a field 26 wide at x 300 goes to x 305. A picture 20 high in a field
    // 16 high starts at the field's top and runs over below.
    return {field.x + (field.width - width) / 2, field.y + std::max(0, (field.height - height) / 2), width, height};
}

void place_pictures(TickContext& context) {
    WindowLayer& windows = *context.windows;
    StatusArea& area = context.status;
    const int width = windows.status_bar_width();
    // Nothing moves while the bar keeps its width. Setting bar_width to -1 forces a new pass, as a
    // layout change does.
    if (width == area.bar_width) return;
    area.bar_width = width;
    // The fields must be set first, because the rectangles asked for below depend on their widths.
    windows.set_status_fields(area.layout);
    if (windows.has_picture(StatusPicture::Cpu)) {
        if (const auto rect = windows.field_rect(area.layout.cpu_field)) {
            windows.place_picture(StatusPicture::Cpu, centred(*rect, 16, 16));
        }
    }
    // The first SD picture stands for both: they are treated as made together or not at all.
    if (!windows.has_picture(StatusPicture::Sd0) || !area.layout.sd_fields) return;
    const auto [field0, field1] = *area.layout.sd_fields;
    if (const auto rect = windows.field_rect(field0)) {
        windows.place_picture(StatusPicture::Sd0, centred(*rect, sd_icon_width, sd_icon_height));
    }
    if (const auto rect = windows.field_rect(field1)) {
        windows.place_picture(StatusPicture::Sd1, centred(*rect, sd_icon_width, sd_icon_height));
    }
}

}  // namespace

FrameSize base_client_size(MachineKind kind) {
    return kind == MachineKind::SpectrumNext ? FrameSize{320, 256} : FrameSize{352, 296};
}

std::uint8_t fitting_scale(FrameSize base, std::uint8_t scale, std::optional<ClientSize> room) {
    // Without a known screen size, nothing is cut down.
    if (!room) return scale;
    const auto fits = [&](std::uint8_t s) {
        return static_cast<std::int64_t>(base.width * s) <= room->width &&
               static_cast<std::int64_t>(base.height * s) <= room->height;
    };
    // For a base of 320×256, scale 4 and room for 1200×900, 1280×1024 is too large and 960×768
    // fits, so the result is 3. The loop stops at 1, fitting or not, and a scale of 0 comes back
    // unchanged.
    std::uint8_t fitting = scale;
    while (fitting > 1 && !fits(fitting)) --fitting;
    return fitting;
}

ClientSize fitted_client_size(ClientSize client, std::optional<ClientSize> room) {
    if (!room) return client;
    // Each side is cut by itself, so the proportions may change: 1408×1184 in 1366×700 becomes
    // 1366×700. Room of zero or less still leaves one pixel.
    return {std::min(client.width, std::max(room->width, 1)), std::min(client.height, std::max(room->height, 1))};
}

// Updates both slots' pictures and warns about a corrupt card once. The cards are copied first, so
// no lock is held while a warning is open.
void refresh_sd_status(TickContext& context) {
    place_pictures(context);
    std::array<std::optional<machines::SdSlotInfo>, 2> cards;
    {
        std::lock_guard lock(context.shared->mutex);
        cards = context.shared->sd_slots;
    }
    WindowLayer& windows = *context.windows;
    StatusArea& area = context.status;
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
        const std::optional<machines::SdSlotInfo>& card = cards[slot];
        // Called even when there are no pictures, which keeps the remembered counts current.
        const SdSlotView view = sd_slot_view(slot, card, area.sd_counts[slot]);
        if (windows.has_picture(StatusPicture::Sd0)) windows.set_sd_picture(slot, view.picture, view.tooltip);
        if (!card || card->valid) {
            // Removing the card or making it valid clears the memory, so the same file is warned
            // about again if it turns corrupt later.
            area.warned_card[slot].reset();
            continue;
        }
        // While dialogs may not open, the name is not noted, so the warning is put off and not
        // lost.
        if (card->file_name == area.warned_card[slot] || !dialogs_may_open(context)) continue;
        // Noted before the dialog runs, so a refresh during its loop does not warn again.
        area.warned_card[slot] = card->file_name;
        if (windows.show_message(corrupt_card_warning(slot, card->file_name)) == wxID_OK) {
            windows.show_sd_health_dialog(slot);
        }
    }
}

void refresh_status_texts(TickContext& context) {
    std::uint32_t percent = 0;
    bool paused = false;
    MachineKind kind{};
    std::optional<machines::TapeStatus> tape;
    bool tape_playing = false;
    frontend::session::CursorMode cursor{};
    std::vector<spectrum::DriveEntry> drives;
    std::array<std::optional<machines::SdSlotInfo>, 2> cards;
    float cpu_mhz = 0;
    {
        // Binding the reference reads nothing yet; the fields are read only under the lock on the
        // next line.
        const SharedState& shared = *context.shared;
        std::lock_guard lock(context.shared->mutex);
        percent = shared.speed_percent;
        paused = shared.is_paused;
        kind = shared.current_machine;
        tape = shared.tape_status;
        tape_playing = shared.tape_play;
        cursor = shared.cursor_mode;
        drives = shared.drive_status;
        cards = shared.sd_slots;
        cpu_mhz = shared.cpu_mhz;
    }
    WindowLayer& windows = *context.windows;
    StatusArea& area = context.status;
    windows.show_paused(paused);
    // The tick compares this with the current state to show a pause without waiting for the next
    // second.
    area.paused_shown = paused;
    // Fields mean different things on different machines: field 3 is the disk on the +3 but the
    // processor picture on the others. Old texts are therefore cleared before the new ones are
    // written.
    if (kind != area.layout_kind) {
        area.layout_kind = kind;
        area.layout = status_bar_layout(kind);
        windows.set_status_fields(area.layout);
        for (std::size_t field = 0; field < area.layout.widths.size(); ++field) windows.set_status_text(field, "");
        // Makes the next place_pictures run even though the bar's width is unchanged, since the
        // fields have moved.
        area.bar_width = -1;
        if (windows.has_picture(StatusPicture::Sd0)) windows.show_sd_pictures(area.layout.sd_fields.has_value());
    }
    const StatusLayout& layout = area.layout;
    windows.set_status_text(layout.machine_field, std::string(long_machine_name(kind)));
    windows.set_status_text(layout.input_field, std::string(cursor_mode_text(cursor)));
    windows.set_status_text(layout.tape_field, context.now() < area.notice_until
                                                   ? area.notice
                                                   : media_text(tape_text(tape, tape_playing), sd_read_only_text(cards)));
    if (layout.disk_field) windows.set_status_text(*layout.disk_field, disk_text(drives));
    windows.set_status_text(layout.speed_field, speed_text(percent, cpu_mhz, paused));
    windows.set_title(window_title(kind, percent, paused));
    if (windows.has_menu_bar()) {
        // Locked a second time because the menus read the shared state itself, not the copies
        // above; the lock is held for the whole call.
        std::lock_guard lock(context.shared->mutex);
        windows.refresh_menus(*context.shared, windows.frame_exists() && windows.is_full_screen());
    }
}

// Does one round of the window's work. The order matters: dialogs come first and may change the
// state, so the view is read after them.
void ui_tick(TickContext& context) {
    const TickClock::time_point t0 = context.now();
    if (dialogs_may_open(context)) {
        first_tick(context);
        update_offer(context);
        pending_action(context);
    }
    close_request(context);
    // Asked again, because the close request or an earlier dialog may have ended the frame in the
    // meantime.
    if (dialogs_may_open(context)) {
        emulation_message(context);
        disk_changes_question(context);
        startup_problem(context);
    }
    // Taken after the dialogs, so that time spent in them counts towards the two intervals below.
    const TickClock::time_point t1 = context.now();
    context.windows->repaint();
    const ViewState view = read_view_state(context);
    if (view.debugger) context.windows->refresh_debugger_window(*view.debugger);
    // Comes before window_size, so a size asked for in this tick is applied last and stands.
    fit_placed_window(context);
    window_size(context, view);
    bars_and_windows(context, view);
    if (view.capture_request) context.windows->apply_capture_change(*view.capture_request);
    if (t1 - context.last_sd_update >= sd_interval) {
        // Set before the refresh, which may open a warning: the interval runs from this tick's
        // start and not from the dialog's end.
        context.last_sd_update = t1;
        refresh_sd_status(context);
    }
    // A pause or resume shows at once, not at the next whole second.
    if (t1 - context.last_status_update >= status_interval || context.status.paused_shown != view.paused) {
        refresh_status_texts(context);
        context.last_status_update = t1;
    }
    // Measured from the very start, so a tick that held a dialog counts with the whole time the
    // dialog was open.
    ticks_log(context, t0);
}

}  // namespace desktop::main_window
