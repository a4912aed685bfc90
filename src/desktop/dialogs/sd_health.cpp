/*
 * Turns the result of a card check into a message dialog, and the user's answer into a request.
 * sd_health_content tests its cases in order, no card, healthy, then unreadable without and with
 * the offer, so each return relies on what the earlier ones ruled out. show_sd_health_dialog
 * reformats nothing itself: it leaves a flag and the slot in the shared state.
 */
#include "desktop/dialogs/sd_health.hpp"

#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <wx/defs.h>

namespace desktop::dialogs {

namespace {
constexpr const char* kTitle = "Scan / Fix SD Card";
}  // namespace

MessageDialogContent sd_health_content(std::uint8_t slot, const sd_health::SlotCheck& check) {
    if (!check.path) {
        return {kTitle, "", fmt::format("No SD card is attached to slot {}.", slot), {{"OK", wxID_OK}}, 480, 240};
    }
    const sdcard::VolumeReport& report = check.volume;
    // Megabytes are decimal here: 31,500,000 bytes shows as "31.5 MB".
    if (report.healthy) {
        return {kTitle,
                fmt::format("{} looks healthy", check.card_name),
                fmt::format("Slot {} — {} file(s), {} folder(s), {:.1f} MB in use.", slot, report.files, report.folders,
                            static_cast<double>(report.bytes) / 1000000.0),
                {{"OK", wxID_OK}},
                480,
                240};
    }
    // The format string supplies the first bullet and the join the later ones, so two problems
    // give two bulleted lines.
    const std::string problems =
        fmt::format("Slot {} has no readable FAT filesystem:\n\n• {}\n\n", slot, fmt::join(report.problems, "\n• "));
    const std::string heading = fmt::format("{}: no readable filesystem", check.card_name);
    if (!check.reformat_offered) {
        return {kTitle, heading, problems + sd_health::kReformatWithheld, {{"OK", wxID_OK}}, 480, 240};
    }
    return {kTitle,
            heading,
            problems + "Reformatting ERASES everything on the card and writes a fresh, empty filesystem.",
            {{"Cancel", wxID_CANCEL}, {"Reformat…", wxID_OK}},
            480,
            240};
}

void show_sd_health_dialog(wxWindow* parent, frontend::session::SharedState& shared, std::uint8_t slot) {
    const sd_health::SlotCheck check = sd_health::check_slot(shared, slot);
    const int answer = show_message_dialog(sd_health_content(slot, check), parent);
    // Only the Reformat… button of the offer asks; every other dialog's OK
    // shares its id.
    if (!check.reformat_offered || answer != wxID_OK) return;
    // Both fields change under one lock, so a reader holding the mutex cannot see the flag with an
    // old slot.
    std::lock_guard lock(shared.mutex);
    shared.sd_reformat_request = true;
    shared.sd_reformat_slot = slot;
}

}  // namespace desktop::dialogs
