/*
 * Builds the text and buttons of the overlay's message pages and picks the folder a browser starts
 * in. The page functions only turn their arguments into a MessagePage: they keep no state and
 * carry nothing out, so acting on the chosen button is left to whoever shows the page.
 * default_browse_dir stands apart and reads the configuration at each call.
 */
#include "desktop/overlay_host/message_pages.hpp"

#include <fmt/format.h>

#include "common/build_stamp/build_stamp.hpp"
#include "common/version.hpp"
#include "frontend/config/config.hpp"
#include "frontend/config/folders.hpp"

namespace desktop::overlay_host {
namespace {

constexpr std::string_view kScanTitle = "Scan / Fix SD Card";
constexpr std::string_view kNotOffered =
    "Reformat is not offered while the card has unsaved changes or is being written — eject it or let the guest "
    "finish, then scan again.";

// The first problem gets no marker because the text in sd_check_report already supplies it: "A"
// and "B" become "A", a line break, then "• B".
std::string bullets(std::span<const std::string> problems) {
    std::string text;
    for (const std::string& problem : problems) {
        if (!text.empty()) text += "\n• ";
        text += problem;
    }
    return text;
}

}  // namespace

MessagePage overlay_about_message() {
    return MessagePage::with_ok("About Quorlan", "Quorlan",
                                fmt::format("Every Spectrum, from the 16K to the Next.\n\nVersion {}\nBuilt {}",
                                            common::release, common::build_stamp::build_date));
}

MessagePage overlay_exit_message() {
    // Button 0, Cancel, is the default; the overlay host acts only on a choice other than the
    // default.
    return MessagePage{"Exit Quorlan", "Quit Quorlan?", "Anything not saved to a card or a state file is lost.",
                       {"Cancel", "Quit"}, 0, overlay::MessageKind::Warning};
}

MessagePage overlay_sd_missing_message(std::uint8_t slot) {
    return MessagePage::with_ok(std::string(kScanTitle), "Nothing to scan",
                                fmt::format("No SD card is attached to slot {}.", slot));
}

MessagePage sd_check_report(std::uint8_t slot, std::string_view label, bool healthy, std::uint64_t files,
                            std::uint64_t folders, std::uint64_t bytes_used, std::span<const std::string> problems,
                            bool reformat_offered) {
    if (healthy) {
        // Sizes count in decimal megabytes, so 2,500,000 bytes reads "2.5 MB".
        return MessagePage::with_ok(
            std::string(kScanTitle), fmt::format("{} looks healthy", label),
            fmt::format("Slot {} — {} file(s), {} folder(s), {:.1f} MB in use.", slot, files, folders,
                        static_cast<double>(bytes_used) / 1'000'000.0));
    }
    const std::string intro = fmt::format("Slot {} has no readable FAT filesystem:\n\n• {}\n\n", slot, bullets(problems));
    const std::string heading = fmt::format("{}: no readable filesystem", label);
    if (!reformat_offered) {
        // With a single button the page can only be acknowledged, so no reformat can follow from
        // it.
        return MessagePage{std::string(kScanTitle), heading, intro + std::string(kNotOffered), {"OK"}, 0,
                           overlay::MessageKind::Warning};
    }
    return MessagePage{std::string(kScanTitle),
                       heading,
                       intro + "Reformatting ERASES everything on the card and writes a fresh, empty filesystem.",
                       {"Cancel", "Reformat…"},
                       0,
                       overlay::MessageKind::Warning};
}

std::string default_browse_dir() {
    // A configured ROM folder is returned as it stands, without checking that it exists.
    if (const auto roms = frontend::config::Config::load().roms_dir) return roms->string();
    if (const auto home = frontend::config::user_home_dir()) return home->string();
    return "/";
}

}  // namespace desktop::overlay_host
