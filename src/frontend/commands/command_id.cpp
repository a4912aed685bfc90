/*
 * Turns a command id into its text by using the id's numeric value as an index into a fixed table.
 */
#include "frontend/commands/command_id.hpp"

#include <array>

namespace frontend::commands {

namespace {
// Entries must stand in the enumerator order of CommandId, since position is the only link between
// them. A swapped pair still compiles but mislabels both ids, and a missing entry shifts the later
// names and leaves an empty one at the end.
constexpr std::array<std::string_view, command_count> names = {
    "FileOpen", "FileReset", "FileScreenshot", "FileSaveState", "FileLoadState", "Preferences", "Exit",
    "Machine48K", "Machine128K", "MachineNext", "Machine16K", "MachinePlus2A", "MachinePlus3",
    "TapeInsert", "TapePlay", "TapeStop", "TapeRewind", "TapeModeTrap", "TapeModeEdge",
    "DiskInsertA", "DiskEjectA", "DiskSaveA", "DiskWriteProtectA", "DiskFlipA",
    "InputSinclair", "InputCursor", "InputKempston", "InputCaptureMouse", "InputNextNav",
    "DebugOpen", "DebugPause", "DebugStep", "DebugStepOver", "DebugSymbols",
    "HelpDocs", "HelpSetup", "About",
    "HotkeyHardReset", "HotkeySoftReset", "HotkeyToggle5060", "HotkeyCycleTurbo", "HotkeyMultifaceNmi",
    "HotkeyDivMmcNmi", "HotkeyCycleScanlines",
    "ViewScale1", "ViewScale2", "ViewScale3", "ViewScale4", "ViewAspect", "ViewFullscreen", "ViewStatusBar",
    "ViewSpriteRam", "ViewToolbar", "ViewOverlay",
    "Sd0Attach", "Sd0Eject", "Sd0ReadOnly", "Sd0Scan", "Sd1Attach", "Sd1Eject", "Sd1ReadOnly", "Sd1Scan",
};
}  // namespace

std::string_view command_name(CommandId id) {
    const auto index = static_cast<std::size_t>(id);
    // A value cast from outside the enumeration, such as 62, yields "unknown" instead of reading
    // past the table.
    return index < names.size() ? names[index] : std::string_view("unknown");
}
}  // namespace frontend::commands
