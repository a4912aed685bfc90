#pragma once
// The check behind Scan / Fix of an SD slot, shared by the health dialog and
// the overlay: the card's changes are flushed to its image first, the image
// is scanned without the shared lock, and reformatting is offered only when
// it cannot erase anything the emulation is using.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "frontend/session/shared_state.hpp"
#include "sdcard/volume_scan.hpp"

namespace desktop::sd_health {

// The last line of a broken card's report when reformatting is withheld.
inline constexpr const char* kReformatWithheld =
    "Reformat is not offered while the card has unsaved changes or is being written \u2014 eject it or let the guest "
    "finish, then scan again.";

inline constexpr std::chrono::milliseconds kFlushWait{2000};

struct SlotCheck {
    std::optional<std::filesystem::path> path;  // none: no card in the slot
    std::string card_name;                      // the file name, or the whole path when it has none
    sdcard::VolumeReport volume;
    bool reformat_offered = false;  // broken, writable, no unsaved changes, not written during the scan
};

// The name a report gives the card at `path`.
std::string card_name(const std::filesystem::path& path);

// GUI thread. Waits at most `flush_wait` for the emulation to flush the card.
SlotCheck check_slot(frontend::session::SharedState& shared, std::uint8_t slot,
                     std::chrono::milliseconds flush_wait = kFlushWait);

}  // namespace desktop::sd_health
