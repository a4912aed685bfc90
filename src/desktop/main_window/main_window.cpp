/*
 * Builds the main window with its menus, bars, canvas and input bindings, and carries out what the
 * UI tick asks of it. Canvas events and commands change the shared state under its mutex or leave
 * an action there; a 20 ms timer runs ui_tick(), which reaches the toolkit's windows through
 * MainWindows. Questions and file dialogs are shown with the mutex free, because handlers that run
 * in a dialog's event loop take it themselves. The close handler ends the cycle: it settles a
 * changed disk, records the window's place, sets `quit` and stops the timer. The display route
 * must be chosen before the canvas is built, which reads it.
 */
#include "desktop/main_window/main_window.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
// The presenter's GL loader header comes before the toolkit's GL headers.
#include "desktop/presentation/gl_functions.hpp"

#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "common/log.hpp"
#include "desktop/about/about.hpp"
#include "desktop/app_icon/app_icon.hpp"
#include "desktop/commands/open_url.hpp"
#include "desktop/commands/toolkit.hpp"
#include "desktop/debugger/debugger_window.hpp"
#include "desktop/debugger/sprite_window.hpp"
#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/dialogs/modal.hpp"
#include "desktop/dialogs/sd_health.hpp"
#include "desktop/dialogs/setup_dialog.hpp"
#include "desktop/dialogs/update_offer.hpp"
#include "desktop/handlers/mouse/mouse.hpp"
#include "desktop/input/files.hpp"
#include "desktop/input/keys.hpp"
#include "desktop/main_window/display_route.hpp"
#include "desktop/main_window/questions.hpp"
#include "desktop/main_window/sd_icons.hpp"
#include "desktop/main_window/size_hold.hpp"
#include "desktop/main_window/status_layout.hpp"
#include "desktop/main_window/status_texts.hpp"
#include "desktop/main_window/tick.hpp"
#include "desktop/main_window/window_layer.hpp"
#include "desktop/preferences/preferences.hpp"
#include "desktop/presentation/dc_paint.hpp"
#include "desktop/presentation/gl_paint.hpp"
#include "desktop/toolbar/icons.hpp"
#include "frontend/commands/command.hpp"

namespace desktop::main_window {

using frontend::commands::CommandId;
using frontend::session::SharedState;
using machines::MachineKind;

namespace {

// Full screen leaves the status bar to the "Hide the status bar in full
// screen" setting, which the UI tick carries out.
constexpr long kFullScreenStyle = wxFULLSCREEN_ALL & ~wxFULLSCREEN_NOSTATUSBAR;


// Made at the first call and not at program start, so it does not depend on the order in which the
// statics of different source files are initialised.
const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::main_window");
    return log;
}

// For a toolkit failure the build cannot go on from: the bars it guards are used without a null
// test afterwards. The abort runs no destructors.
[[noreturn]] void fatal(const char* what) {
    logger()->critical("{}", what);
    std::abort();
}

// The length is passed along, so the view needs no terminating zero. Going through UTF-8 keeps
// characters such as the × of the scale menu independent of the locale's character set; bytes that
// are not valid UTF-8 give an empty string.
wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// The menus: command ids, a separator where the id is none.
using MenuEntries = std::initializer_list<std::optional<CommandId>>;
// Turns into an empty optional both in the menu lists and in the toolbar's array.
constexpr std::nullopt_t sep = std::nullopt;

// The caller owns the returned menu until it is appended to a bar or to another menu, which then
// deletes it. An id without a registered command adds no item, but the separators around it stay.
wxMenu* build_menu(MenuEntries entries) {
    auto* menu = new wxMenu;
    for (const std::optional<CommandId>& entry : entries) {
        if (entry) {
            append_command_item(*menu, *entry);
        } else {
            menu->AppendSeparator();
        }
    }
    return menu;
}

// The scales: chosen again, the checked one applies its size again (after
// the window was resized by hand). The toolkit reports a radio item only
// when it becomes checked, so these are check items drawn as radio items;
// the menu refresh after each command keeps one of them checked.
wxMenu* build_scale_menu() {
    auto* menu = new wxMenu;
    for (const CommandId id : {CommandId::ViewScale1, CommandId::ViewScale2, CommandId::ViewScale3, CommandId::ViewScale4}) {
        const std::optional<frontend::commands::Command> command = frontend::commands::find_command(id);
        if (!command) continue;
        // The item is a check item although its command may be of the Radio kind;
        // refresh_menu_states() looks for just that pairing and sets the check mark itself.
        wxMenuItem* item = menu->AppendCheckItem(commands::toolkit_id(id), text(command->menu_text()), text(command->help()));
        // The radio look is set on the GTK widget behind the item, which exists once the item has
        // been appended.
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item->GetMenuItem()), TRUE);
    }
    return menu;
}

// The order of the lists is the order on screen. Each menu passes to the bar as it is appended,
// and the bar to the frame in build_main_window(), so nothing here is deleted by hand.
wxMenuBar* build_menu_bar() {
    using C = CommandId;
    auto* bar = new wxMenuBar;
    bar->Append(build_menu({C::FileOpen, C::FileScreenshot, sep, C::FileSaveState, C::FileLoadState, sep,
                            C::Preferences, sep, C::FileReset, sep, C::Exit}),
                "&File");
    bar->Append(build_menu({C::Machine16K, C::Machine48K, C::Machine128K, C::MachinePlus2A, C::MachinePlus3,
                            C::MachineNext, sep, C::HotkeyHardReset, C::HotkeyDivMmcNmi, C::HotkeyToggle5060,
                            C::HotkeySoftReset, C::HotkeyCycleScanlines, C::HotkeyCycleTurbo, C::HotkeyMultifaceNmi}),
                "&Machine");
    // Built by hand because it holds submenus, which build_menu() does not make; its one separator
    // parts the SD cards from tape and disk.
    auto* media = new wxMenu;
    media->AppendSubMenu(build_menu({C::Sd0Attach, C::Sd0Eject, sep, C::Sd0ReadOnly, C::Sd0Scan}), "SD0",
                         "SD card slot 0 (boot card)");
    media->AppendSubMenu(build_menu({C::Sd1Attach, C::Sd1Eject, sep, C::Sd1ReadOnly, C::Sd1Scan}), "SD1",
                         "SD card slot 1 (D: drive)");
    media->AppendSeparator();
    media->AppendSubMenu(build_menu({C::TapeInsert, sep, C::TapePlay, C::TapeStop, C::TapeRewind, sep,
                                     C::TapeModeTrap, C::TapeModeEdge}),
                         "Tape", "Tape deck (TAP / TZX)");
    media->AppendSubMenu(
        build_menu({C::DiskInsertA, C::DiskEjectA, C::DiskFlipA, sep, C::DiskSaveA, sep, C::DiskWriteProtectA}),
        "Disk", text("Floppy disk (+3 / DSK / EDSK)"));
    bar->Append(media, "&Media");
    bar->Append(build_menu({C::InputNextNav, C::InputSinclair, C::InputCursor, C::InputKempston, sep,
                            C::InputCaptureMouse}),
                "&Input");
    // The list opens with a separator because the Scale submenu is put in front of it afterwards:
    // the menu then reads Scale, separator, Aspect and so on.
    wxMenu* view = build_menu({sep, C::ViewAspect, C::ViewToolbar, C::ViewStatusBar, C::ViewOverlay, sep,
                               C::ViewSpriteRam, sep, C::ViewFullscreen});
    view->Insert(0, wxID_ANY, "Scale", build_scale_menu(), text("Window scale (1×–4×)"));
    bar->Append(view, "&View");
    bar->Append(build_menu({C::DebugOpen, sep, C::DebugPause, C::DebugStep, C::DebugStepOver, sep, C::DebugSymbols}),
                "&Debug");
    bar->Append(build_menu({C::HelpSetup, sep, C::HelpDocs, C::About}), "&Help");
    return bar;
}

