/*
 * Builds the debugger's frame and panes, turns the user's actions into calls on the SharedState,
 * and paints snapshots into the panes. build_debugger_window creates the controls, lays them out
 * and binds the handlers last; show_debugger_window then makes the frame visible. Data flows one
 * way each: handlers pass tools, console lines and wheel steps to the shared state, while machine
 * contents come back only through refresh_debugger_window. Tools, function keys and the breakpoint
 * menu all end in the frame's one menu handler, told apart by id.
 */
#include "desktop/debugger/debugger_window.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "common/log.hpp"
#include "desktop/app_icon/app_icon.hpp"
#include "desktop/debugger/handlers.hpp"
#include "desktop/debugger/hide_on_close.hpp"
#include "desktop/toolbar/icons.hpp"

namespace desktop::debugger {

using frontend::session::DebuggerCode;
using frontend::session::SharedState;
using toolbar::IconId;

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::debugger");
    return log;
}

wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

std::string_view icon_name(IconId icon) {
    // In the order of IconId, whose value is used as the index without a check; a new icon needs
    // its name at the same place.
    static constexpr std::array<std::string_view, toolbar::icon_count> names = {
        "Open", "Reset", "Power", "Screenshot", "Pause", "Play", "Stop", "Rewind", "Step",
        "StepOver", "StepBack", "Breakpoint", "BreakpointClear", "Symbols", "Debugger", "Scanlines", "Cpu"};
    return names[static_cast<std::size_t>(icon)];
}

struct Tool {
    IconId icon;
    int id;
    const char* label;
    const char* tooltip;
    int key = 0;  // the function key its tooltip names; 0: none
};

constexpr std::nullopt_t separator = std::nullopt;
// Left to right as on the toolbar; an empty entry is a separator. The function keys come from the
// same table, so a key changed here must be changed in its tooltip too.
const std::array<std::optional<Tool>, 10> tools = {{
    Tool{IconId::Pause, PauseContinueTool, "Pause / Continue", "Pause or resume emulation  (F5)", WXK_F5},
    Tool{IconId::Step, StepIntoTool, "Step Into", "Step one instruction  (F8)", WXK_F8},
    Tool{IconId::StepOver, StepOverTool, "Step Over", "Step over call / block  (F10)", WXK_F10},
    Tool{IconId::StepBack, StepBackTool, "Step Back", "Reverse one instruction"},
    separator,
    Tool{IconId::Breakpoint, ToggleBreakpointTool, "Toggle Breakpoint", "Toggle a breakpoint at the caret line"},
    Tool{IconId::BreakpointClear, ClearBreakpointsTool, "Clear Breakpoints", "Remove all breakpoints"},
    separator,
    Tool{IconId::Reset, ResetTool, "Reset", "Hard-reset the machine"},
    Tool{IconId::Symbols, LoadSymbolsTool, "Load Symbols", "Load an SLD or a symbol export"},
}};

// The tools' keys work in every pane of the window.
void set_tool_accelerators(wxFrame& frame) {
    std::vector<wxAcceleratorEntry> entries;
    for (const std::optional<Tool>& tool : tools) {
        // A key sends the same menu event as a click on the tool, with the same id, so it needs no
        // handler of its own.
        if (tool && tool->key != 0) entries.emplace_back(wxACCEL_NORMAL, tool->key, tool->id);
    }
    frame.SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

// The parent window owns the control and deletes it, so the returned pointer must not be deleted
// by the caller.
wxTextCtrl* read_only_text(wxWindow* parent, const wxFont& font, const char* initial) {
    auto* control = new wxTextCtrl(parent, wxID_ANY, text(initial), wxDefaultPosition, wxDefaultSize,
                                   wxTE_MULTILINE | wxTE_READONLY);
    if (font.IsOk()) control->SetFont(font);
    return control;
}

// Wide enough for every register line unwrapped, with room for the border
// and a vertical scroll bar.
int register_pane_width(wxWindow& registers) {
    int widest = 0;
    // A default register set serves as the sample, so the width is known before the first
    // snapshot. The control must already have its font, since GetTextExtent measures with it.
    std::istringstream lines(registers_text({}));
    for (std::string line; std::getline(lines, line);) {
        widest = std::max(widest, registers.GetTextExtent(text(line)).x);
    }
    return widest + 48;
}

wxSplitterWindow* splitter(wxWindow* parent, int minimum_pane) {
    auto* window = new wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3DBORDER);
    // A minimum above zero also keeps the user from dragging a pane shut, which would unsplit the
    // window.
    window->SetMinimumPaneSize(minimum_pane);
    return window;
}

