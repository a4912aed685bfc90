/*
 * Runs the settings dialog as one blocking call on the GUI thread. The configuration is loaded and
 * turned into plain values, the pages are built from those, and the controls are read back at once
 * as a baseline; on OK they are read again and both readings go to apply_ok, which acts on the
 * differences. Volume sliders take a second path: each movement writes mix levels straight into
 * the shared state, so leaving without OK has to write the opening levels back. The shared mutex
 * is held only for short blocks and never across the modal loop.
 */
#include "desktop/preferences/preferences.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "common/log.hpp"
#include "desktop/dialogs/layout.hpp"
#include "desktop/dialogs/modal.hpp"
#include "desktop/preferences/controller_page.hpp"
#include "desktop/preferences/values.hpp"

namespace desktop::preferences {

namespace {

using frontend::config::Config;
using frontend::session::SharedState;

// Created on the first call and kept for the life of the program, so no static initialisation
// order matters.
const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::preferences");
    return log;
}

// Makes the notebook show every tab and returns the width that takes: GTK
// would otherwise scroll a row that does not fit, hiding the tabs past its
// arrows.
int show_every_tab(wxNotebook& notebook) {
    // Scrolling has to be off before the measurement: a scrollable notebook reports a minimum that
    // leaves out the tabs it could hide. With it off, the minimum width covers the whole row, and
    // the natural width is asked for but not used.
    GtkNotebook* widget = GTK_NOTEBOOK(notebook.GetHandle());
    gtk_notebook_set_scrollable(widget, FALSE);
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(widget), &minimum, &natural);
    logger()->debug("preferences: the tab row takes {} pixels", minimum);
    return minimum;
}

// Labels such as "×1" and "Next joystick — left port" hold characters outside ASCII, so they are
// decoded as UTF-8 explicitly and do not depend on the user's locale. The length is passed along,
// so the view needs no terminating null.
wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// Hands back the pointer it was given, so it can wrap a new expression in place. A null is logged
// with the name in `what` and ends the program, which lets later code use the controls without
// checking them.
template <typename Control>
Control* made(Control* control, const char* what) {
    if (control == nullptr) {
        logger()->critical("preferences: could not create {}", what);
        std::abort();
    }
    return control;
}

// The raw pointers are borrowed: the windows belong to their parents and go with the dialog, so
// none may be used after it is destroyed. Only the controller editor and the timer are owned from
// here. build_preference_pages must have filled the pointers before read_controls follows them.
struct PreferencesControls {
    std::shared_ptr<ControllerEditor> controller;
    wxDirPickerCtrl* roms_dir = nullptr;
    wxChoice* default_machine = nullptr;
    std::array<wxFilePickerCtrl*, 2> sd{};
    std::array<wxCheckBox*, 2> sd_read_only{};
    wxChoice* scale = nullptr;
    wxCheckBox* maintain_aspect = nullptr;
    wxChoice* scanlines = nullptr;
    wxCheckBox* show_toolbar = nullptr;
    wxCheckBox* show_statusbar = nullptr;
    wxCheckBox* autohide_statusbar = nullptr;
    wxCheckBox* fullscreen = nullptr;
    wxCheckBox* mouse_enabled = nullptr;
    // Index 0 is the left port and index 1 the right.
    std::array<wxChoice*, 2> next_joysticks{};
    wxCheckBox* classic_kempston = nullptr;
    wxChoice* classic_interface = nullptr;
    // In the order master, DAC, AY, beeper, which the gain arrays share.
    std::array<wxSlider*, 4> volumes{};
    wxChoice* debug_protocol = nullptr;
    wxSpinCtrl* zqp_port = nullptr;
    wxChoice* max_speed = nullptr;
    wxCheckBox* mem_wait = nullptr;
    wxCheckBox* im2_daisy = nullptr;
    wxCheckBox* rtc = nullptr;
    wxCheckBox* update_check = nullptr;
    wxChoice* update_interval = nullptr;
    std::unique_ptr<wxTimer> capture_timer;
};