// Without a menu bar the commands' accelerators are the frame's own.
void set_command_accelerators(wxFrame& frame) {
    std::vector<wxAcceleratorEntry> entries;
    for (const frontend::commands::Command& command : frontend::commands::all_commands()) {
        const std::optional<std::string> keys = command.accelerator();
        wxAcceleratorEntry entry;
        // A command without keys, or whose keys the toolkit cannot parse, gets no entry and stays
        // reachable by other means only.
        if (!keys || !entry.FromString(text(*keys))) continue;
        // FromString() fills in the modifiers and the key code; Set() repeats them and adds the
        // command's toolkit id, so that the key press arrives as the same menu event that
        // on_command() handles.
        entry.Set(entry.GetFlags(), entry.GetKeyCode(), commands::toolkit_id(command.id()));
        entries.push_back(entry);
    }
    // The table copies the entries, so the vector may end with this function.
    frame.SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

// Makes the toolbar with its five entries; one that lacks a command, an icon or a drawable bundle
// is logged and left out, and the rest still appear. It is built even when it is to stay hidden,
// so that showing it later needs no building.
void build_toolbar(wxFrame& frame, bool dark) {
    wxToolBar* toolbar = frame.CreateToolBar(wxTB_HORIZONTAL, wxID_ANY);
    if (toolbar == nullptr) fatal("toolbar: the toolkit made no toolbar");
    const std::array<std::optional<CommandId>, 5> entries = {CommandId::FileOpen, CommandId::FileReset, sep,
                                                             CommandId::DebugPause, CommandId::DebugOpen};
    static const common::log::Logger toolbar_log = common::log::get("desktop::toolbar");
    for (const std::optional<CommandId>& entry : entries) {
        if (!entry) {
            toolbar->AddSeparator();
            continue;
        }
        const std::optional<frontend::commands::Command> command = frontend::commands::find_command(*entry);
        if (!command) {
            toolbar_log->warn("toolbar: no command registered for {}", frontend::commands::command_name(*entry));
            continue;
        }
        // The marker for "no icon" is not an IconId, so it is ruled out before the cast below,
        // whose result also serves as an index.
        if (commands::toolbar_icon(*command) == toolbar::no_icon) {
            toolbar_log->warn("toolbar: {} has no toolbar icon", frontend::commands::command_name(*entry));
            continue;
        }
        const auto icon = static_cast<toolbar::IconId>(commands::toolbar_icon(*command));
        const std::optional<wxBitmapBundle> bundle = toolbar::svg_icon_bundle(icon, 24, dark);
        if (!bundle) {
            // Names for the warning only, found by the icon's numeric value. They must stand in
            // the order of IconId, and a new icon needs its name here too: a list shorter than
            // icon_count would leave null pointers at its end.
            static constexpr std::array<const char*, toolbar::icon_count> icon_names = {
                "Open", "Reset", "Power", "Screenshot", "Pause", "Play", "Stop", "Rewind", "Step",
                "StepOver", "StepBack", "Breakpoint", "BreakpointClear", "Symbols", "Debugger", "Scanlines", "Cpu"};
            toolbar_log->warn("toolbar: icon {} failed to build a bitmap bundle",
                              icon_names[static_cast<std::size_t>(icon)]);
            continue;
        }
        // Pause / Resume stays pressed while paused.
        const wxItemKind kind = *entry == CommandId::DebugPause ? wxITEM_CHECK : wxITEM_NORMAL;
        // The tool has the same toolkit id as the command's menu item, so a click on it comes
        // through the frame's menu handler as well.
        toolbar->AddTool(commands::toolkit_id(*entry), text(command->toolbar_label()), *bundle,
                         text(command->tooltip()), kind);
    }
    // Comes after the last tool: the toolkit lays the tools out here.
    toolbar->Realize();
}

// The window is a child of the frame, which destroys it. The context is a bare pointer with no
// owner yet; build_main_window() hands it to the GL surface.
struct Canvas {
    wxWindow* window = nullptr;
    wxGLContext* gl_context = nullptr;  // none on the DC path
};

// Tries the OpenGL canvas and falls back to a plain panel at each obstacle, so the result holds a
// window in every case. Whether `gl_context` is null tells the caller which of the two paths to
// bind.
Canvas build_canvas(wxFrame& frame) {
    static const common::log::Logger canvas_log = common::log::get("desktop::canvas");
    Canvas canvas;
    if (std::getenv("QUORLAN_NO_GL") != nullptr) {
        canvas_log->info("display: OpenGL disabled by QUORLAN_NO_GL — using the DC path");
    } else if (display_route() == DisplayRoute::NativeWayland) {
        canvas_log->info("display: OpenGL needs an X11 display — using the DC path");
    } else {
        // Names followed by their values, closed by the zero: RGBA and double buffering stand
        // alone, then come a 16-bit depth buffer and a core profile of version 3.3.
        const int attributes[] = {WX_GL_RGBA,          WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE,    16, WX_GL_CORE_PROFILE,
                                  WX_GL_MAJOR_VERSION, 3,                  WX_GL_MINOR_VERSION, 3,  0};
        // The order counts: the first true operand ends the test, so the visual test is not
        // reached on a server without GLX.
        if (!x_server_offers_glx() || !wxGLCanvas::IsDisplaySupported(attributes)) {
            canvas_log->info("display: no GL visual for a 3.3 core profile — using the DC path");
        } else {
            auto* gl_canvas = new wxGLCanvas(&frame, wxID_ANY, attributes, wxDefaultPosition, wxDefaultSize, 0);
            auto* context = new wxGLContext(gl_canvas);
            if (!context->IsOK()) {
                // The context goes before the canvas it was made for. The canvas is a window and
                // is destroyed through the toolkit, not deleted. `canvas.window` is still null
                // here, which leads to the panel below.
                delete context;
                gl_canvas->Destroy();
                canvas_log->warn("display: a GL canvas was created but no context — using the DC path");
            } else {
                canvas_log->info("display: presenting through wxGLCanvas");
                canvas = {gl_canvas, context};
            }
        }
    }
    if (canvas.window == nullptr) {
        canvas.window = new wxPanel(&frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    }
    // Without this style the toolkit may keep keys such as Tab and Enter for moving between
    // controls, and the key handlers would not see them.
    canvas.window->SetWindowStyleFlag(canvas.window->GetWindowStyleFlag() | wxWANTS_CHARS);
    return canvas;
}

// Set once the frame's first map has reached the toolkit, which the window
// manager sends after it has placed the frame.
std::shared_ptr<bool> watch_first_map(wxFrame& frame) {
    // The flag has two holders, the returned pointer and the signal's own share, so it outlives
    // whichever of the frame and MainWindows goes first. It is not set back when the frame is
    // hidden: it tells that a first map has happened, not that the frame is mapped now.
    auto placed = std::make_shared<bool>(false);
    // The plus sign turns the lambda into a plain function pointer, the only form a C signal can
    // call; the flag therefore travels through the data pointer.
    const auto on_map = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        **static_cast<std::shared_ptr<bool>*>(data) = true;
        // FALSE lets the other handlers of the event run, the toolkit's own among them.
        return FALSE;
    };
    // GLib calls this when the handler is disconnected, at the latest as the frame's widget is
    // destroyed, and so frees the share allocated below.
    const auto release = +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); };
    g_signal_connect_data(static_cast<GtkWidget*>(frame.GetHandle()), "map-event", G_CALLBACK(on_map),
                          new std::shared_ptr<bool>(placed), release, GConnectFlags{});
    return placed;
}

