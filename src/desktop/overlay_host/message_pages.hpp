#pragma once
// The overlay's message pages for About, Exit and the SD-card check, and the
// file browser's start folder.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "overlay/message_page.hpp"

namespace desktop::overlay_host {

using overlay::MessagePage;

MessagePage overlay_about_message();
// "Cancel", "Quit"; Back cancels.
MessagePage overlay_exit_message();
MessagePage overlay_sd_missing_message(std::uint8_t slot);

// The card's health report. An unhealthy card offers "Cancel", "Reformat…"
// when `reformat_offered`; otherwise one "OK" and the reason it is not.
MessagePage sd_check_report(std::uint8_t slot, std::string_view label, bool healthy, std::uint64_t files,
                            std::uint64_t folders, std::uint64_t bytes_used, std::span<const std::string> problems,
                            bool reformat_offered = true);

// The configured ROM folder, else the home folder, else "/".
std::string default_browse_dir();

}  // namespace desktop::overlay_host
