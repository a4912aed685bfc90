/*
 * Gives each command its log name and its toolkit id, and turns a toolkit id back into a command.
 * Both the name table and the ids counted from 6001 rest on the enumerator's numeric value, so
 * reordering CommandId changes them. A command with a stock id needs a case in both switches, or
 * the way back no longer matches the way out.
 */
#include "desktop/commands/command_id.hpp"

#include <array>

namespace desktop::commands {

namespace {
// In the order of CommandId, as command_name indexes it by value. A missing entry at the end would
// compile and leave an empty name.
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
    return index < names.size() ? names[index] : std::string_view("unknown");
}

int toolkit_id(CommandId id) {
    switch (id) {
        case CommandId::Preferences: return toolkit_preferences_id;
        case CommandId::Exit: return toolkit_exit_id;
        case CommandId::About: return toolkit_about_id;
        default: return toolkit_first_command_id + static_cast<int>(id);
    }
}

std::optional<CommandId> command_for_toolkit_id(int toolkit_id) {
    switch (toolkit_id) {
        case toolkit_preferences_id: return CommandId::Preferences;
        case toolkit_exit_id: return CommandId::Exit;
        case toolkit_about_id: return CommandId::About;
        default: break;
    }
    const int index = toolkit_id - toolkit_first_command_id;
    // With 62 commands, 6001 is FileOpen and 6062 is Sd1Scan; 6063 and anything below 6001 that is
    // not a stock id yield none.
    if (index < 0 || index >= static_cast<int>(command_count)) return std::nullopt;
    return static_cast<CommandId>(index);
}

}  // namespace desktop::commands