// The fields of `layout`, the speed field widened to its longest text (a
// Next at its fastest, paused) in the bar's font where that needs more than
// the layout gives, fitted to the bar's width without cutting the machine's
// name while anything else can give way.
void set_status_layout(wxStatusBar& bar, const StatusLayout& layout) {
    // Room for the field's frame and margins as the toolkit draws them.
    constexpr int frame = 16;
    const auto width_of = [&bar](std::string_view value) { return bar.GetTextExtent(text(value)).x + frame; };
    // Worked on as a copy: `layout` keeps the widths it came with, which fitted_widths() receives
    // beside the changed ones.
    std::vector<int> widths = layout.widths;
    if (layout.speed_field < widths.size()) {
        // Measured with 999 percent, 28.0 and paused. The larger width wins: a field of 120 pixels
        // whose text needs 150 becomes 150, one of 180 stays. A speed field outside the list is
        // left out by the test above.
        widths[layout.speed_field] = std::max(widths[layout.speed_field], width_of(speed_text(999, 28.0f, true)));
    }
    TextNeeds needs;
    // Every machine's name is measured, not just the running one's, so the need is that of the
    // longest name and stays the same when the machine changes. The input modes below are treated
    // likewise.
    for (const MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K, MachineKind::Spectrum128K,
                                   MachineKind::SpectrumPlus2A, MachineKind::SpectrumPlus3, MachineKind::SpectrumNext}) {
        needs.machine = std::max(needs.machine, width_of(machines::display_name(kind)));
    }
    using frontend::session::CursorMode;
    for (const CursorMode mode : {CursorMode::SinclairJoystick, CursorMode::SpectrumCursor, CursorMode::Kempston,
                                  CursorMode::NextNavigation}) {
        needs.input = std::max(needs.input, width_of(cursor_mode_text(mode)));
    }
    // Worked out from the bar's width at this moment, so the result fits that width alone and the
    // layout has to be set again when the bar changes size.
    widths = fitted_widths(layout, std::move(widths), bar.GetClientSize().GetWidth(), needs);
    // The number of fields is set first because the widths are given for just that many.
    bar.SetFieldsCount(static_cast<int>(widths.size()));
    if (!widths.empty()) bar.SetStatusWidths(static_cast<int>(widths.size()), widths.data());
}

// A file dialog in the folder last chosen from; none when it was cancelled.
// Save dialogs ask before a file is overwritten.
std::optional<std::filesystem::path> choose_path(wxWindow* parent, SharedState& shared,
                                                 const frontend::session::FileDialogRequest& request) {
    // A default file name is what marks a request as a save; there is no separate flag for it.
    // Opening shows no overwrite question.
    const long style = request.default_file_name ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN;
    const std::optional<std::filesystem::path> folder = frontend::session::file_dialog_folder(shared);
    wxFileDialog dialog(parent, text(request.title), folder ? text(folder->string()) : wxString(),
                        request.default_file_name ? text(*request.default_file_name) : wxString(),
                        text(request.wildcard), style);
    if (dialogs::show_modal(dialog) != wxID_OK || dialog.GetPath().empty()) return std::nullopt;
    // The path is taken in the encoding of file names and not as UTF-8, so that it names the same
    // file where the two differ.
    return std::filesystem::path(std::string(dialog.GetPath().fn_str()));
}

// Save, Discard or Cancel for the changed disk in drive A; Save asks where,
// as Save Disk A As does, and is a Cancel when that dialog is cancelled.
frontend::session::DiskChangesAnswer ask_disk_changes(wxWindow* parent, SharedState& shared,
                                                      const frontend::session::DiskChangesQuestion& question) {
    using Choice = frontend::session::DiskChangesAnswer::Choice;
    // Only the Discard and Save buttons lead on. Any other result, such as the box being closed,
    // counts as Cancel, so the disk's changes are not dropped by accident.
    const int answer = dialogs::show_message_dialog(disk_changes_content(question), parent);
    if (answer == wxID_NO) return {Choice::Discard, std::nullopt};
    if (answer != wxID_SAVE) return {Choice::Cancel, std::nullopt};
    std::optional<frontend::session::UiAction> action;
    {
        // The lock covers just the making of the action and is gone before choose_path() opens its
        // dialog.
        std::lock_guard lock(shared.mutex);
        action = frontend::commands::find_command(CommandId::DiskSaveA)->action(shared);
    }
    // Null when the command gave no action or one that is not a file dialog; both end as a Cancel.
    const auto* dialog = action ? std::get_if<frontend::session::ui_action::FileDialog>(&*action) : nullptr;
    if (dialog == nullptr) return {Choice::Cancel, std::nullopt};
    std::optional<std::filesystem::path> path = choose_path(parent, shared, dialog->request);
    if (!path) return {Choice::Cancel, std::nullopt};
    // Reached with a chosen path only, so a cancelled dialog leaves the remembered folder as it
    // was.
    frontend::session::remember_file_dialog_folder(shared, *path);
    return {Choice::Save, std::move(path)};
}

// The largest client area whose frame (title bar, menus and bars included)
// fits the work area of the window's screen; none when the screen cannot be
// asked.
std::optional<ClientSize> client_room(const wxTopLevelWindow& window) {
    // A window that lies on no known screen is treated as being on the first one.
    const int index = wxDisplay::GetFromWindow(&window);
    const wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
    if (!display.IsOk()) return std::nullopt;
    const wxRect area = display.GetClientArea();
    const wxSize outer = window.GetSize();
    const wxSize client = window.GetClientSize();
    // What the frame adds around the client area is taken from the work area. With a work area of
    // 1920 by 1040, a frame of 740 by 680 and a client area of 704 by 592, the room is 1920 - 36 =
    // 1884 by 1040 - 88 = 952.
    return ClientSize{area.width - (outer.x - client.x), area.height - (outer.y - client.y)};
}

// The window's client area cut to its screen's work area where larger.
void fit_to_screen(wxTopLevelWindow& window) {
    const wxSize client = window.GetClientSize();
    // The room may be none, when the screen cannot be asked; fitted_client_size() is given that
    // case as well. An unchanged size causes no call to the toolkit.
    const ClientSize fitted = fitted_client_size({client.x, client.y}, client_room(window));
    if (fitted != ClientSize{client.x, client.y}) window.SetClientSize(fitted.width, fitted.height);
}

// The main window as the UI tick sees it. Windows are held weakly: a call on
// one that is gone does nothing.
class MainWindows final : public WindowLayer {
public:
    // Takes only what the window cannot do without. build_main_window() fills the public members
    // below afterwards, and the methods test those that may still be empty.
    MainWindows(std::shared_ptr<SharedState> shared, wxFrame* frame, wxWindow* canvas, std::shared_ptr<bool> placed)
        : shared_(std::move(shared)), frame_(frame), canvas_(canvas), placed_(std::move(placed)) {}

    // The pictures are children of the status bar and are destroyed with it; the weak references
    // turn null then. They are null from the start where an icon could not be made.
    wxWeakRef<wxStaticBitmap> cpu_picture;
    std::array<wxWeakRef<wxStaticBitmap>, 2> sd_pictures;
    // Kept for as long as the window lives because set_sd_picture() swaps between them. When the
    // set could not be made it is empty, and the two SD pictures do not exist either.
    std::optional<std::array<wxBitmap, sd_icon_count>> sd_bitmaps;
    std::shared_ptr<handlers::mouse::CapturePort> capture;
    debugger::DebuggerWindow debugger_window;
    debugger::SpriteWindow sprite_window;
    std::shared_ptr<presentation::GlPaintState> gl_paint;  // none on the DC path
    std::shared_ptr<presentation::DcPaintState> dc_paint;  // none on the GL path
    std::shared_ptr<SizeHold> size_hold;                   // under Wayland only