// One page: a panel with a vertical sizer, and how settings go onto it.
class Page {
public:
    // The panel takes ownership of the sizer and the notebook takes the panel, so a Page is only a
    // helper for building: its end leaves the windows in place. Pages get their tab index from the
    // order in which they are constructed.
    Page(wxNotebook& notebook, const char* title)
        : panel_(made(new wxPanel(&notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL), title)),
          sizer_(new wxBoxSizer(wxVERTICAL)) {
        panel_->SetSizer(sizer_);
        notebook.AddPage(panel_, title);
    }
    wxWindow* panel() const { return panel_; }

    // Puts the caption above the control and stretches the control to the page's width. The
    // control must already have panel() as its parent. It is returned with its own type, so the
    // caller can store it without a cast.
    template <typename Control>
    Control* captioned(const char* caption, Control* control) {
        sizer_->Add(made(new wxStaticText(panel_, wxID_ANY, text(caption)), caption), 0, wxLEFT | wxTOP, 6);
        sizer_->Add(made(control, caption), 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
        return control;
    }
    // `name` is the window's internal name; the user sees only `label`.
    wxCheckBox* check(const char* label, bool value, const char* name) {
        auto* box = made(new wxCheckBox(panel_, wxID_ANY, text(label), wxDefaultPosition, wxDefaultSize, 0,
                                        wxDefaultValidator, name),
                         label);
        box->SetValue(value);
        sizer_->Add(box, 0, wxLEFT | wxTOP, 6);
        return box;
    }
    void note(const char* label) {
        sizer_->Add(made(new wxStaticText(panel_, wxID_ANY, text(label)), label), 0, wxLEFT | wxTOP, 6);
    }
    // Makes the list without placing it; passing the result to captioned puts it on the page. The
    // position of an item is the value that is later read, so the order of `items` must agree with
    // the conversions in shown_values and apply_edits. Without `selected` the list starts with
    // nothing chosen, which selection() reads back as nullopt.
    wxChoice* choice(std::initializer_list<const char*> items, std::optional<std::size_t> selected, const char* name) {
        wxArrayString labels;
        for (const char* item : items) labels.Add(text(item));
        auto* control = new wxChoice(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, labels, 0,
                                     wxDefaultValidator, name);
        if (selected) control->SetSelection(static_cast<int>(*selected));
        return control;
    }

private:
    wxWindow* panel_;
    wxBoxSizer* sizer_;
};

// An absent path becomes an empty field and picked() turns an empty field back into an absent
// path, so a setting that was never given compares equal before and after.
wxString path_text(const std::optional<std::filesystem::path>& path) {
    return path ? wxString(path->native()) : wxString();
}

std::optional<std::filesystem::path> picked(const wxString& value) {
    if (value.empty()) return std::nullopt;
    return std::filesystem::path(std::string(value.fn_str()));
}

// wxNOT_FOUND is -1 and would become a huge index if it were cast, so it is turned into nullopt
// first.
std::optional<std::size_t> selection(const wxChoice* choice) {
    const int selected = choice->GetSelection();
    if (selected == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(selected);
}

// Used for both the baseline and the final reading, so a control that normalises or limits what it
// was given does so in both and does not look like an edit. A setting left out here would keep its
// default in both readings and never be saved.
PreferenceValues read_controls(const PreferencesControls& controls) {
    PreferenceValues values;
    values.roms_dir = picked(controls.roms_dir->GetPath());
    values.default_machine = selection(controls.default_machine);
    for (std::size_t slot = 0; slot < 2; ++slot) {
        values.sd[slot] = picked(controls.sd[slot]->GetPath());
        values.sd_read_only[slot] = controls.sd_read_only[slot]->GetValue();
    }
    values.scale = selection(controls.scale);
    values.scanlines = selection(controls.scanlines);
    values.maintain_aspect = controls.maintain_aspect->GetValue();
    values.show_toolbar = controls.show_toolbar->GetValue();
    values.show_statusbar = controls.show_statusbar->GetValue();
    values.autohide_statusbar = controls.autohide_statusbar->GetValue();
    values.fullscreen = controls.fullscreen->GetValue();
    values.mouse_enabled = controls.mouse_enabled->GetValue();
    for (std::size_t side = 0; side < 2; ++side) values.next_joysticks[side] = selection(controls.next_joysticks[side]);
    values.classic_kempston = controls.classic_kempston->GetValue();
    values.classic_interface = selection(controls.classic_interface);
    // Whole decibels, as the sliders hold them; slider_gains turns them into gains.
    for (std::size_t i = 0; i < 4; ++i) values.volumes[i] = controls.volumes[i]->GetValue();
    values.debug_protocol = selection(controls.debug_protocol);
    values.zqp_port = controls.zqp_port->GetValue();
    values.max_speed = selection(controls.max_speed);
    values.mem_wait = controls.mem_wait->GetValue();
    values.im2_daisy = controls.im2_daisy->GetValue();
    values.rtc = controls.rtc->GetValue();
    values.update_check = controls.update_check->GetValue();
    values.update_interval = selection(controls.update_interval);
    // The binding rows are not read from their controls: the page keeps its edits in the working
    // copy. It is copied here, so the baseline stays as it was while the user goes on changing
    // bindings.
    if (controls.controller) values.controller = controls.controller->working;
    return values;
}

// Serves both ports. The labels must keep the order of kNextJoystickWords, since only the index is
// stored: choosing "Cursor" gives 2 and saves the word at position 2. An unknown word in the
// configuration is shown as index 0, "Sinclair 2".
wxChoice* joystick_choice(Page& page, std::optional<std::size_t> selected, const char* name) {
    return page.choice({"Sinclair 2", "Kempston 1", "Cursor", "Sinclair 1", "Kempston 2", "MegaDrive 1", "MegaDrive 2",
                        "User I/O"},
                       selected, name);
}

// Fills `controls` page by page, taking the starting values from `shown`; `config` is needed only
// for the controller page. The order of the pages is the order of the tabs, and show_preferences
// counts on Media being at index 1.
void build_preference_pages(wxNotebook& notebook, const PreferenceValues& shown, const Config& config,
                            const std::shared_ptr<SharedState>& shared, PreferencesControls& controls) {
    Page general(notebook, "General");
    controls.roms_dir = general.captioned(
        "ROM directory", new wxDirPickerCtrl(general.panel(), wxID_ANY, path_text(shown.roms_dir), "Select a directory",
                                             wxDefaultPosition, wxDefaultSize, wxDIRP_DIR_MUST_EXIST | wxDIRP_USE_TEXTCTRL,
                                             wxDefaultValidator, "roms_dir"));
    // In the order of kMachineWords; a machine the table does not know is shown as index 4, the
    // last item.
    controls.default_machine = general.captioned(
        "Default machine", general.choice({"ZX Spectrum 48K", "ZX Spectrum 128K", "ZX Spectrum +2A", "ZX Spectrum +3",
                                           "ZX Spectrum Next"},
                                          shown.default_machine, "default_machine"));

    Page media(notebook, "Media");
    // Slot numbers go into the captions and window names, giving "sd0" and "sd0_read_only" for the
    // first slot.
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const std::string caption = "SD card slot " + std::to_string(slot);
        const std::string name = "sd" + std::to_string(slot);
        controls.sd[slot] = media.captioned(
            caption.c_str(), new wxFilePickerCtrl(media.panel(), wxID_ANY, path_text(shown.sd[slot]), "Select a file",
                                                  "*.*", wxDefaultPosition, wxDefaultSize,
                                                  wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL,
                                                  wxDefaultValidator, name));
        const std::string label = "Read-only (slot " + std::to_string(slot) + ")";
        controls.sd_read_only[slot] =
            media.check(label.c_str(), shown.sd_read_only[slot], (name + "_read_only").c_str());
    }

    Page display(notebook, "Display");
    // The index is one less than the scale: "×3" is index 2 and is stored as 3.
    controls.scale = display.captioned("Window scale", display.choice({"×1", "×2", "×3", "×4"}, shown.scale, "scale"));
    // Here the index itself is stored, 0 for "Off" up to 3 for "75%".
    controls.scanlines =
        display.captioned("Scanlines", display.choice({"Off", "25%", "50%", "75%"}, shown.scanlines, "scanlines"));
    display.note("The ZX Spectrum Next draws the scanlines of its own setting (Shift+F7).");
    controls.maintain_aspect = display.check("Maintain aspect ratio", shown.maintain_aspect, "maintain_aspect");
    controls.show_toolbar = display.check("Show toolbar", shown.show_toolbar, "show_toolbar");
    controls.show_statusbar = display.check("Show status bar", shown.show_statusbar, "show_statusbar");
    controls.autohide_statusbar =
        display.check("Hide the status bar in full screen", shown.autohide_statusbar, "autohide_statusbar");
    controls.fullscreen = display.check("Start full-screen", shown.fullscreen, "fullscreen");

    Page input(notebook, "Input");
    controls.mouse_enabled = input.check("Enable mouse (Kempston mouse — Next)", shown.mouse_enabled, "mouse_enabled");
    controls.next_joysticks[0] = input.captioned("Next joystick — left port",
                                                 joystick_choice(input, shown.next_joysticks[0], "next_joy_left"));
    controls.next_joysticks[1] = input.captioned("Next joystick — right port",
                                                 joystick_choice(input, shown.next_joysticks[1], "next_joy_right"));
    controls.classic_kempston =
        input.check("Kempston interface (classic — port $1F add-on)", shown.classic_kempston, "classic_kempston");
    controls.classic_interface = input.captioned(
        "Classic joystick interface",
        input.choice({"None", "Sinclair 1", "Sinclair 2", "Cursor"}, shown.classic_interface, "classic_interface"));

    // Adds its own tab, so the place of this call puts it between Input and Audio. The editor and
    // the timer come back separately because the timer has to be stopped when the dialog ends.
    ControllerPage controller = build_controller_page(notebook, config.controller, shared);
    controls.controller = std::move(controller.editor);
    controls.capture_timer = std::move(controller.timer);

    Page audio(notebook, "Audio");
    // Captions, names and shown.volumes are matched by index alone, so a change of order in one
    // has to be made in all of them.
    constexpr std::array<const char*, 4> volume_captions = {"Master volume (dB)", "DAC volume (dB)", "AY volume (dB)",
                                                            "Beeper volume (dB)"};
    constexpr std::array<const char*, 4> volume_names = {"volume_master", "volume_dac", "volume_ay", "volume_beeper"};
    for (std::size_t i = 0; i < 4; ++i) {
        // The range is -48 to 12 dB in whole steps, so a gain between two steps cannot be shown
        // exactly.
        controls.volumes[i] = audio.captioned(
            volume_captions[i], new wxSlider(audio.panel(), wxID_ANY, shown.volumes[i], -48, 12, wxDefaultPosition,
                                             wxDefaultSize, wxSL_HORIZONTAL | wxSL_VALUE_LABEL, wxDefaultValidator,
                                             volume_names[i]));
    }

    Page debug(notebook, "Debug");
    // "none", "zqp" and "dzrp" are 0, 1 and 2, the numbers shown_values gives them.
    controls.debug_protocol =
        debug.captioned("Debug protocol", debug.choice({"none", "zqp", "dzrp"}, shown.debug_protocol, "debug_protocol"));
    // The text argument is left empty because the starting number comes from the last value, held
    // within 1 to 65535.
    controls.zqp_port = debug.captioned(
        "ZQP port", new wxSpinCtrl(debug.panel(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 1, 65535, shown.zqp_port, "zqp_port"));

    Page advanced(notebook, "Advanced");
    // "Uncapped" is index 0 and stands for no stored limit; the four speeds after it are stored as
    // 0 to 3.
    controls.max_speed = advanced.captioned(
        "Maximum CPU speed",
        advanced.choice({"Uncapped", "3.5 MHz", "7 MHz", "14 MHz", "28 MHz"}, shown.max_speed, "max_speed"));
    controls.mem_wait = advanced.check("28 MHz memory wait (matches the FPGA)", shown.mem_wait, "mem_wait");
    controls.im2_daisy = advanced.check("IM2 hardware daisy-chain vector (faithful)", shown.im2_daisy, "im2_daisy");
    controls.rtc = advanced.check("Real-time clock fitted", shown.rtc, "rtc");
    advanced.note("These take effect the next time the machine starts.");

    Page updates(notebook, "Updates");
    controls.update_check = updates.check("Check for new versions on startup", shown.update_check, "update_check");
    controls.update_interval = updates.captioned(
        "Check frequency", updates.choice({"Daily", "Weekly", "Monthly"}, shown.update_interval, "update_interval"));
}

// Takes the mutex itself, so callers must not hold it. The levels and the flag change under one
// lock, so a reader that holds the mutex cannot see the flag without the new levels. Nothing is
// saved here.
void push_gains(SharedState& shared, const std::array<float, 4>& gains) {
    std::lock_guard lock(shared.mutex);
    shared.mix_levels = gains;
    shared.mix_levels_changed = true;
}

}  // namespace

void show_preferences(wxWindow* parent, std::shared_ptr<SharedState> shared,
                      frontend::session::ui_action::PreferencesPage page) {
    // Remembers whether the mouse was captured, because the request made here to let it go would
    // otherwise lose that, and it decides whether to capture again at the end. The lock ends with
    // the block, before the configuration is loaded.
    bool captured_at_opening = false;
    {
        std::lock_guard lock(shared->mutex);
        shared->preferences_open = true;
        captured_at_opening = shared->mouse_captured;
        if (captured_at_opening) shared->mouse_capture_request = false;
    }
    Config opening_config = Config::load();
    {
        // The Media page shows the desktop's cards, which the configuration
        // takes only at exit.
        std::lock_guard lock(shared->mutex);
        // Positional: both paths first, then both read-only flags.
        opening_config.paths = {shared->sd_card_paths[0], shared->sd_card_paths[1], shared->sd_read_only[0],
                                shared->sd_read_only[1]};
    }

    auto* dialog = made(new wxDialog(parent, wxID_ANY, "Preferences"), "the dialog");
    auto* notebook = made(new wxNotebook(dialog, wxID_ANY), "the notebook");
    PreferencesControls controls;
    build_preference_pages(*notebook, shown_values(opening_config), opening_config, shared, controls);
    // The pages in the order they were built: General, then Media.
    if (page == frontend::session::ui_action::PreferencesPage::Media) notebook->ChangeSelection(1);
    // What the controls show now is what OK compares with.
    const PreferenceValues opening = read_controls(controls);
    // Taken from the configuration and not from the sliders, so that Cancel restores the exact
    // gains and not ones rounded to whole decibels.
    const std::array<float, 4> opening_gains = {opening_config.audio.master, opening_config.audio.dac,
                                                opening_config.audio.ay, opening_config.audio.beeper};

    // Each movement sends all four levels, since the shared state takes them as one array.
    // `controls` is captured by reference, which holds because the modal loop runs inside this
    // function; `shared` is captured by value and keeps its own reference.
    for (wxSlider* slider : controls.volumes) {
        slider->Bind(wxEVT_SLIDER, [&controls, shared](wxCommandEvent& event) {
            PreferenceValues values;
            for (std::size_t i = 0; i < 4; ++i) values.volumes[i] = controls.volumes[i]->GetValue();
            push_gains(*shared, slider_gains(values));
            event.Skip();
        });
    }

    // The notebook's own guess leaves the tallest pages short, and GTK's tab
    // row with its scroll arrows is taller than the toolkit reckons.
    constexpr int tab_row_allowance = 24;
    // Width and height grow separately, so the widest page and the tallest page may be different
    // ones.
    wxSize largest_page;
    for (std::size_t page = 0; page < notebook->GetPageCount(); ++page) {
        largest_page.IncTo(notebook->GetPage(page)->GetBestSize());
    }
    wxSize notebook_size = notebook->CalcSizeFromPage(largest_page) + wxSize(0, tab_row_allowance);
    // Only the width is raised, as the 0 leaves the height alone. If the pages need 480 pixels and
    // the tab row 610, the notebook gets 610.
    notebook_size.IncTo(wxSize(show_every_tab(*notebook), 0));
    notebook->SetMinSize(notebook_size);

    auto* column = new wxBoxSizer(wxVERTICAL);
    // The notebook has proportion 1 and takes the extra space when the dialog grows; the button
    // row below keeps its height.
    column->Add(notebook, 1, wxEXPAND | wxALL, 6);
    // Made in this order, Tab reaches Cancel before OK; Return in a field presses OK.
    auto* cancel = made(new wxButton(dialog, wxID_CANCEL, "Cancel"), "Cancel");
    auto* ok = made(new wxButton(dialog, wxID_OK, "OK"), "OK");
    ok->SetDefault();
    column->Add(dialogs::button_row({cancel, ok}), 0, wxEXPAND);
    dialog->SetSizer(column);
    // Its least client size, not a window size: a window fitted before the
    // window manager framed it lost the frame's share, and the notebook was
    // laid out narrower than its tab row.
    column->SetSizeHints(dialog);
    // Only ever widens: a dialog that came out 480 wide becomes 520 with its height kept, and a
    // wider one is left alone.
    if (dialog->GetSize().GetWidth() < kMinimumWidth) {
        dialog->SetSize(kMinimumWidth, dialog->GetSize().GetHeight());
    }
    // Comes after the last change of size, which would put the dialog off centre again.
    dialogs::centre_on_parent(*dialog);

    // Blocks until the dialog closes while events go on being handled, so the slider handlers run
    // inside this call. Any result other than wxID_OK counts as Cancel.
    const int result = dialogs::show_modal(*dialog);
    if (result == wxID_OK) {
        // The controls are read while the dialog still exists; `opening` limits the changes to
        // what the user edited.
        apply_ok(opening_config, opening, read_controls(controls), *shared);
    } else {
        // Sent even if no slider moved, in which case it repeats the configured levels.
        push_gains(*shared, opening_gains);
    }

    // Read after OK has been applied, so the decision to capture the mouse again uses the state
    // that left behind.
    bool mouse_enabled = false;
    {
        std::lock_guard lock(shared->mutex);
        // A binding may still be waiting for an input when the dialog closes. Clearing the request
        // ends it, as nothing will poll for the answer any more.
        shared->capture_gamepad_input = false;
        shared->preferences_open = false;
        mouse_enabled = shared->mouse_enabled;
    }
    // From here on the control pointers in `controls` must not be followed.
    dialog->Destroy();
    // The mouse is taken back only if it was captured at opening and is still enabled; otherwise
    // it stays free.
    if (captured_at_opening && mouse_enabled) {
        std::lock_guard lock(shared->mutex);
        shared->mouse_capture_request = true;
    }
    controls.controller.reset();
    // The timer fires from this thread's event loop, so it has to be stopped before returning
    // there, where its handler would go on after the dialog has gone.
    controls.capture_timer->Stop();
    controls.capture_timer.reset();
}

}  // namespace desktop::preferences
