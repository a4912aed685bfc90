/*
 * Turns machine, tape, drive and card states into the words of the window title and status bar,
 * and into the picture and tooltip of each SD slot. The functions keep no state of their own: for
 * the slots, the caller holds the sector counts seen last, which show activity by having changed
 * since the previous call. Text with nothing to report is empty, which lets the parts of the wide
 * field be joined without stray gaps.
 */
#include "desktop/main_window/status_texts.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <wx/defs.h>

namespace desktop::main_window {

using machines::MachineKind;

std::string_view long_machine_name(MachineKind kind) {
    switch (kind) {
        case MachineKind::Spectrum16K: return "ZX Spectrum 16K";
        case MachineKind::Spectrum48K: return "ZX Spectrum 48K";
        case MachineKind::Spectrum128K: return "ZX Spectrum 128K";
        case MachineKind::SpectrumPlus2A: return "ZX Spectrum +2A";
        case MachineKind::SpectrumPlus3: return "ZX Spectrum +3";
        case MachineKind::SpectrumNext: return "ZX Spectrum Next";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string_view cursor_mode_text(frontend::session::CursorMode mode) {
    using frontend::session::CursorMode;
    switch (mode) {
        case CursorMode::SinclairJoystick: return "Sinclair";
        case CursorMode::SpectrumCursor: return "Cursor";
        case CursorMode::Kempston: return "Kempston";
        case CursorMode::NextNavigation: return "Next Nav";
    }
    return "?";
}

std::string window_title(MachineKind kind, std::uint32_t percent, bool paused) {
    return fmt::format("Quorlan — {} — {}%{}", machines::short_name(kind), percent, paused ? " [PAUSED]" : "");
}

std::string speed_text(std::uint32_t percent, float cpu_mhz, bool paused) {
    // A clock within 0.05 of a whole number loses its decimals: 27.98 shows as 28, 3.5 as 3.5.
    const bool whole = std::fabs(cpu_mhz - std::round(cpu_mhz)) < 0.05f;
    const std::string clock = whole ? fmt::format("{:.0f}", cpu_mhz) : fmt::format("{:.1f}", cpu_mhz);
    return fmt::format("{}% {}MHz{}", percent, clock, paused ? fmt::format(" {}", pause_mark) : "");
}

namespace {

// Whole seconds as an unsigned 32-bit count: fraction cut, negative or NaN
// as 0, too large as the largest count.
std::uint32_t whole_seconds(float seconds) {
    // Written as a negation because comparisons with NaN are false, so NaN ends here too.
    if (!(seconds > 0)) return 0;
    // The limit is 2 to the power 32: converting a float that large to 32 bits is undefined, so it
    // must be caught before the cast.
    if (seconds >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(seconds);
}

}  // namespace

std::string tape_text(const std::optional<machines::TapeStatus>& tape, bool playing) {
    if (!tape) return {};
    const std::uint32_t left = whole_seconds(tape->seconds_left);
    // Progress is a fraction, 0.5 showing as 50%. With 125.9 seconds left the count is 125, shown
    // as -2:05; the seconds are padded to two digits.
    return fmt::format("{} {}  {:.0f}%  -{}:{:02}", playing ? "▶" : pause_mark, tape->name, tape->progress * 100.0f,
                       left / 60, left % 60);
}

std::string disk_text(std::span<const spectrum::DriveEntry> drives) {
    std::string text;
    for (const spectrum::DriveEntry& drive : drives) {
        if (!drive.motor_on && !drive.active) continue;
        // The space after each drive separates it from the next; the last one is trimmed below.
        text += fmt::format("{}:{} ", drive.side, drive.active ? "●" : "○");
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string sd_read_only_text(const std::array<std::optional<machines::SdSlotInfo>, 2>& cards) {
    std::string text;
    for (std::size_t slot = 0; slot < cards.size(); ++slot) {
        if (!cards[slot] || !cards[slot]->read_only) continue;
        if (!text.empty()) text += "  ";
        text += fmt::format("SD{} (read-only)", slot);
    }
    return text;
}

std::string media_text(const std::string& tape, const std::string& sd_read_only) {
    if (tape.empty() || sd_read_only.empty()) return tape + sd_read_only;
    return tape + "   " + sd_read_only;
}

SdSlotView sd_slot_view(std::uint8_t slot, const std::optional<machines::SdSlotInfo>& card, SdCounts& remembered) {
    if (!card) {
        // Forgetting the counts makes the next card compare against zero, not against the card
        // that was taken out.
        remembered = {};
        return {SdIcon::Empty, fmt::format("SD{}: empty", slot)};
    }
    const std::string_view name = card->file_name.empty() ? std::string_view("card") : card->file_name;
    const SdCounts seen = remembered;
    // Updated before the validity check, so a corrupt card's counts are followed too and old
    // activity does not show once it becomes valid.
    remembered = {card->reads, card->writes};
    if (!card->valid) return {SdIcon::Corrupt, fmt::format("SD{}: {} — corrupt / unformatted", slot, name)};
    SdIcon picture = SdIcon::Idle;
    // Writing goes before reading, and both before unsaved changes: a card that was read and
    // written since the last call shows as being written. Any difference counts, so counts that
    // start again from zero are noticed as well.
    if (card->writes != seen.writes) {
        picture = SdIcon::Writing;
    } else if (card->reads != seen.reads) {
        picture = SdIcon::Reading;
    } else if (card->dirty) {
        picture = SdIcon::Unsaved;
    }
    // A read-only card can still hold unsaved changes; the tooltip says so even while the picture
    // shows reading or writing.
    const std::string_view mode = !card->read_only ? "read-write"
                                  : card->dirty    ? "read-only, unsaved changes"
                                                   : "read-only";
    return {picture, fmt::format("SD{}: {} ({})", slot, name, mode)};
}

dialogs::MessageDialogContent corrupt_card_warning(std::uint8_t slot, std::string_view image_name) {
    const std::string who = image_name.empty() ? std::string("The SD card") : fmt::format("\"{}\"", image_name);
    return {"SD Card",
            "SD card corrupt or unformatted",
            fmt::format("{} in slot {} appears corrupt or unformatted — no valid MBR / FAT partition was found.\n\n"
                        "The Next may show an \"Error Mounting SD Card\" screen.",
                        who, slot),
            {{"Ignore", wxID_CANCEL}, {"Scan / Fix…", wxID_OK}},
            480,
            240};
}

}  // namespace desktop::main_window