    // A closed frame waits for the next idle time to be destroyed.
    bool frame_exists() const override {
        return frame_ && !wxTheApp->IsScheduledForDestruction(frame_.get());
    }
    bool frame_placed() const override { return *placed_; }
    bool is_full_screen() const override { return frame_ && frame_->IsFullScreen(); }
    bool is_maximised() const override { return frame_ && frame_->IsMaximized(); }
    // A frame that is gone gives 0 by 0.
    ClientSize client_size() const override {
        const wxSize client = frame_ ? frame_->GetClientSize() : wxSize();
        return {client.x, client.y};
    }
    // An unchanged size is left alone: under X11 setting it again can move
    // the frame.
    void set_client_size(int width, int height) override {
        if (!frame_) return;
        const wxSize now = frame_->GetClientSize();
        if (now == wxSize(width, height)) return;
        // Told before the size is set: the setting can raise a size event, whose handler asks the
        // hold what to do.
        if (size_hold) size_hold->hold({now.x, now.y}, {width, height});
        frame_->SetClientSize(width, height);
        // Only a frame that grew can newly pass an edge, and growth in one direction is enough:
        // from 704 by 592 to 640 by 600 counts. Before the first map the window manager has not
        // placed the frame, so there is no place to correct.
        if ((width > now.x || height > now.y) && *placed_) keep_on_work_area();
    }
    std::optional<ClientSize> client_room() const override {
        if (!frame_) return std::nullopt;
        // The namespace is spelled out because the bare name would find this method and not the
        // free function.
        return main_window::client_room(*frame_);
    }
    void show_full_screen(bool on) override {
        if (frame_) frame_->ShowFullScreen(on, kFullScreenStyle);
    }
    void close_frame() override {
        // False lets the close be vetoed, so on_close() can still ask about a changed disk and
        // keep the window.
        if (frame_) frame_->Close(false);
    }
    void set_title(const std::string& title) override {
        if (frame_) frame_->SetTitle(text(title));
    }
    void show_paused(bool paused) override {
        wxToolBar* toolbar = frame_ ? frame_->GetToolBar() : nullptr;
        const int id = commands::toolkit_id(CommandId::DebugPause);
        // The tool may be missing although the toolbar exists: build_toolbar() leaves out an entry
        // whose command or icon it cannot get.
        if (toolbar && toolbar->FindById(id)) toolbar->ToggleTool(id, paused);
    }
    void repaint() override {
        // The GL path paints at once on each call. The DC path only marks the canvas for
        // repainting, and only when something has changed; the drawing then follows in the paint
        // event. The false argument leaves the background unerased, as the picture covers it.
        if (gl_paint) {
            presentation::paint_gl(*gl_paint);
        } else if (canvas_ && dc_paint && presentation::dc_needs_paint(*dc_paint, canvas_->GetClientSize())) {
            canvas_->Refresh(false);
        }
    }
    void show_status_bar(bool shown) override {
        if (wxStatusBar* bar = status_bar()) bar->Show(shown);
        // Showing or hiding the bar changes the frame's client area, so the canvas is given the
        // new size straight away.
        fit_canvas();
    }
    bool has_toolbar() const override { return frame_ && frame_->GetToolBar() != nullptr; }
    void show_toolbar(bool shown) override {
        if (frame_ && frame_->GetToolBar() && canvas_) set_toolbar_shown(*frame_, *frame_->GetToolBar(), *canvas_, shown);
    }
    bool has_menu_bar() const override { return frame_ && frame_->GetMenuBar() != nullptr; }
    void refresh_menus(const SharedState& state, bool full_screen) override {
        if (frame_ && frame_->GetMenuBar()) refresh_menu_states(*frame_->GetMenuBar(), state, full_screen);
    }
    // -1 stands for a frame without a status bar, a value no real width can have.
    int status_bar_width() const override {
        wxStatusBar* bar = status_bar();
        return bar ? bar->GetSize().GetWidth() : -1;
    }
    void set_status_fields(const StatusLayout& layout) override {
        if (wxStatusBar* bar = status_bar()) set_status_layout(*bar, layout);
    }
    void set_status_text(std::size_t field, const std::string& value) override {
        wxStatusBar* bar = status_bar();
        // A field beyond the bar's present count is passed over, since the number of fields
        // changes with the layout.
        if (bar && static_cast<int>(field) < bar->GetFieldsCount()) bar->SetStatusText(text(value), static_cast<int>(field));
    }
    // None when the bar is missing, has no such field or cannot give its rectangle; the place is
    // relative to the status bar, which is also the pictures' parent.
    std::optional<FieldRect> field_rect(std::size_t field) const override {
        wxStatusBar* bar = status_bar();
        wxRect rect;
        if (!bar || static_cast<int>(field) >= bar->GetFieldsCount() || !bar->GetFieldRect(static_cast<int>(field), rect)) {
            return std::nullopt;
        }
        return FieldRect{rect.x, rect.y, rect.width, rect.height};
    }
    bool has_picture(StatusPicture picture) const override { return picture_control(picture) != nullptr; }
    void place_picture(StatusPicture picture, FieldRect rect) override {
        if (wxStaticBitmap* control = picture_control(picture)) {
            control->SetSize(rect.x, rect.y, rect.width, rect.height, wxSIZE_AUTO);
        }
    }
    void show_sd_pictures(bool shown) override {
        for (auto& control : sd_pictures) {
            if (control) control->Show(shown);
        }
    }
    // The slot is used as an index without a test, so it must be 0 or 1. The bitmaps are found by
    // the icon's numeric value and therefore have to be in the order of SdIcon.
    void set_sd_picture(std::uint8_t slot, SdIcon icon, const std::string& tooltip) override {
        wxStaticBitmap* control = sd_pictures[slot].get();
        if (!control || !sd_bitmaps) return;
        control->SetBitmap((*sd_bitmaps)[static_cast<std::size_t>(icon)]);
        if (wxWindow* parent = control->GetParent()) {
            // The status bar behind the picture is erased and drawn at once, without waiting for
            // the event loop, so that nothing of the former icon stays beneath the new one.
            parent->Refresh(true);
            parent->Update();
        }
        control->SetToolTip(text(tooltip));
    }

    // The debugger opens whole on the screen: cut to the work area, and where
    // a program places its windows (X11) centred on it the first time and
    // moved back onto it after.
    void show_debugger_window(bool shown) override {
        if (wxFrame* window = debugger_window.frame.get(); shown && window) {
            fit_to_screen(*window);
            if (display_route() != DisplayRoute::NativeWayland) {
                if (debugger_placed_) {
                    keep_on_work_area(*window);
                } else {
                    window->CentreOnScreen();
                }
                debugger_placed_ = true;
            }
        }
        // Size and place are settled before the window appears, so it does not jump once visible.
        // Hiding skips both steps.
        debugger::show_debugger_window(debugger_window, shown);
    }
    void refresh_debugger_window(const debugger::DebuggerSnapshot& snapshot) override {
        debugger::refresh_debugger_window(debugger_window, snapshot);
    }
    void show_sprite_window(bool shown) override { debugger::show_sprite_window(sprite_window, shown); }
    void refresh_sprite_window(const std::string& status) override {
        debugger::refresh_sprite_window(sprite_window, status);
    }

