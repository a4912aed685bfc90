/*
 * Shows a modal About dialog with version details, links and an update check that runs off the UI
 * thread. show_about_dialog lays out the controls; start_manual_update_check makes the request on
 * a detached thread, which leaves its outcome in a mutex-guarded slot. A timer on the UI thread
 * empties that slot into the status label, so the worker touches no widget. The slot has shared
 * ownership, which lets a check outlive the dialog. The community logos are inline SVG texts that
 * fill_logo tints for a light or dark appearance.
 */
#include "desktop/about/about.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "common/build_stamp/build_stamp.hpp"
#include "common/log.hpp"
#include "common/version.hpp"
#include "desktop/commands/open_url.hpp"
#include "desktop/dialogs/layout.hpp"
#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/dialogs/modal.hpp"
#include "desktop/toolbar/icons.hpp"
#include "frontend/commands/links.hpp"
#include "frontend/config/config.hpp"

namespace desktop::about {

namespace {


const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::about");
    return log;
}

// wxString reads a plain narrow string in the locale's encoding, so labels with characters such as
// ✓ or … have to come through here.
wxString text(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

constexpr std::string_view kWebsite = "https://quorlan.org/";
constexpr std::string_view kLicences = "https://quorlan.org/licences/";
constexpr std::string_view kRights = "© 2026 the Quorlan authors. Free software: see Licences.";

// Plain glyphs in one colour, 24 × 24.
constexpr std::string_view kDiscordLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M5 6c2-1.5 4-2 5-2l.5 1h3l.5-1c1 0 3 .5 5 2 )"
    R"(1.5 3 2.5 6.5 2.5 11-1.5 1.5-3.5 2.5-5 3l-1-2c1-.3 1.8-.7 2.5-1.2-3.5 1.8-9.5 1.8-13 0 .7.5 1.5.9 2.5 1.2l-1 2c-1.5-.5-3.5-1.5-5-3 )"
    R"(0-4.5 1-8 2.5-11zm4 5.5a1.5 1.7 0 1 0 0 3.4 1.5 1.7 0 0 0 0-3.4zm6 0a1.5 1.7 0 1 0 0 3.4 1.5 1.7 0 0 0 0-3.4z"/></svg>)";
// A butterfly, its two halves mirrored about x = 12.
constexpr std::string_view kBlueskyLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 10.5C10 6.5 6.5 3.5 4 3.5 )"
    R"(2.5 3.5 2 4.5 2 6.5 2 8.5 3 11.5 6.5 12 4 12.5 2.5 14 3.5 16 4.5 18 7 18.5 9 16.5 10.5 15 11.5 13.5 12 12.5 )"
    R"(12.5 13.5 13.5 15 15 16.5 17 18.5 19.5 18 20.5 16 21.5 14 20 12.5 17.5 12 21 11.5 22 8.5 22 6.5 )"
    R"(22 4.5 21.5 3.5 20 3.5 17.5 3.5 14 6.5 12 10.5z"/></svg>)";
constexpr std::string_view kMastodonLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2C6 2 3 4 3 9v4c0 6 4 8 9 8 1.5 0 3-.3 )"
    R"(4-.7v-2c-1 .4-2.5.7-4 .7-3 0-5-1-5-3 5 1 9 1 12-.5 2-1 2-3 2-5.5V9c0-5-3-7-9-7zM8 7h2v6H8zm6 0h2v6h-2z"/></svg>)";
constexpr std::string_view kPatreonLogo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="14.5" cy="9.5" r="6.5"/>)"
    R"(<rect x="3" y="3" width="3.5" height="18"/></svg>)";

// The order here is the order of the buttons. The size is part of community_links' return type, so
// another link changes both.
const std::array<CommunityLink, 4> kCommunity = {{
    {"Discord", kDiscordLogo, "https://discord.gg/quorlan"},
    {"Bluesky", kBlueskyLogo, "https://bsky.app/profile/quorlan.org"},
    {"Mastodon", kMastodonLogo, "https://mastodon.social/@quorlan"},
    {"Patreon", kPatreonLogo, "https://www.patreon.com/quorlan"},
}};

// Meant for the UI thread, as it sets a label. The exchange empties the slot, so an outcome is
// shown once and a tick without news leaves the label alone; the lock is released before the
// widget is touched.
void take_outcome(ManualUpdateSlot& slot, wxStaticText& status) {
    std::optional<ManualUpdateOutcome> outcome;
    {
        std::lock_guard lock(slot.mutex);
        outcome = std::exchange(slot.outcome, std::nullopt);
    }
    if (outcome) status.SetLabel(text(outcome_text(*outcome)));
}

}  // namespace

// Whatever is neither UpToDate nor UpdateInfo reads as a failed check, so a further alternative
// would show that text until it had its own case.
std::string outcome_text(const ManualUpdateOutcome& outcome) {
    using namespace frontend::update_check;
    if (std::holds_alternative<UpToDate>(outcome)) return "✓ You’re up to date";
    if (const auto* info = std::get_if<UpdateInfo>(&outcome)) return "⬆ Update available: " + info->latest;
    return "Could not reach the update server";
}

void run_manual_update_check(const std::shared_ptr<ManualUpdateSlot>& slot,
                             const frontend::https::HttpsClient& client) {
    ManualUpdateOutcome outcome = frontend::update_check::check_now(client);
    // Locked only after the check has returned, so the timer's reader does not wait for the
    // network. An outcome not yet shown is overwritten.
    std::lock_guard lock(slot->mutex);
    slot->outcome = std::move(outcome);
}

