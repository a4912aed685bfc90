#pragma once
// The About dialog: which program and build this is, whether a newer release
// exists (asked on a thread of its own), and links to the web.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/https/https_client.hpp"
#include "frontend/update_check/update_check.hpp"

class wxWindow;

namespace desktop::about {

inline constexpr int kPollMs = 200;

using ManualUpdateOutcome = frontend::update_check::ManualOutcome;

// Where the checks leave their outcome for the dialog's timer; a later
// outcome replaces one not yet taken.
struct ManualUpdateSlot {
    std::mutex mutex;
    std::optional<ManualUpdateOutcome> outcome;
};

// The status line for an outcome.
std::string outcome_text(const ManualUpdateOutcome& outcome);

// The check by hand, stored into the slot.
void run_manual_update_check(const std::shared_ptr<ManualUpdateSlot>& slot,
                             const frontend::https::HttpsClient& client);

// Runs the check on a detached thread; a thread that cannot start ends the
// program.
void start_manual_update_check(std::shared_ptr<ManualUpdateSlot> slot, frontend::https::HttpsClient client);

struct CommunityLink {
    std::string_view name;
    std::string_view logo_svg;  // one colour, filled with the colour inserted
    std::string_view address;
};
const std::array<CommunityLink, 4>& community_links();

// "#d0d0d0" on a dark appearance, else "#404040".
std::string_view logo_colour(bool dark);

// Every "<svg " becomes "<svg fill=\"<colour>\" ".
std::string fill_logo(std::string_view svg, std::string_view colour);

// Runs the modal dialog; the checks ask `client`. It checks on opening only
// when update checks are switched on.
void show_about_dialog(wxWindow* parent,
                       frontend::https::HttpsClient client = frontend::update_check::feed_client());

}  // namespace desktop::about