    bool dialog_open() const override { return modal_stop_.any_open(); }
    void show_setup_dialog() override { dialogs::show_setup_dialog(frame_.get(), shared_); }
    void show_update_offer(const frontend::update_check::UpdateInfo& info) override {
        dialogs::show_update_offer(info, frame_.get());
    }
    void show_sd_health_dialog(std::uint8_t slot) override {
        dialogs::show_sd_health_dialog(frame_.get(), *shared_, slot);
    }
    void apply_capture_change(bool on) override {
        if (capture) handlers::mouse::apply_capture_change(*shared_, *capture, on);
    }

    // Carries out one action on the GUI thread. It takes the shared state's mutex where it needs
    // it and may keep a dialog open for long, so it is called without the mutex held. A kind with
    // no branch here is only logged.
    void dispatch_ui_action(const frontend::session::UiAction& action) override {
        namespace ui = frontend::session::ui_action;
        if (const auto* dialog = std::get_if<ui::FileDialog>(&action)) {
            if (std::optional<frontend::session::UiAction> follow_up = choose_file(dialog->request)) {
                // A chosen file can lead to a further action, which goes through this same method;
                // a cancelled dialog yields none and ends the matter.
                dispatch_ui_action(*follow_up);
            }
        } else if (const auto* message = std::get_if<ui::Message>(&action)) {
            show_message({message->title, message->heading, message->message, {{"OK", wxID_OK}}, 480, 240});
        } else if (const auto* settings = std::get_if<ui::Preferences>(&action)) {
            preferences::show_preferences(frame_.get(), shared_, settings->page);
        } else if (std::holds_alternative<ui::About>(action)) {
            about::show_about_dialog(frame_.get());
        } else if (std::holds_alternative<ui::Setup>(action)) {
            show_setup_dialog();
        } else if (const auto* link = std::get_if<ui::OpenUrl>(&action)) {
            commands::open_url(link->url);
        } else if (const auto* scan = std::get_if<ui::ScanSdCard>(&action)) {
            show_sd_health_dialog(scan->slot);
        } else if (std::holds_alternative<ui::Exit>(action)) {
            close_frame();
        } else if (const auto* card = std::get_if<ui::ConfirmCardChange>(&action)) {
            confirm_card_change(*card);
        } else {
            logger()->debug("ui: action {} has no window yet", action.index());
        }
    }
    int show_message(const dialogs::MessageDialogContent& content) override {
        return dialogs::show_message_dialog(content, frame_.get());
    }

    frontend::session::DiskChangesAnswer ask_disk_changes(
        const frontend::session::DiskChangesQuestion& question) override {
        return main_window::ask_disk_changes(frame_.get(), *shared_, question);
    }

private:
    // Cancel keeps the card and the running machine as they are.
    void confirm_card_change(const frontend::session::ui_action::ConfirmCardChange& change) {
        // Everything but Yes leaves things alone. The lock is taken after the answer, so the
        // shared state is not blocked while the question is on screen.
        if (show_message(card_change_content(change)) != wxID_YES) return;
        std::lock_guard lock(shared_->mutex);
        frontend::commands::apply_card_change(*shared_, change);
    }

    // The chosen path becomes its purpose's request.
    std::optional<frontend::session::UiAction> choose_file(const frontend::session::FileDialogRequest& request) {
        const std::optional<std::filesystem::path> path = choose_path(frame_.get(), *shared_, request);
        if (!path) return std::nullopt;
        // The request's purpose decides what the path means; choose_file() itself knows nothing of
        // disks, tapes or cards.
        return input::apply_file_choice(*shared_, request.purpose, request.slot, *path);
    }

    // A frame grown past the work area's edge is moved back onto it. Under
    // Wayland a program neither learns nor sets where its window is: the
    // frame is mapped again, and the compositor places it as a new window,
    // whole where it fits.
    void keep_on_work_area() {
        if (display_route() == DisplayRoute::NativeWayland) {
            // The flag behind `placed_` stays true through this, so frame_placed() does not go
            // back to false while the frame is mapped again.
            frame_->Hide();
            frame_->Show();
            return;
        }
        keep_on_work_area(*frame_);
    }
    static void keep_on_work_area(wxTopLevelWindow& window) {
        const int index = wxDisplay::GetFromWindow(&window);
        const wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
        if (!display.IsOk()) return;
        const wxRect area = display.GetClientArea();
        const wxRect frame = window.GetRect();
        // Pulled in from the far edge first, then held at the near one. In a work area from 0 to
        // 1920 a frame 740 wide at 1500 goes to 1920 - 740 = 1180. One 2000 wide would give -80
        // and is put at 0: where the frame is too large, its left and top edges stay in view.
        const int x = std::max(area.x, std::min(frame.x, area.x + area.width - frame.width));
        const int y = std::max(area.y, std::min(frame.y, area.y + area.height - frame.height));
        if (x != frame.x || y != frame.y) window.Move(x, y);
    }

    wxStatusBar* status_bar() const { return frame_ ? frame_->GetStatusBar() : nullptr; }
    // Null both for a picture that was not made and for one destroyed with the status bar; callers
    // need not tell the two apart.
    wxStaticBitmap* picture_control(StatusPicture picture) const {
        switch (picture) {
            case StatusPicture::Cpu: return cpu_picture.get();
            case StatusPicture::Sd0: return sd_pictures[0].get();
            case StatusPicture::Sd1: return sd_pictures[1].get();
        }
        return nullptr;
    }
    void fit_canvas() {
        // Does nothing once either window is gone.
        if (frame_ && canvas_) canvas_->SetSize(frame_->GetClientSize());
    }

    // Must stay declared ahead of modal_stop_: members are initialised in the order of
    // declaration, and the initialiser of modal_stop_ copies this pointer.
    std::shared_ptr<SharedState> shared_;
    wxWeakRef<wxFrame> frame_;
    wxWeakRef<wxWindow> canvas_;
    std::shared_ptr<bool> placed_;
    bool debugger_placed_ = false;  // the debugger window was placed on its first showing
    // A stop signal's close request ends the dialogs first.
    dialogs::ModalStop modal_stop_{[shared = shared_] {
        std::lock_guard lock(shared->mutex);
        return shared->overlay_quit_request;
    }};
};

// What the timer's handler owns for the life of the main window.
struct TickRecord {
    // The context points at this object with a bare pointer. Both live in one record, and the
    // context, declared last, is destroyed first, so the pointer does not outlast its target.
    std::unique_ptr<MainWindows> windows;
    TickContext context;
};

// Keeps the UI timer until the close handler stops and deletes it.
thread_local std::unique_ptr<wxTimer> timer_slot;

// The start-up update check, on a detached thread that holds a share of
// the slot until it ends.
void start_update_check(std::shared_ptr<UpdateSlot> slot) {
    try {
        // The thread constructor throws system_error when no thread can be had; start-up then goes
        // on without the check. The slot is shared because the detached thread may still be
        // running when the window is gone.
        std::thread(dialogs::update_check_thread_main, std::move(slot)).detach();
    } catch (const std::system_error& error) {
        logger()->warn("update check: could not start its thread: {}", error.what());
    }
}

// Does nothing when there is no timer, so build_main_window() may call it before making the first
// one and the close handler after any.
void stop_timer() {
    if (timer_slot) timer_slot->Stop();
    timer_slot.reset();
}

