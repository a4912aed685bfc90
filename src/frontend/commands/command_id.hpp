/*
 * Numbers the commands consecutively from 0, so that an id doubles as an index into the name table
 * and can be computed from a command's parameter.
 */
#pragma once
// The identifiers of the commands.

#include <cstdint>
#include <string_view>

namespace frontend::commands {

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
    // Command computes these ids as 43 + scale, so ViewScale1 must stay at 44 and the four scales
    // consecutive.
    ViewScale1, ViewScale2, ViewScale3, ViewScale4, ViewAspect, ViewFullscreen, ViewStatusBar, ViewSpriteRam,
    ViewToolbar, ViewOverlay,
    // The slot 1 ids repeat the slot 0 order exactly 4 higher: Sd0Eject is 55, Sd1Eject 59.
    Sd0Attach, Sd0Eject, Sd0ReadOnly, Sd0Scan, Sd1Attach, Sd1Eject, Sd1ReadOnly, Sd1Scan,
};
// Must equal the last enumerator plus one (Sd1Scan is 61), as it sizes the name table.
inline constexpr std::size_t command_count = 62;

// The enumerator's name ("FileOpen"), as log messages name a command.
std::string_view command_name(CommandId id);

}  // namespace frontend::commands
