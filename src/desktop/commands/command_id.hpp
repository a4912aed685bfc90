#pragma once
// The identifiers of the desktop's commands and their toolkit ids.

#include <cstdint>
#include <optional>
#include <string_view>

namespace desktop::commands {

enum class CommandId : std::uint32_t {
    FileOpen, FileReset, FileScreenshot, FileSaveState, FileLoadState, Preferences, Exit,
    Machine48K, Machine128K, MachineNext, Machine16K, MachinePlus2A, MachinePlus3,
    TapeInsert, TapePlay, TapeStop, TapeRewind, TapeModeTrap, TapeModeEdge,
    DiskInsertA, DiskEjectA, DiskSaveA, DiskWriteProtectA, DiskFlipA,
    InputSinclair, InputCursor, InputKempston, InputCaptureMouse, InputNextNav,
    DebugOpen, DebugPause, DebugStep, DebugStepOver, DebugSymbols,
    HelpDocs, HelpSetup, About,
    HotkeyHardReset, HotkeySoftReset, HotkeyToggle5060, HotkeyCycleTurbo, HotkeyMultifaceNmi, HotkeyDivMmcNmi,
    HotkeyCycleScanlines,
    ViewScale1, ViewScale2, ViewScale3, ViewScale4, ViewAspect, ViewFullscreen, ViewStatusBar, ViewSpriteRam,
    ViewToolbar, ViewOverlay,
    Sd0Attach, Sd0Eject, Sd0ReadOnly, Sd0Scan, Sd1Attach, Sd1Eject, Sd1ReadOnly, Sd1Scan,
};
inline constexpr std::size_t command_count = 62;

// The enumerator's name ("FileOpen"), as log messages name a command.
std::string_view command_name(CommandId id);

// The stock toolkit ids that three commands use (wxID_PREFERENCES, wxID_EXIT,
// wxID_ABOUT); every other command's menu item and tool is 6001 + its id.
inline constexpr int toolkit_preferences_id = 5022;
inline constexpr int toolkit_exit_id = 5006;
inline constexpr int toolkit_about_id = 5014;
inline constexpr int toolkit_first_command_id = 6001;

int toolkit_id(CommandId id);
// The command whose menu item or tool has this toolkit id; none for others.
std::optional<CommandId> command_for_toolkit_id(int toolkit_id);

}  // namespace desktop::commands