void on_close(wxCloseEvent& event, wxFrame& frame, SharedState& shared) {
    // A stop signal has set `quit` before it closes the window: it never
    // waits for a question.
    std::optional<frontend::session::DiskChangesQuestion> changed_disk;
    {
        // The lock is taken three times over the whole handler and not once, because the question
        // in between runs a dialog. This first part only copies what the question needs.
        std::lock_guard lock(shared.mutex);
        // The first drive is drive A; an empty list means a machine without drives, and so nothing
        // to ask.
        if (!shared.quit && !shared.drive_status.empty() && shared.drive_status.front().modified) {
            changed_disk = frontend::session::DiskChangesQuestion{
                frontend::session::disk_file_name(shared.drive_status, shared.disk_name).value_or("disk A")};
        }
    }
    // A close that cannot be vetoed, as when the window is closed by force, goes ahead without the
    // question, since its answer could not be honoured.
    if (changed_disk && event.CanVeto()) {
        using Choice = frontend::session::DiskChangesAnswer::Choice;
        frontend::session::DiskChangesAnswer answer = ask_disk_changes(&frame, shared, *changed_disk);
        // Save refuses this close as well: it only leaves the path and the flag in the shared
        // state, and the window stays open meanwhile. Discard is the one answer that goes on to
        // the closing below.
        if (answer.choice != Choice::Discard) {
            if (answer.choice == Choice::Save) {
                std::lock_guard lock(shared.mutex);
                shared.disk_save_path = std::move(answer.path);
                shared.close_after_disk_save = true;
            }
            event.Veto();
            return;
        }
    }
    {
        std::lock_guard lock(shared.mutex);
        const bool full_screen = frame.IsFullScreen();
        shared.fullscreen_at_close = full_screen;
        // Only an ordinary window's place is kept. The size of a full-screen or maximised frame
        // would otherwise come back as that of an ordinary window at the next start. The position
        // is the frame's, the size the client area's, just as build_main_window() applies them.
        if (!full_screen && !frame.IsMaximized()) {
            const wxPoint position = frame.GetPosition();
            const wxSize size = frame.GetClientSize();
            shared.final_window = frontend::config::Window{position.x, position.y, size.x, size.y};
        } else {
            shared.final_window.reset();
        }
        // Set in the same locked section as the window's place: whoever sees `quit` under the
        // mutex also finds `final_window` settled.
        shared.quit = true;
    }
    // Stopped before the frame is destroyed, since the frame is the timer's owner and receives its
    // events.
    stop_timer();
    event.Skip();  // the frame is destroyed
}

// Menu items and tools: a command either yields an action for the tick or
// changes the shared state itself.
void on_command(wxCommandEvent& event, SharedState& shared, const input::DebuggerKeyLatch& f1_latch) {
    // An id that belongs to no command is passed on to the toolkit's other handlers.
    const std::optional<CommandId> id = commands::command_for_toolkit_id(event.GetId());
    if (!id) {
        event.Skip();
        return;
    }
    // The key handler has toggled the debugger for this F1 press already.
    if (*id == CommandId::DebugOpen && f1_latch.held()) return;
    const std::optional<frontend::commands::Command> command = frontend::commands::find_command(*id);
    if (!command) return;
    std::lock_guard lock(shared.mutex);
    // Asked here although menu items are greyed: tools and the frame's own accelerators are not
    // disabled by refresh_menu_states() and can send a command that does not apply at present.
    if (!command->enabled(shared)) return;
    if (std::optional<frontend::session::UiAction> action = command->action(shared)) {
        // What needs a window is left for the tick, so no dialog opens under this lock. The place
        // holds one action: a later command replaces one still waiting.
        shared.pending_action = std::move(action);
    } else {
        // Runs under the lock taken above, so the command must not take the mutex again.
        command->run(shared);
    }
}

class FileDrop final : public wxFileDropTarget {
public:
    explicit FileDrop(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}
    // All names of one drop go over in a single call, in the toolkit's order and in the encoding
    // of file names. The drop is reported as accepted whatever becomes of the files.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
        std::vector<std::filesystem::path> paths;
        for (const wxString& name : names) paths.emplace_back(std::string(name.fn_str()));
        input::open_dropped_files(*shared_, paths);
        return true;
    }

private:
    std::shared_ptr<SharedState> shared_;
};

// Keys, buttons, the wheel, motion and dropped files on the canvas; focus
// loss on the frame.
void bind_input(wxFrame& frame, wxWindow& canvas, const std::shared_ptr<SharedState>& shared,
                const std::shared_ptr<input::DebuggerKeyLatch>& f1_latch,
                const std::shared_ptr<handlers::mouse::CapturePort>& capture) {
    // The toolkit's code of a printable key can follow the modifiers (on
    // Wayland a key pressed with Shift comes up as its unshifted character):
    // a key is known by its hardware code, the raw flags on GTK.
    const auto host_key = [](const wxKeyEvent& event) {
        const auto code = static_cast<std::uint32_t>(event.GetKeyCode());
        const std::uint32_t hardware = event.GetRawKeyFlags();
        // A hardware code of 0 means the toolkit gave none; the key code then stands in, so that
        // press and release can still be matched.
        return input::HostKey{code, hardware != 0 ? hardware : code};
    };
    canvas.Bind(wxEVT_KEY_DOWN, [shared, f1_latch, host_key](wxKeyEvent& event) {
        std::lock_guard lock(shared->mutex);
        // An event that is not skipped counts as handled, and the toolkit then sends no character
        // event for the key. This is how a key meant for the Spectrum is kept from also arriving
        // as text.
        if (input::key_down(*shared, host_key(event), event.ShiftDown(), event.ControlDown(), *f1_latch)) {
            event.Skip();
        }
    });
    canvas.Bind(wxEVT_KEY_UP, [shared, f1_latch, host_key](wxKeyEvent& event) {
        std::lock_guard lock(shared->mutex);
        input::key_up(*shared, host_key(event), *f1_latch);
    });
    canvas.Bind(wxEVT_CHAR, [shared](wxKeyEvent& event) {
        // A Control key was passed on for the menus' accelerators: so is its character.
        if (event.ControlDown()) {
            event.Skip();
            return;
        }
        std::lock_guard lock(shared->mutex);
        // Zero for a key that stands for no character; it is passed on like any other value.
        input::character(*shared, static_cast<std::uint32_t>(event.GetUnicodeKey()));
    });
    // The outer lambda works by reference and is used only within this function. The handlers it
    // binds live as long as the canvas, so they copy the pointer, the number and the direction.
    const auto button = [&](const wxEventTypeTag<wxMouseEvent>& type, std::uint8_t number, bool down) {
        canvas.Bind(type, [shared, number, down](wxMouseEvent& event) {
            {
                std::lock_guard lock(shared->mutex);
                input::mouse_button(*shared, number, down);
            }
            // Passed on so that the toolkit's own handling still runs, which gives the canvas the
            // keyboard focus on a click.
            event.Skip();
        });
    };
    button(wxEVT_LEFT_DOWN, 0, true);
    button(wxEVT_LEFT_UP, 0, false);
    button(wxEVT_RIGHT_DOWN, 1, true);
    button(wxEVT_RIGHT_UP, 1, false);
    button(wxEVT_MIDDLE_DOWN, 2, true);
    button(wxEVT_MIDDLE_UP, 2, false);
    canvas.Bind(wxEVT_MOUSEWHEEL, [shared](wxMouseEvent& event) {
        std::lock_guard lock(shared->mutex);
        // Rotation and delta go on unchanged: the delta is the rotation that makes one notch, so a
        // fine wheel can send less than a whole one.
        input::mouse_wheel(*shared, event.GetWheelRotation(), event.GetWheelDelta());
    });
    canvas.Bind(wxEVT_MOTION, [shared, capture](wxMouseEvent& event) {
        handlers::mouse::on_canvas_motion(*shared, *capture, {event.GetX(), event.GetY()});
        event.Skip();
    });
    // The canvas takes ownership of the drop target and deletes it.
    canvas.SetDropTarget(new FileDrop(shared));
    frame.Bind(wxEVT_ACTIVATE, [shared, f1_latch, capture](wxActivateEvent& event) {
        if (!event.GetActive()) {
            // The release of F1 may go to another window once this one is inactive. A latch left
            // held would make the next press of F1 count as a repeat.
            f1_latch->release();
            bool was_captured = false;
            {
                std::lock_guard lock(shared->mutex);
                // Only the shared state is changed under the lock; it is let go before the capture
                // port deals with the toolkit.
                was_captured = input::focus_lost(*shared);
            }
            // Grab, lock and cursor go too.
            if (was_captured) handlers::mouse::apply_capture_change(*shared, *capture, false);
        }
        event.Skip();
    });
}

}  // namespace