wxStyledTextCtrl* disassembly_view(wxWindow* parent, const wxFont& font) {
    auto* view = new wxStyledTextCtrl(parent, wxID_ANY);
    if (font.IsOk()) {
        view->StyleSetFont(wxSTC_STYLE_DEFAULT, font);
        // Copies the default style to all the others, so it has to follow the call that sets the
        // font.
        view->StyleClearAll();
    }
    view->SetMarginType(1, wxSTC_MARGIN_SYMBOL);
    view->SetMarginWidth(1, 18);
    const wxColour red(220, 40, 40);
    const wxColour amber(240, 200, 40);
    // refresh_debugger_window adds and deletes markers by these same numbers; the circle and the
    // arrow can stand on one line together.
    view->MarkerDefine(breakpoint_marker, wxSTC_MARK_CIRCLE, red, red);
    view->MarkerDefine(pc_marker, wxSTC_MARK_ARROW, amber, amber);
    view->SetReadOnly(true);
    return view;
}

// GTK keeps a text view's top line through a resize and lays its lines out
// again afterwards, so a console showing its end would lose its newest lines
// from view. While the end is in view, every change of the view's height or
// length scrolls back to it; a console the user scrolled up stays where it is.
struct ConsoleScroll {
    // The total height and the visible height at the last layout, kept to tell a layout change
    // from a scroll by the user.
    double upper = 0;
    double page = 0;
    // Starts true, so a new console follows its output until the user scrolls up.
    bool at_end = true;
};

void on_console_scrolled(GtkAdjustment* adjustment, gpointer data) {
    auto& scroll = *static_cast<ConsoleScroll*>(data);
    const double upper = gtk_adjustment_get_upper(adjustment);
    const double page = gtk_adjustment_get_page_size(adjustment);
    // A move while the toolkit lays the text out again is not the user's.
    if (upper != scroll.upper || page != scroll.page) return;
    // With upper 1000 and page 200, a value of 799 gives 1000 and counts as the end; 798 does not.
    scroll.at_end = gtk_adjustment_get_value(adjustment) + page + 1 >= upper;  // within a pixel
}

void on_console_laid_out(GtkAdjustment* adjustment, gpointer data) {
    auto& scroll = *static_cast<ConsoleScroll*>(data);
    // The new sizes are stored even when the view stays put: on_console_scrolled would otherwise
    // take each later move for layout and ignore the user. When upper grows from 1000 to 1016 with
    // a page of 200, a view at its end moves to 816.
    scroll.upper = gtk_adjustment_get_upper(adjustment);
    scroll.page = gtk_adjustment_get_page_size(adjustment);
    if (scroll.at_end) gtk_adjustment_set_value(adjustment, scroll.upper - scroll.page);
}

void keep_console_end(wxTextCtrl& console) {
    // On GTK a multi-line text control sits in a scrolled window, whose vertical adjustment is
    // needed here; with another kind of handle nothing is connected.
    if (!GTK_IS_SCROLLED_WINDOW(console.GetHandle())) return;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(console.GetHandle()));
    auto* scroll = new ConsoleScroll;
    // The adjustment owns the state and deletes it when it goes itself, so the pointer given to
    // both signal handlers lasts as long as their sender.
    g_object_set_data_full(G_OBJECT(adjustment), "quorlan-console-scroll", scroll,
                           [](gpointer data) { delete static_cast<ConsoleScroll*>(data); });
    g_signal_connect(adjustment, "value-changed", G_CALLBACK(on_console_scrolled), scroll);
    g_signal_connect(adjustment, "changed", G_CALLBACK(on_console_laid_out), scroll);
}

void load_symbols(wxFrame& frame, SharedState& shared) {
    const std::optional<std::filesystem::path> folder = frontend::session::file_dialog_folder(shared);
    wxFileDialog dialog(&frame, "Load Symbol File", folder ? wxString::FromUTF8(folder->string()) : wxString(),
                        wxEmptyString, "Symbol files (*.map;*.sym)|*.map;*.sym|All files (*.*)|*.*", wxFD_OPEN);
    // Cancelling leaves both the remembered folder and the pending request as they were.
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path(dialog.GetPath().utf8_str());
    frontend::session::remember_file_dialog_folder(shared, path);
    // Only a request is stored; the file is not opened here, so a bad file does not show up at
    // this point.
    store_debugger_request(shared, {DebuggerCode::LoadSymbols, 0, 0, path});
}

