/*
 * Runs the first-run setup dialog and shows how its download is getting on. The Download button
 * hands the folder and the ticked items to the onboarding job along with a shared progress object.
 * No call comes back from the job to the dialog: a timer reads that object at intervals and
 * updates the gauge and the status line. The handlers share one SetupControls, and everything in
 * it is used from the dialog's own event handlers except the progress, which the job holds too.
 */
#include "desktop/dialogs/setup_dialog.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "desktop/dialogs/layout.hpp"
#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/dialogs/modal.hpp"
#include "frontend/config/folders.hpp"
#include "frontend/onboarding/onboarding.hpp"

namespace desktop::dialogs {

namespace {

using frontend::onboarding::OnboardingProgress;

// The length is passed along because a string_view need not end in a null character.
wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// Held by the event handlers through a shared pointer. The weak references turn null when the
// toolkit destroys their controls, so a late event finds nothing instead of a dangling pointer.
// The progress has shared ownership because a download may outlast the dialog.
struct SetupControls {
    wxWeakRef<wxTextCtrl> folder;
    wxWeakRef<wxCheckBox> roms;
    wxWeakRef<wxCheckBox> sd_image;
    wxWeakRef<wxGauge> gauge;
    wxWeakRef<wxStaticText> status;
    wxString status_line;  // as given, before wrapping
    // What the last Download fetches: the ROMs, the SD card image.
    bool fetching_roms = false;
    bool fetching_sd_image = false;
    std::shared_ptr<OnboardingProgress> progress = std::make_shared<OnboardingProgress>();
};

void start_download(SetupControls& controls, const std::shared_ptr<frontend::session::SharedState>& shared,
                    const frontend::https::HttpsClient& client) {
    // This test must come before the reset below, or a second press would wipe the progress of a
    // job that is still running.
    if (controls.progress->view().in_progress()) return;
    if (!controls.folder || !controls.roms || !controls.sd_image) return;
    const wxString folder = controls.folder->GetValue();
    const bool roms = controls.roms->GetValue();
    const bool sd_image = controls.sd_image->GetValue();
    if (folder.empty() || (!roms && !sd_image)) {
        // The message goes to the progress object, not to the label, because show_progress takes
        // the label's text from there.
        controls.progress->refuse("Pick a folder and at least one item to download.");
        return;
    }
    controls.progress->reset();
    // Kept as they were at this press, so ticking a box during the download does not change the
    // advice that without_download gives about it.
    controls.fetching_roms = roms;
    controls.fetching_sd_image = sd_image;
    frontend::onboarding::start(std::filesystem::path(std::string(folder.fn_str())), roms, sd_image, shared,
                                controls.progress, client);
}

// A line longer than the gauge wraps at its width, a long path or address on
// a line of its own; the dialog grows to show every line.
void show_status_line(SetupControls& controls, const wxString& line) {
    // The caller must have checked that the status control still exists; the gauge is checked
    // here.
    wxStaticText& status = *controls.status;
    // The label may hold added line breaks, so show_progress compares new text with this unwrapped
    // copy. Comparing with the label would make a wrapped line look new at each tick and lay the
    // dialog out again.
    controls.status_line = line;
    if (controls.gauge) {
        const auto text_width = [&status](const wxString& part) { return status.GetTextExtent(part).x; };
        status.SetLabel(wrap_words(line, controls.gauge->GetSize().GetWidth(), text_width));
    } else {
        status.SetLabel(line);
    }
    // The cached size belongs to the old text; it has to go before SetSizeHints measures the
    // controls and resizes the dialog.
    status.InvalidateBestSize();
    wxWindow* dialog = wxGetTopLevelParent(&status);
    if (dialog != nullptr && dialog->GetSizer() != nullptr) dialog->GetSizer()->SetSizeHints(dialog);
}

// Where to set what the download was to fetch without it.
std::string_view without_download(const SetupControls& controls) {
    // Both flags start out false, so this branch also answers before a download has been accepted.
    if (!controls.fetching_sd_image) {
        return "Have the ROM files already? Close this and choose their folder in Preferences (ROM directory).";
    }
    if (!controls.fetching_roms) {
        return "Have an SD card image already? Close this and choose it in Preferences (Media, SD card slot 0).";
    }
    return "Have the files already? Close this and choose them in Preferences: the ROM directory (General) and the "
           "SD card (Media, SD card slot 0).";
}

void show_progress(SetupControls& controls) {
    // One copy serves the whole update, so the fraction and the text come from the same moment
    // even if the job moves on meanwhile.
    const OnboardingProgress::View view = controls.progress->view();
    if (controls.gauge) {
        // The conversion does not limit its result to the gauge: a fraction of 1.2 gives 1200,
        // which is held at 1000 here.
        controls.gauge->SetValue(std::clamp(setup_gauge_value(view.fraction), 0, kSetupGaugeRange));
    }
    // An error is shown with its reason, if there is one, and the advice, each starting a new
    // line; without an error the status stands alone.
    if (controls.status) {
        // A failed download names the way without the network.
        const wxString line = text(!view.error ? view.status
                                   : (view.reason.empty() ? *view.error : *view.error + "\n" + view.reason) +
                                         "\n" + std::string(without_download(controls)));
        if (controls.status_line != line) show_status_line(controls, line);
    }
}

}  // namespace

// Converting not-a-number or a value outside int's range to int is undefined, so those cases are
// answered before the cast. The product is a double because a float cannot hold INT_MAX exactly. A
// fraction of 0.4567 gives 456, and infinity gives INT_MAX.
int setup_gauge_value(float fraction) {
    const double value = static_cast<double>(fraction) * kSetupGaugeRange;
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

void show_setup_dialog(wxWindow* parent, std::shared_ptr<frontend::session::SharedState> shared,
                       frontend::https::HttpsClient client) {
    auto* dialog = new wxDialog(parent, wxID_ANY, text("Quorlan — first-run setup"), wxDefaultPosition,
                                wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    auto controls = std::make_shared<SetupControls>();

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(dialog, wxID_ANY, "Welcome to Quorlan");
    heading->SetFont(heading_font());
    column->Add(heading, 0, wxALL, 6);
    column->Add(new wxStaticText(dialog, wxID_ANY,
                                 "Download the files you need to run software. Choose a folder,\n"
                                 "tick what to fetch, then Download."),
                0, wxALL, 6);
    auto* install = new wxBoxSizer(wxHORIZONTAL);
    install->Add(new wxStaticText(dialog, wxID_ANY, "Install to:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    controls->folder = new wxTextCtrl(dialog, wxID_ANY, wxString(frontend::config::default_data_dir().native()),
                                      wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "setup_folder");
    install->Add(controls->folder.get(), 1, wxALIGN_CENTER_VERTICAL);
    auto* browse = new wxButton(dialog, wxID_ANY, text("Browse…"));
    install->Add(browse, 0, wxLEFT, 6);
    column->Add(install, 0, wxEXPAND | wxALL, 6);
    controls->roms = new wxCheckBox(dialog, wxID_ANY, "ZX Spectrum ROMs (48K / 128K / +2A / +3)", wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, "setup_roms");
    controls->sd_image = new wxCheckBox(dialog, wxID_ANY, "ZX Spectrum Next SD card image (+ host ROM)",
                                        wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "setup_sd_image");
    controls->roms->SetValue(true);
    controls->sd_image->SetValue(true);
    column->Add(controls->roms.get(), 0, wxALL, 6);
    column->Add(controls->sd_image.get(), 0, wxALL, 6);
    controls->gauge = new wxGauge(dialog, wxID_ANY, kSetupGaugeRange, wxDefaultPosition, wxDefaultSize,
                                  wxGA_HORIZONTAL, wxDefaultValidator, "setup_gauge");
    column->Add(controls->gauge.get(), 0, wxEXPAND | wxALL, 6);
    // Without auto-resizing the label keeps the width the column gives it; show_status_line does
    // the resizing when the text changes.
    controls->status = new wxStaticText(dialog, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxST_NO_AUTORESIZE, "setup_status");
    column->Add(controls->status.get(), 0, wxEXPAND | wxALL, 6);

    auto* download = new wxButton(dialog, wxID_ANY, "Download", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "setup_download");
    // Close carries wxID_CANCEL, so wxDialog itself ends the loop for it and for Escape, with no
    // handler bound here.
    dialog->SetSizerAndFit(ruled_column(dialog, beside_app_icon(dialog, column, 56, 4),
                                        button_row({new wxButton(dialog, wxID_CANCEL, "Close"), download})));
    centre_on_parent(*dialog);

    browse->Bind(wxEVT_BUTTON, [dialog, controls](wxCommandEvent&) {
        if (!controls->folder) return;
        wxDirDialog chooser(dialog, "Choose where to install the ROMs & SD image", controls->folder->GetValue(),
                            wxDEFAULT_DIALOG_STYLE);
        // The chooser runs a modal loop of its own, in which the folder control may go away, so it
        // is tested again before it is written.
        if (show_modal(chooser) == wxID_OK && controls->folder) controls->folder->SetValue(chooser.GetPath());
    });
    download->Bind(wxEVT_BUTTON,
                   [controls, shared, client](wxCommandEvent&) { start_download(*controls, shared, client); });
    // The timer lives in this stack frame and ticks while the modal loop below runs; it is stopped
    // before the dialog is destroyed.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [controls](wxTimerEvent&) { show_progress(*controls); });
    timer.Start(kSetupPollMs, wxTIMER_CONTINUOUS);

    show_modal(*dialog);
    timer.Stop();
    dialog->Destroy();
    // Locked only after the loop, so other users of the shared state are not held up while the
    // dialog is open. The flag is cleared however the dialog ended, with or without a download.
    std::lock_guard lock(shared->mutex);
    shared->roms_missing = false;
}

}  // namespace desktop::dialogs