// Adds nothing for an id that has no registered command, so a menu list may name one without harm
// to the rest.
void append_command_item(wxMenu& menu, CommandId id) {
    const std::optional<frontend::commands::Command> command = frontend::commands::find_command(id);
    if (!command) return;
    // Indexed by the command's kind, so the entries must keep the order of MenuItemKind: normal,
    // check, radio.
    static constexpr std::array<wxItemKind, 3> kinds = {wxITEM_NORMAL, wxITEM_CHECK, wxITEM_RADIO};
    menu.Append(commands::toolkit_id(id), text(command->menu_text()), text(command->help()),
                kinds[static_cast<std::size_t>(command->kind())]);
}

// Brings check marks and greying in line with the state, which it reads directly, so the caller
// holds the mutex. The check states come first, then each command's enabling, then full screen.
void refresh_menu_states(wxMenuBar& menu_bar, const SharedState& state, bool full_screen) {
    const auto check = [&menu_bar](int id, bool on) {
        wxMenuItem* item = menu_bar.FindItem(id);
        // Items that are missing or cannot be checked are passed over; the toolkit does not allow
        // a check mark on an ordinary item.
        if (item != nullptr && item->IsCheckable()) item->Check(on);
    };
    for (const auto& [id, checked] : frontend::commands::menu_check_states(state)) {
        check(commands::toolkit_id(id), checked);
    }
    for (const frontend::commands::Command& command : frontend::commands::all_commands()) {
        const int id = commands::toolkit_id(command.id());
        wxMenuItem* item = menu_bar.FindItem(id);
        // Not every command has a menu item, and an id the bar does not know must not reach
        // Enable().
        if (item == nullptr) continue;
        menu_bar.Enable(id, command.enabled(state));
        // A choice built as a check item (the scales): only one stays checked.
        if (command.kind() == frontend::commands::MenuItemKind::Radio && item->GetKind() == wxITEM_CHECK) {
            item->Check(command.checked(state) == frontend::commands::CheckState::Checked);
        }
    }
    // Taken from the frame itself and not from the shared state, and set last, so it has the final
    // word on this item.
    check(commands::toolkit_id(CommandId::ViewFullscreen), full_screen);
}

// The order matters: showing the toolbar does not by itself lay the frame out again, the size
// event and the layout do, and only then does the client size read for the canvas allow for the
// toolbar.
void set_toolbar_shown(wxFrame& frame, wxToolBar& toolbar, wxWindow& canvas, bool shown) {
    toolbar.Show(shown);
    frame.SendSizeEvent();
    frame.Layout();
    canvas.SetSize(frame.GetClientSize());
}

