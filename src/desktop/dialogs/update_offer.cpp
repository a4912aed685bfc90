/*
 * Presents a newer release and records the user's wish to skip it. The two link buttons act while
 * the offer stays open, whereas Skip This Version and Later end its modal loop with their own ids.
 * Only the skip id leads on to a change of the saved configuration. The check that finds a release
 * runs separately, through update_check_thread_main, and passes its result by way of the slot.
 */
#include "desktop/dialogs/update_offer.hpp"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "common/log.hpp"
#include "common/version.hpp"
#include "desktop/commands/open_url.hpp"
#include "desktop/dialogs/layout.hpp"
#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/dialogs/modal.hpp"
#include "frontend/config/config.hpp"

namespace desktop::dialogs {

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::dialogs::update");
    return log;
}

wxString text(const std::string& utf8) { return wxString::FromUTF8(utf8); }

// An https:// link opens in the browser; any other is only shown.
void follow(const std::string& link, wxWindow* parent) {
    if (frontend::update_check::opens_in_browser(link)) return commands::open_url(link);
    // This opens on top of the offer, which is the parent here, and returns to it when dismissed.
    show_message_dialog({.title = "Quorlan — update link",
                         .heading = "This link is not opened: it is not an https:// link",
                         .body = link,
                         .buttons = {{"OK", wxID_OK}}},
                        parent);
}

}  // namespace

void update_check_thread_main(std::shared_ptr<frontend::update_check::UpdateSlot> slot) {
    frontend::update_check::run_scheduled_check(std::move(slot));
}

void show_update_offer(const frontend::update_check::UpdateInfo& info, wxWindow* parent) {
    auto* dialog = new wxDialog(parent, wxID_ANY, text("Quorlan — update available"), wxDefaultPosition,
                                wxSize(480, 260), wxDEFAULT_DIALOG_STYLE);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(dialog, wxID_ANY, text(fmt::format("Quorlan {} is available", info.latest)));
    heading->SetFont(heading_font());
    texts->Add(heading, 0, wxALL, 8);
    const std::string body = fmt::format("You have {} (built {}).\nThe new version was released {}.", common::release,
                                         frontend::update_check::kBuildDate, info.released);
    texts->Add(new wxStaticText(dialog, wxID_ANY, text(body)), 0, wxEXPAND | wxALL, 8);
    auto* links = new wxBoxSizer(wxHORIZONTAL);
    auto* notes = new wxButton(dialog, wxID_ANY, text("Release Notes…"));
    auto* download = new wxButton(dialog, wxID_ANY, text("Download…"));
    // Each handler keeps its own copy of the link, and neither ends the modal loop, so both links
    // can be followed before the user decides.
    notes->Bind(wxEVT_BUTTON, [url = info.notes_url, dialog](wxCommandEvent&) { follow(url, dialog); });
    download->Bind(wxEVT_BUTTON, [url = info.downloads_url, dialog](wxCommandEvent&) { follow(url, dialog); });
    links->Add(notes, 0, wxALL, 4);
    links->Add(download, 0, wxALL, 4);
    texts->Add(links, 0, wxLEFT | wxRIGHT, 4);

    auto* skip = new wxButton(dialog, kSkipThisVersion, "Skip This Version");
    auto* later = new wxButton(dialog, wxID_CANCEL, "Later");
    // The toolkit does not close a dialog for the program's own skip id, so the handler does it,
    // making the button's id the result of show_modal.
    for (wxButton* button : {skip, later}) {
        const int id = button->GetId();
        button->Bind(wxEVT_BUTTON, [dialog, id](wxCommandEvent&) { dialog->EndModal(id); });
    }
    dialog->SetSizer(ruled_column(dialog, beside_app_icon(dialog, texts, 56, 4), button_row({skip, later})));
    centre_on_parent(*dialog);

    const int result = show_modal(*dialog);
    dialog->Destroy();
    // Later, Escape and the close box all give wxID_CANCEL, as does show_modal when the parent is
    // closing; nothing is stored then, so the version is not marked as skipped.
    if (result != kSkipThisVersion) return;
    auto saved = frontend::config::update(
        [&](frontend::config::Config& config) { config.update.skip_version = info.latest; });
    // A failed save is only logged; the offer has already been closed by then.
    if (!saved) logger()->warn("update check: could not persist skip_version: {}", saved.error().to_string());
}

}  // namespace desktop::dialogs
