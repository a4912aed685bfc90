#pragma once
// Scan / Fix for an SD slot: whether the attached card holds a readable FAT
// volume, and the offer to reformat it when it does not.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/dialogs/message_dialog.hpp"
#include "sdcard/volume_scan.hpp"

namespace desktop::dialogs {

// The card's name: the path's last component when that is a file name, else
// the whole path; invalid UTF-8 shown as U+FFFD.
std::string card_name(const std::filesystem::path& path);

// The dialog for a slot: none attached (no image), healthy, or problems,
// with "Reformat…" only when `reformat_offered`.
MessageDialogContent sd_health_content(std::uint8_t slot, const std::optional<std::filesystem::path>& image,
                                       const sdcard::VolumeReport& report, bool reformat_offered);

}  // namespace desktop::dialogs