// Puts the window together in an order that later steps rely on: frame, menus, bars, canvas,
// MainWindows, input, timer and, last, the showing. The shared state is read in short locked
// sections, and the toolkit's objects are built between them from the copies.
void build_main_window(std::shared_ptr<SharedState> shared) {
    MachineKind kind{};
    frontend::session::CursorMode cursor_mode{};
    std::optional<frontend::config::Window> initial_window;
    {
        std::lock_guard lock(shared->mutex);
        kind = shared->current_machine;
        cursor_mode = shared->cursor_mode;
        initial_window = shared->initial_window;
    }
    // The toolkit owns the frame and destroys it after an accepted close. The size given here is
    // provisional; the client size set below replaces it.
    auto* frame = new wxFrame(nullptr, wxID_ANY, text(window_title(kind, 100, false)), wxDefaultPosition,
                              wxSize(500, 400), wxDEFAULT_FRAME_STYLE);
    app_icon::set_window_app_icon(frame);
    // Connected well before the frame is shown, so the first map cannot be missed.
    std::shared_ptr<bool> placed = watch_first_map(*frame);

    std::uint8_t scale = 1;
    bool show_statusbar = true;
    bool show_toolbar = true;
    bool start_fullscreen = false;
    bool player_mode = false;
    {
        std::lock_guard lock(shared->mutex);
        scale = shared->scale;
        show_statusbar = shared->show_statusbar;
        show_toolbar = shared->show_toolbar;
        start_fullscreen = shared->fullscreen;
        player_mode = shared->player_mode;
    }
    // The player mode has no menu bar, and with it goes the place the accelerators would come
    // from; later code therefore tests for a menu bar before using it.
    if (player_mode) {
        set_command_accelerators(*frame);
    } else {
        frame->SetMenuBar(build_menu_bar());
    }
    // The client area is what is set and what the close handler stores, never
    // the frame's size: that holds the decorations (under Wayland the title
    // bar and shadows GTK draws itself), which the toolkit learns only once
    // the window is shown, whereupon it keeps the client area and grows the
    // frame around it.
    const FrameSize base = base_client_size(kind);
    // A remembered window's size is taken as it is. Otherwise both sides of the machine's base
    // size are multiplied by the scale: at scale 3 the client area is three times as wide and
    // three times as high.
    const wxSize client_size = initial_window ? wxSize(initial_window->width, initial_window->height)
                                              : wxSize(static_cast<int>(base.width) * scale,
                                                       static_cast<int>(base.height) * scale);
    const auto fit_client_area = [&] { frame->SetClientSize(client_size); };
    fit_client_area();
    // Placed before full screen, which it leaves for this place.
    if (initial_window) frame->Move(initial_window->x, initial_window->y);
    if (start_fullscreen) frame->ShowFullScreen(true, kFullScreenStyle);
    if (wxMenuBar* menu_bar = frame->GetMenuBar()) {
        std::lock_guard lock(shared->mutex);
        refresh_menu_states(*menu_bar, *shared, frame->IsFullScreen());
    }

    const StatusLayout layout = status_bar_layout(kind);
    wxStatusBar* status_bar =
        frame->CreateStatusBar(static_cast<int>(layout.widths.size()), wxSTB_DEFAULT_STYLE, wxID_ANY, "statusbar");
    if (status_bar == nullptr) fatal("status bar: the toolkit made no status bar");
    set_status_layout(*status_bar, layout);
    // These three texts are written directly because no tick has run yet; the bar would otherwise
    // be blank at first.
    status_bar->SetStatusText(text(long_machine_name(kind)), static_cast<int>(layout.machine_field));
    status_bar->SetStatusText(text(cursor_mode_text(cursor_mode)), static_cast<int>(layout.input_field));
    status_bar->SetStatusText("100%", static_cast<int>(layout.speed_field));

    // Read once and used for the toolbar, the status pictures and the debugger, so they agree with
    // each other; a later change of appearance does not reach them here.
    const bool dark = toolbar::system_appearance_is_dark();
    build_toolbar(*frame, dark);

    const Canvas canvas = build_canvas(*frame);
    if (!show_statusbar) {
        status_bar->Hide();
        canvas.window->SetSize(frame->GetClientSize());
    }
    // The toolbar can be used without a null test because build_toolbar() aborts when there is
    // none.
    if (!show_toolbar) set_toolbar_shown(*frame, *frame->GetToolBar(), *canvas.window, false);
    // The bars took their room from the client area: give the picture its size
    // back, cut to the screen when restored from a larger one. The tick fits
    // it again once the frame is placed and its decorations are known.
    fit_client_area();
    fit_to_screen(*frame);
    canvas.window->SetSize(frame->GetClientSize());

    auto windows = std::make_unique<MainWindows>(shared, frame, canvas.window, std::move(placed));
    // Asks the display itself and not display_route(): with OpenGL switched off in a Wayland
    // session the route is Default, yet GTK may still run on Wayland and need the hold.
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        windows->size_hold = std::make_shared<SizeHold>();
        // The handler has its own share of the hold that set_client_size() uses, so both see the
        // same record of the size last asked for.
        frame->Bind(wxEVT_SIZE, [frame, hold = windows->size_hold](wxSizeEvent& event) {
            const wxSize client = frame->GetClientSize();
            if (const std::optional<ClientSize> again = hold->after_resize({client.x, client.y})) {
                // Put off until the present size event is done, so the frame is not resized from
                // within the handler of its own resizing.
                frame->CallAfter([frame, size = *again] { frame->SetClientSize(size.width, size.height); });
            }
            event.Skip();
        });
    }
    if (canvas.gl_context != nullptr) {
        // The cast holds because build_canvas() returns a context only together with a wxGLCanvas.
        auto& gl_canvas = static_cast<wxGLCanvas&>(*canvas.window);
        windows->gl_paint = std::make_shared<presentation::GlPaintState>();
        windows->gl_paint->shared = shared;
        windows->gl_paint->overlay.display.product_name = display_watch::read_product_name();
        // Here the bare context gets its owner: the surface takes it over and deletes it with
        // itself.
        windows->gl_paint->surface =
            presentation::wx_gl_surface(gl_canvas, std::unique_ptr<wxGLContext>(canvas.gl_context));
        presentation::bind_gl_paint(gl_canvas, windows->gl_paint);
    } else {
        auto dc_paint = std::make_shared<presentation::DcPaintState>();
        dc_paint->shared = shared;
        presentation::bind_dc_paint(*canvas.window, dc_paint);
        windows->dc_paint = std::move(dc_paint);
    }
    std::optional<wxCursor> blank_cursor;
    if (wxCursor blank(wxCURSOR_BLANK); blank.IsOk()) {
        blank_cursor = blank;
    } else {
        common::log::get("desktop::cursor")->warn("no blank cursor: the pointer stays visible while the mouse is captured");
    }
    windows->capture = handlers::mouse::toolkit_capture_port(*frame, *canvas.window, blank_cursor, shared);
    // Run ahead of a modal dialog, so that a captured pointer is free to reach the dialog's
    // buttons. The hook keeps its own shares of the state and the capture port.
    dialogs::set_before_modal_hook([shared, capture = windows->capture] {
        handlers::mouse::release_capture(*shared, *capture);
    });
    // The key handlers, the focus handler and the menu handler must share this one latch: F1 can
    // arrive both as a key and as an accelerator, and only a common record tells that it has
    // acted.
    const auto f1_latch = std::make_shared<input::DebuggerKeyLatch>();
    bind_input(*frame, *canvas.window, shared, f1_latch, windows->capture);

    windows->sd_bitmaps = sd_icon_set(dark);
    if (windows->sd_bitmaps) {
        for (auto& control : windows->sd_pictures) {
            // The first bitmap only fills the place until set_sd_picture() gives the control its
            // real one. The status bar is the parent and owns the control.
            control = new wxStaticBitmap(status_bar, wxID_ANY, (*windows->sd_bitmaps)[0]);
        }
    } else {
        logger()->warn("SD-card status icons could not be created; the status bar omits them");
    }
    if (const auto cpu = toolbar::svg_icon_bundle(toolbar::IconId::Cpu, 16, dark)) {
        windows->cpu_picture = new wxStaticBitmap(status_bar, wxID_ANY, *cpu);
    }
    // A layout without SD fields has no room for the pictures; they are made all the same, so a
    // later layout can show them.
    if (!layout.sd_fields) windows->show_sd_pictures(false);
    windows->debugger_window = debugger::build_debugger_window(shared, dark);
    windows->sprite_window = debugger::build_sprite_window(shared);
    // Copies for the close handler, taken while `windows` still holds the object: further down it
    // moves into the record.
    debugger::DebuggerWindow debugger_window = windows->debugger_window;
    debugger::SpriteWindow sprite_window = windows->sprite_window;

    // Shared because the timer's handler must be copyable, which a lambda holding the unique_ptr
    // directly would not be.
    auto record = std::make_shared<TickRecord>();
    record->context.shared = shared;
    record->context.update_slot = std::make_shared<UpdateSlot>();
    start_update_check(record->context.update_slot);

    // Ends the timer of an earlier window, if there was one, before its place is filled again.
    stop_timer();
    timer_slot = std::make_unique<wxTimer>(frame);
    TickContext& context = record->context;
    // One reading serves for all three marks, so the intervals start together and the first of
    // each counts from the building of the window.
    const TickClock::time_point now = context.now();
    context.last_sd_update = now;
    context.last_status_update = now;
    context.log_window_start = now;
    context.frame_size = kind == MachineKind::SpectrumNext ? FrameSize{640, 256} : FrameSize{352, 296};
    // The context starts with what has just been applied, so the tick compares later settings with
    // what the window already shows.
    context.statusbar_shown = show_statusbar;
    context.toolbar_shown = show_toolbar;
    context.status.layout_kind = kind;
    context.status.layout = layout;
    // Taken just before the pointer moves into the record; the move hands over ownership and
    // leaves the object where it is, so this address stays right.
    context.windows = windows.get();
    record->windows = std::move(windows);
    // The binding holds the record and thereby keeps MainWindows and the context alive. The id
    // limits it to this timer's events.
    frame->Bind(wxEVT_TIMER, [record](wxTimerEvent&) { ui_tick(record->context); }, timer_slot->GetId());
    // Every 20 ms, at most 50 ticks a second; a tick that is late or long makes them fewer.
    timer_slot->Start(20, wxTIMER_CONTINUOUS);

    frame->Bind(wxEVT_CLOSE_WINDOW, [frame, shared, debugger_window, sprite_window](wxCloseEvent& event) mutable {
        debugger::destroy_debugger_window(debugger_window);
        debugger::destroy_sprite_window(sprite_window);
        on_close(event, *frame, *shared);
    });
    frame->Bind(wxEVT_MENU, [frame, shared, f1_latch](wxCommandEvent& event) {
        on_command(event, *shared, *f1_latch);
        // Refreshed after each command because the toolkit flips a check item by itself when it is
        // clicked, whether or not the state followed. The lock is taken anew, on_command() having
        // let go of its own.
        if (wxMenuBar* menu_bar = frame->GetMenuBar()) {
            std::lock_guard lock(shared->mutex);
            refresh_menu_states(*menu_bar, *shared, frame->IsFullScreen());
        }
    });
    // Last of all, so that sizes, bars and handlers are in place when the first map and size
    // events arrive.
    frame->Show();
}

}  // namespace desktop::main_window