// The lambdas copy the control pointers and the shared_ptr. They must not capture `window` itself,
// which is a local of build_debugger_window and is returned by value.
void bind_handlers(DebuggerWindow& window, const std::shared_ptr<SharedState>& shared) {
    wxFrame* frame = window.frame.get();
    wxStyledTextCtrl* disassembly = window.disassembly.get();
    wxListCtrl* breakpoints = window.breakpoints.get();
    wxTextCtrl* entry = window.entry.get();
    frame->Bind(wxEVT_MENU, [frame, disassembly, breakpoints, shared](wxCommandEvent& event) {
        // Handled before the other tools because it needs the frame as parent for its dialog.
        if (event.GetId() == LoadSymbolsTool) {
            load_symbols(*frame, *shared);
            return;
        }
        // The context is read at the moment of the event: the caret line, held at 0 or above
        // before the unsigned cast, and the first selected breakpoint row, or -1 when none is
        // selected.
        const ToolContext context{static_cast<std::size_t>(std::max(disassembly->GetCurrentLine(), 0)),
                                  breakpoints->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)};
        // An id that run_debugger_tool does not take is skipped, so other handlers can still see
        // the event.
        if (!run_debugger_tool(*shared, event.GetId(), context)) event.Skip();
    });
    hide_on_close(frame, [shared] { debugger_closed(*shared); });
    entry->Bind(wxEVT_TEXT_ENTER, [entry, shared](wxCommandEvent&) {
        // The line is copied out first, since Clear empties the field.
        const std::string line(entry->GetValue().utf8_str());
        entry->Clear();
        enter_console_line(*shared, line);
    });
    // The event is not skipped, so the control does not scroll its own text; the wheel moves the
    // listing through the shared state instead. The memory pane works the same way.
    disassembly->Bind(wxEVT_MOUSEWHEEL, [shared](wxMouseEvent& event) {
        scroll_disassembly(*shared, wheel_steps(event.GetWheelRotation(), event.GetWheelDelta()));
    });
    disassembly->Bind(wxEVT_STC_DOUBLECLICK, [disassembly, shared](wxStyledTextEvent&) {
        toggle_breakpoint_at_line(*shared, static_cast<std::size_t>(std::max(disassembly->GetCurrentLine(), 0)));
    });
    window.memory->Bind(wxEVT_MOUSEWHEEL, [shared](wxMouseEvent& event) {
        scroll_memory(*shared, wheel_steps(event.GetWheelRotation(), event.GetWheelDelta()));
    });
    breakpoints->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [breakpoints](wxListEvent& event) {
        // The menu's commands find their breakpoint through the list's selection, not through this
        // event, so the clicked row has to be selected first.
        breakpoints->SetItemState(event.GetIndex(), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxMenu menu;
        menu.Append(RemoveBreakpointItem, "Remove breakpoint");
        menu.Append(RemoveAllBreakpointsItem, "Remove all breakpoints");
        // PopupMenu returns only once the menu is closed, so the menu can live on the stack. Its
        // command events travel up from the list to the frame's menu handler.
        breakpoints->PopupMenu(&menu);
    });
}

}  // namespace

// A tool whose icon fails is left off the toolbar with a warning. Its function key still works,
// because the accelerators are set from the table separately.
void add_debugger_tool(wxToolBar& toolbar, IconId icon, int id, const char* label, const char* tooltip, bool dark) {
    const std::optional<wxBitmapBundle> bundle = toolbar::svg_icon_bundle(icon, 20, dark);
    if (!bundle) {
        logger()->warn("debugger toolbar: icon {} failed to build a bitmap bundle", icon_name(icon));
        return;
    }
    toolbar.AddTool(id, text(label), *bundle, text(tooltip));
}

