#pragma once
// The texts of the window title and the status bar, and what each SD slot's
// picture and tooltip say.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/dialogs/message_dialog.hpp"
#include "desktop/main_window/sd_icons.hpp"
#include "frontend/session/shared_state.hpp"
#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"
#include "machines/services.hpp"
#include "spectrum/fdc.hpp"

namespace desktop::main_window {

// "ZX Spectrum 16K" … "ZX Spectrum Next".
std::string_view long_machine_name(machines::MachineKind kind);
// "Sinclair", "Cursor", "Kempston", "Next Nav".
std::string_view cursor_mode_text(frontend::session::CursorMode mode);

// The mark of a paused emulation and of a stopped tape: two heavy bars,
// which the fonts of a stock desktop have (the pause symbol U+23F8 they lack).
inline constexpr std::string_view pause_mark = "\u275A\u275A";

// "Quorlan — 48K — 100%", with " [PAUSED]" while paused.
std::string window_title(machines::MachineKind kind, std::uint32_t percent, bool paused);
// "100% 3.5MHz", "100% 28MHz ❚❚".
std::string speed_text(std::uint32_t percent, float cpu_mhz, bool paused);
// "▶ name  50%  -2:05" (❚❚ while the motor is off); empty without a tape.
std::string tape_text(const std::optional<machines::TapeStatus>& tape, bool playing);
// "A:●" while a drive is active, "A:○" while only its motor runs.
std::string disk_text(std::span<const spectrum::DriveEntry> drives);
// "SD0 (read-only)" for each card that runs read-only, so that the bar says
// it in words and not only in the picture's tooltip; empty when none does.
std::string sd_read_only_text(const std::array<std::optional<machines::SdSlotInfo>, 2>& cards);
// The wide field's text: the tape's, then the read-only cards'.
std::string media_text(const std::string& tape, const std::string& sd_read_only);

// The sector counts of a slot when its picture was last chosen.
struct SdCounts {
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
};

struct SdSlotView {
    SdIcon picture = SdIcon::Empty;
    std::string tooltip;
};

// The slot's picture and tooltip; updates the remembered counts.
SdSlotView sd_slot_view(std::uint8_t slot, const std::optional<machines::SdSlotInfo>& card, SdCounts& remembered);

// The warning about a card with no valid MBR / FAT layout.
dialogs::MessageDialogContent corrupt_card_warning(std::uint8_t slot, std::string_view image_name);

}  // namespace desktop::main_window