void start_manual_update_check(std::shared_ptr<ManualUpdateSlot> slot, frontend::https::HttpsClient client) {
    try {
        // The thread owns its client and a share of the slot, so it can be detached and needs
        // nothing that dies with the dialog.
        std::thread([slot = std::move(slot), client = std::move(client)] { run_manual_update_check(slot, client); })
            .detach();
    } catch (const std::system_error& error) {
        logger()->critical("about: could not start the update check thread: {}", error.what());
        std::abort();
    }
}

const std::array<CommunityLink, 4>& community_links() { return kCommunity; }

std::string_view logo_colour(bool dark) { return dark ? "#d0d0d0" : "#404040"; }

// Puts a fill attribute on each opening svg tag; the shapes in the logos name no colour of their
// own and inherit it. The closing tag is not matched, because the search text starts with the
// opening bracket and ends in a space.
std::string fill_logo(std::string_view svg, std::string_view colour) {
    const std::string fill = fmt::format("<svg fill=\"{}\" ", colour);
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = svg.find("<svg ", at);
        if (found == std::string_view::npos) {
            out.append(svg.substr(at));
            return out;
        }
        out.append(svg.substr(at, found - at)).append(fill);
        // Skips the 5 characters matched, since fill already begins with them: for a match at 0,
        // copying resumes at offset 5, where the tag's own attributes start.
        at = found + 5;
    }
}

void show_about_dialog(wxWindow* parent, frontend::https::HttpsClient client) {
    auto* dialog = new wxDialog(parent, wxID_ANY, "About Quorlan");
    auto* content = new wxBoxSizer(wxVERTICAL);
    // Adds a label below the previous items, so the order of calls is the order on screen. The
    // control is returned for callers that set its font or update it later.
    const auto line = [&](std::string_view label, int top, const char* name = wxStaticTextNameStr) {
        auto* control = new wxStaticText(dialog, wxID_ANY, text(label), wxDefaultPosition, wxDefaultSize, 0, name);
        content->Add(control, 0, wxTOP, top);
        return control;
    };
    line("Quorlan", 10)->SetFont(wxFont(20, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    line("Every Spectrum, from the 16K to the Next.", 2);
    line(fmt::format("Version {}", common::release), 10);
    line(fmt::format("Built {}", common::build_stamp::build_date), 2);
    // Decides only whether a check starts by itself; the button below starts one either way.
    const bool check_on_opening = frontend::config::Config::load().update.check_enabled;
    wxStaticText* status = line(check_on_opening ? "Checking for updates…" : "", 10, "about_status");

    auto* links = new wxBoxSizer(wxHORIZONTAL);
    links->Add(new wxHyperlinkCtrl(dialog, wxID_ANY, "Website", text(kWebsite)), 0, wxRIGHT, 16);
    links->Add(new wxHyperlinkCtrl(dialog, wxID_ANY, "Docs", text(frontend::commands::documentation_url)), 0,
               wxRIGHT, 16);
    content->Add(links, 0, wxTOP, 12);

    auto* community = new wxBoxSizer(wxHORIZONTAL);
    const std::string_view colour = logo_colour(toolbar::system_appearance_is_dark());
    for (const CommunityLink& link : community_links()) {
        const std::string svg = fill_logo(link.logo_svg, colour);
        auto* button = new wxBitmapButton(dialog, wxID_ANY, wxBitmapBundle::FromSVG(svg.c_str(), wxSize(22, 22)),
                                          wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW, wxDefaultValidator,
                                          text(link.name));
        button->SetToolTip(text(link.name));
        button->SetCursor(wxCursor(wxCURSOR_HAND));
        button->Bind(wxEVT_BUTTON, [address = link.address](wxCommandEvent&) { commands::open_url(address); });
        community->Add(button);
    }
    content->Add(community, 0, wxTOP, 8);
    line(kRights, 12);

    auto* check = new wxButton(dialog, wxID_ANY, "Check for updates", wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "about_check");
    auto* licences = new wxButton(dialog, wxID_ANY, text("Licences…"));
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(dialogs::beside_app_icon(dialog, content, 88, 12), 1, wxEXPAND);
    outer->Add(dialogs::button_row({check, licences, new wxButton(dialog, wxID_CANCEL, "Close")}), 0,
               wxEXPAND | wxALL, 6);
    // The fit comes before the centring, which depends on the dialog's final size.
    dialog->SetSizerAndFit(outer);
    dialogs::centre_on_parent(*dialog);

    auto slot = std::make_shared<ManualUpdateSlot>();
    licences->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { commands::open_url(kLicences); });
    // Becomes null when the label is destroyed, so the handlers below test it before use.
    wxWeakRef<wxStaticText> weak_status(status);
    // slot and client are captured by copy, and each click starts another check; all of them
    // report to the same slot.
    check->Bind(wxEVT_BUTTON, [slot, client, weak_status](wxCommandEvent&) {
        if (weak_status) weak_status->SetLabel(text("Checking for updates…"));
        start_manual_update_check(slot, client);
    });
    if (check_on_opening) start_manual_update_check(slot, client);
    // Lives on the stack for the length of the modal loop, which delivers its ticks, and is
    // stopped before the dialog is destroyed.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [slot, weak_status](wxTimerEvent&) {
        if (weak_status) take_outcome(*slot, *weak_status);
    });
    timer.Start(kPollMs, wxTIMER_CONTINUOUS);

    dialogs::show_modal(*dialog);
    timer.Stop();
    // A dialog made with new is not freed by the end of its modal loop; Destroy frees it along
    // with its child controls.
    dialog->Destroy();
}

}  // namespace desktop::about