DebuggerWindow build_debugger_window(std::shared_ptr<SharedState> shared, bool dark) {
    DebuggerWindow window;
    // The frame has no parent, so no other window takes it down; destroy_debugger_window does
    // that. It stays hidden until show_debugger_window.
    auto* frame = new wxFrame(nullptr, wxID_ANY, text("Quorlan — Debugger"), wxDefaultPosition, wxSize(900, 600),
                              wxDEFAULT_FRAME_STYLE);
    window.frame = frame;
    app_icon::set_window_app_icon(frame);
    frame->CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, "dbg_status");
    frame->SetStatusText(text("F5 pause · type a command or 'help'"), 0);

    wxToolBar* toolbar = frame->CreateToolBar(wxTB_HORIZONTAL, wxID_ANY);
    window.toolbar = toolbar;
    if (toolbar != nullptr) {
        for (const std::optional<Tool>& tool : tools) {
            if (tool) {
                add_debugger_tool(*toolbar, tool->icon, tool->id, tool->label, tool->tooltip, dark);
            } else {
                toolbar->AddSeparator();
            }
        }
        // Has to come after the last tool: wxWidgets lays the toolbar out here.
        toolbar->Realize();
    }

    const wxFont font(11, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
    // Four nested splitters: outer puts upper above lower, upper puts left beside the disassembly,
    // left puts registers above breakpoints, and lower puts memory above the console. Each pane
    // must be created as a child of the splitter that shows it.
    wxSplitterWindow* outer = splitter(frame, 80);
    wxSplitterWindow* upper = splitter(outer, 140);
    wxSplitterWindow* left = splitter(upper, 60);
    wxSplitterWindow* lower = splitter(outer, 60);

    window.registers = read_only_text(left, font, "(pause emulation to see registers)");
    auto* breakpoints = new wxListCtrl(left, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    breakpoints->InsertColumn(0, " ", wxLIST_FORMAT_LEFT, 36);
    breakpoints->InsertColumn(1, "Breakpoint", wxLIST_FORMAT_LEFT, 190);
    window.breakpoints = breakpoints;
    window.disassembly = disassembly_view(upper, font);
    window.memory = read_only_text(lower, font, "(pause emulation to see memory)");
    window.console = read_only_text(lower, font, "Quorlan debugger — type 'help' for commands.\n");
    keep_console_end(*window.console);
    // Without wxTE_PROCESS_ENTER the field sends no wxEVT_TEXT_ENTER, and typed commands would
    // never be run.
    auto* entry = new wxTextCtrl(frame, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    if (font.IsOk()) entry->SetFont(font);
    window.entry = entry;

    outer->SplitHorizontally(upper, lower, 300);
    upper->SplitVertically(left, window.disassembly.get(), register_pane_width(*window.registers));
    left->SplitHorizontally(window.registers.get(), breakpoints, 200);
    lower->SplitHorizontally(window.memory.get(), window.console.get(), 200);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 gives the panes all spare height; the entry line, with 0, keeps its own.
    sizer->Add(outer, 1, wxEXPAND, 0);
    sizer->Add(entry, 0, wxEXPAND | wxALL, 4);
    frame->SetSizer(sizer);
    // Its own client size keeps the toolkit from showing it first at a
    // guessed size, where the toolbar and the panes get no room at all.
    frame->SetClientSize(frame->GetClientSize());

    set_tool_accelerators(*frame);
    // Comes after the controls are built, because bind_handlers reads their pointers out of
    // window.
    bind_handlers(window, shared);
    return window;
}

// Replaces the contents of the panes but appends to the console. A snapshot must therefore carry
// just the console lines not shown yet; passing the same one twice prints them twice.
void refresh_debugger_window(DebuggerWindow& window, const DebuggerSnapshot& snapshot) {
    if (window.registers) window.registers->SetValue(text(registers_text(snapshot.registers)));
    if (wxStyledTextCtrl* view = window.disassembly.get()) {
        // Scintilla ignores changes to a read-only document, those made by the program included,
        // so the lock is lifted around SetText.
        view->SetReadOnly(false);
        view->SetText(text(disassembly_text(snapshot.disassembly)));
        view->SetReadOnly(true);
        // Markers are kept apart from the text, so those of the last snapshot are removed before
        // new ones are set.
        view->MarkerDeleteAll(breakpoint_marker);
        view->MarkerDeleteAll(pc_marker);
        const std::vector<LineMarkers> markers = disassembly_markers(snapshot);
        // Entry n of the markers belongs to line n of the text just set, so both must come from
        // the same snapshot.
        for (std::size_t line = 0; line < markers.size(); ++line) {
            if (markers[line].breakpoint) view->MarkerAdd(static_cast<int>(line), breakpoint_marker);
            if (markers[line].pc) view->MarkerAdd(static_cast<int>(line), pc_marker);
        }
    }
    if (window.memory) window.memory->SetValue(text(memory_text(snapshot.memory, snapshot.memory_base)));
    if (wxListCtrl* list = window.breakpoints.get()) {
        // Rebuilding the list also drops the selection, which the remove command depends on.
        list->DeleteAllItems();
        for (std::size_t i = 0; i < snapshot.breakpoints.size(); ++i) {
            // The id, which "del" and "bp del" take.
            const long item =
                list->InsertItem(static_cast<long>(i), "#" + std::to_string(snapshot.breakpoints[i].handle));
            list->SetItem(item, 1, text(snapshot.breakpoints[i].label));
        }
    }
    if (window.frame && window.frame->GetStatusBar()) {
        window.frame->SetStatusText(text(status_line(snapshot.status)), 0);
    }
    if (window.console) {
        for (const std::string& line : snapshot.console_lines) window.console->AppendText(text(line + "\n"));
    }
}

void show_debugger_window(DebuggerWindow& window, bool shown) {
    if (window.frame) window.frame->Show(shown);
}

void destroy_debugger_window(DebuggerWindow& window) {
    // wxWidgets puts off deleting a top-level window until pending events are handled, and its
    // child controls go with it.
    if (window.frame) window.frame->Destroy();
}

}  // namespace desktop::debugger
