/*
 * Holds the table of user commands and answers what menus and toolbars ask of each: its texts, its
 * tick, whether it can be used and what it does. Carrying one out has two halves: action() returns
 * a request for the user interface, such as a file dialog, and run() changes SharedState directly.
 * For ejecting a card or changing its protection, run() asks action() first and leaves the state
 * alone when a confirmation is due; apply_card_change() makes the change itself. Helpers turn held
 * keys into key matrices and build the File → Open texts.
 */
#include "frontend/commands/command.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "frontend/commands/links.hpp"
#include "machines/keyboard_matrix.hpp"

namespace frontend::commands {

namespace {

using frontend::session::CursorMode;
using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;
using frontend::session::FileDialogPurpose;
using frontend::session::FileDialogRequest;
using machines::MachineKind;
using T = CommandType;
namespace ui_action = frontend::session::ui_action;

// The parameter's meaning depends on the type: a MachineKind for machines (48K is 1, the Next 5),
// a HotkeyAction for hotkeys, a CursorMode for the cursor keys, 1 to 4 for the window scale and
// the slot for SD cards. run() casts the first three straight to their enums, so the numbers must
// follow those enums. Table order is not parameter order: Cycle Scanlines, with 4, stands after
// the two NMI entries. menu_check_states() reports in table order.
constexpr std::array<Command, command_count> registry = {{
    {T::OpenMedia, CommandId::FileOpen},
    {T::ResetMachine, CommandId::FileReset},
    {T::SaveScreenshot, CommandId::FileScreenshot},
    {T::SaveState, CommandId::FileSaveState},
    {T::LoadState, CommandId::FileLoadState},
    {T::OpenPreferences, CommandId::Preferences},
    {T::ExitApp, CommandId::Exit},
    {T::MachineChoice, CommandId::Machine48K, 1},
    {T::MachineChoice, CommandId::Machine128K, 2},
    {T::MachineChoice, CommandId::MachineNext, 5},
    {T::MachineChoice, CommandId::Machine16K, 0},
    {T::MachineChoice, CommandId::MachinePlus2A, 3},
    {T::MachineChoice, CommandId::MachinePlus3, 4},
    {T::InsertTape, CommandId::TapeInsert},
    {T::TapePlay, CommandId::TapePlay},
    {T::TapeStop, CommandId::TapeStop},
    {T::TapeRewind, CommandId::TapeRewind},
    {T::TapeModeChoice, CommandId::TapeModeTrap, 0},
    {T::TapeModeChoice, CommandId::TapeModeEdge, 1},
    {T::InsertDiskA, CommandId::DiskInsertA},
    {T::EjectDiskA, CommandId::DiskEjectA},
    {T::SaveDiskAAs, CommandId::DiskSaveA},
    {T::WriteProtectDiskA, CommandId::DiskWriteProtectA},
    {T::FlipDiskA, CommandId::DiskFlipA},
    {T::CursorModeChoice, CommandId::InputSinclair, 0},
    {T::CursorModeChoice, CommandId::InputCursor, 1},
    {T::KempstonJoystick, CommandId::InputKempston},
    {T::CaptureMouse, CommandId::InputCaptureMouse},
    {T::CursorModeChoice, CommandId::InputNextNav, 3},
    {T::ToggleDebugger, CommandId::DebugOpen},
    {T::PauseResume, CommandId::DebugPause},
    {T::DebugStep, CommandId::DebugStep},
    {T::DebugStepOver, CommandId::DebugStepOver},
    {T::LoadSymbols, CommandId::DebugSymbols},
    {T::OpenDocumentation, CommandId::HelpDocs},
    {T::RunSetup, CommandId::HelpSetup},
    {T::ShowAbout, CommandId::About},
    {T::NextHotkey, CommandId::HotkeyHardReset, 0},
    {T::NextHotkey, CommandId::HotkeySoftReset, 1},
    {T::NextHotkey, CommandId::HotkeyToggle5060, 2},
    {T::NextHotkey, CommandId::HotkeyCycleTurbo, 3},
    {T::NextHotkey, CommandId::HotkeyMultifaceNmi, 5},
    {T::NextHotkey, CommandId::HotkeyDivMmcNmi, 6},
    {T::NextHotkey, CommandId::HotkeyCycleScanlines, 4},
    {T::WindowScaleChoice, 1},
    {T::WindowScaleChoice, 2},
    {T::WindowScaleChoice, 3},
    {T::WindowScaleChoice, 4},
    {T::ToggleMaintainAspect, CommandId::ViewAspect},
    {T::ToggleFullScreen, CommandId::ViewFullscreen},
    {T::ToggleStatusBar, CommandId::ViewStatusBar},
    {T::ToggleSpriteWindow, CommandId::ViewSpriteRam},
    {T::ToggleToolbar, CommandId::ViewToolbar},
    {T::ToggleOverlay, CommandId::ViewOverlay},
    {T::SdAttach, 0},
    {T::SdEject, 0},
    {T::SdReadOnly, 0},
    {T::SdScanFix, 0},
    {T::SdAttach, 1},
    {T::SdEject, 1},
    {T::SdReadOnly, 1},
    {T::SdScanFix, 1},
}};

// Indexed by MachineKind.
constexpr std::array<std::string_view, 6> machine_labels = {
    "16K Spectrum", "48K Spectrum", "128K Spectrum", "Spectrum +2A (black)", "Spectrum +3", "ZX Spectrum Next"};
// machine_index() checks against the length of machine_labels alone, so this table must have as
// many entries, in the same order.
constexpr std::array<std::string_view, 6> machine_helps = {
    "Emulate the 16K Spectrum", "Emulate the 48K Spectrum", "Emulate the 128K Spectrum",
    "Emulate the Spectrum +2A", "Emulate the Spectrum +3 with floppy drive", "Emulate the ZX Spectrum Next"};

// Indexed by HotkeyAction.
constexpr std::array<std::string_view, 7> hotkey_labels = {
    "Hard Reset", "Soft Reset", "Toggle 50/60 Hz", "Cycle CPU Speed", "Cycle Scanlines", "Multiface NMI", "DivMMC NMI"};
// hotkey_index() is bounded by hotkey_labels alone, so this table and hotkey_keys must be as long
// as that one and in the same order.
constexpr std::array<std::string_view, 7> hotkey_helps = {
    "Next hotkey: hard reset",
    "Next hotkey: soft reset",
    "Next hotkey: toggle 50/60 Hz",
    "Next hotkey: cycle 3.5/7/14/28 MHz",
    "Next hotkey: cycle CRT scanlines (off/25/50/75%)",
    "Next hotkey: Multiface NMI (needs $06 bit3)",
    "Next hotkey: DivMMC NMI menu (needs $06 bit4)"};
// The function key pressed together with Shift. Entry 4, Cycle Scanlines, is F7: accelerator()
// makes Shift+F7 of it, while tooltip() has those keys written into its text.
constexpr std::array<std::string_view, 7> hotkey_keys = {"F1", "F4", "F3", "F8", "F7", "F9", "F2"};

// Indexed by scale - 1.
constexpr std::array<std::string_view, 4> scale_labels = {"1×", "2×", "3×", "4×"};
// The same order and length as scale_labels, since scale_index() serves both.
constexpr std::array<std::string_view, 4> scale_helps = {
    "Window at 1× the native display size", "Window at 2× the native display size",
    "Window at 3× the native display size", "Window at 4× the native display size"};

// Starts with a bar because open_wildcard() appends it to a list already begun. The two constants
// below are whole lists and start with a description; descriptions and patterns take turns, parted
// by bars.
constexpr std::string_view all_files = "|All files (*.*)|*.*";
constexpr std::string_view state_wildcard = "Quorlan save-state (*.qlsv)|*.qlsv|All files (*.*)|*.*";
constexpr std::string_view disk_wildcard = "Disk images (*.dsk;*.edsk)|*.dsk;*.edsk|All files (*.*)|*.*";

// Scales 1 to 4 become 0 to 3, so 3 picks "3×". Other values, 0 included, fall back to the first
// entry instead of reading past the table.
std::size_t scale_index(std::uint8_t scale) { return scale >= 1 && scale <= 4 ? scale - 1u : 0u; }
// A parameter of 7 or more falls back to entry 0, so label, help and keys then all describe Hard
// Reset.
std::size_t hotkey_index(std::uint8_t param) { return param < hotkey_labels.size() ? param : 0u; }
// A parameter of 6 or more falls back to entry 0, the 16K Spectrum. This guards the texts only;
// run() casts the parameter as it is.
std::size_t machine_index(std::uint8_t param) { return param < machine_labels.size() ? param : 0u; }

// For commands that carry a tick. Those without one answer NotApplicable instead, which is not the
// same as Unchecked: menu_check_states() leaves them out.
CheckState check(bool on) { return on ? CheckState::Checked : CheckState::Unchecked; }

// Whether the card in a slot runs read-only: as attached, which a card that
// could only be opened copy-on-write is though writing was asked for; as
// chosen while no card is attached.
bool runs_read_only(const SharedState& state, std::size_t slot) {
    // Both checked() and apply_card_change() come here, so the tick on the menu and the value a
    // toggle starts from agree.
    const std::optional<machines::SdSlotInfo>& card = state.sd_slots[slot];
    return card ? card->read_only : state.sd_read_only[slot];
}

// Ejecting the card of a slot or changing its protection re-attaches it,
// which restarts a Next that runs with it: asked first.
std::optional<ui_action::ConfirmCardChange> card_change_to_confirm(const SharedState& state, std::uint8_t slot,
                                                                   ui_action::ConfirmCardChange::Change change) {
    // None means that the change can be made at once, because another machine is running or the
    // slot has no card path. The slot is used as an index unchecked and must be 0 or 1, which
    // action() sees to.
    if (state.current_machine != MachineKind::SpectrumNext || !state.sd_card_paths[slot]) return std::nullopt;
    return ui_action::ConfirmCardChange{slot, change};
}

// Packs a file request for action(). The purpose tells the receiver what to do with the chosen
// file; only the SD attachment passes a slot, and the others leave it at 0.
UiAction file_dialog(std::string title, std::string wildcard, std::optional<std::string> default_name,
                     FileDialogPurpose purpose, std::uint8_t slot = 0) {
    return ui_action::FileDialog{
        FileDialogRequest{std::move(title), std::move(wildcard), std::move(default_name), purpose, slot}};
}

// Save Disk A As proposes the name of the disk's file.
std::string disk_file_name(const SharedState& state) {
    // The fixed name steps in when the session can offer none.
    return session::disk_file_name(state.drive_status, state.disk_name).value_or("disk.dsk");
}

// The first entry stands for drive A, and zero sides mean that it is empty. The list is tested
// first because front() needs an entry to exist.
bool disk_in(const SharedState& state) { return !state.drive_status.empty() && state.drive_status.front().sides != 0; }

// There is room for one request, not a queue: a second one made before the first is taken replaces
// it.
void request_debugger(SharedState& state, DebuggerCode code) { state.debugger_request = DebuggerRequest{code}; }

}  // namespace

// The views point at string literals, so they stay valid for the whole run. An ampersand marks the
// letter that picks the entry in a menu. The switch has no default, so that compilers can warn
// about a type left out; the return after it serves values outside the enum.
std::string_view Command::label() const {
    switch (type_) {
        case T::OpenMedia: return "&Open…";
        case T::ResetMachine: return "&Reset";
        case T::SaveScreenshot: return "Save &Screenshot…";
        case T::SaveState: return "Save State…";
        case T::LoadState: return "Load State…";
        case T::OpenPreferences: return "&Preferences…";
        case T::ExitApp: return "E&xit";
        case T::MachineChoice: return machine_labels[machine_index(param_)];
        case T::InsertTape: return "Insert Tape…";
        case T::TapePlay: return "Play / Resume";
        case T::TapeStop: return "Stop";
        case T::TapeRewind: return "Rewind";
        // Zero is the fast ROM-trap mode and any other value the real-time one; help(), checked()
        // and run() read the parameter the same way.
        case T::TapeModeChoice: return param_ != 0 ? "Real Time" : "Fast";
        case T::InsertDiskA: return "Insert Disk A…";
        case T::EjectDiskA: return "Eject Disk A";
        case T::SaveDiskAAs: return "Save Disk A As…";
        case T::WriteProtectDiskA: return "Write Protect A";
        case T::FlipDiskA: return "Flip Disk A";
        case T::CursorModeChoice:
            // The registry uses 0, 1 and 3, and 3 takes the last arm. Kempston is a cursor mode
            // too but has a command type of its own.
            return param_ == 0 ? "Sinclair Joystick" : param_ == 1 ? "Spectrum Cursor" : "Next Navigation";
        case T::KempstonJoystick: return "Kempston Joystick";
        case T::CaptureMouse: return "Capture Mouse";
        case T::ToggleDebugger: return "Open Debugger";
        case T::PauseResume: return "Pause / Resume";
        case T::DebugStep: return "Step";
        case T::DebugStepOver: return "Step Over";
        case T::LoadSymbols: return "Load Symbols...";
        case T::OpenDocumentation: return "Quorlan &Documentation";
        case T::RunSetup: return "Run Setup…";
        case T::ShowAbout: return "&About Quorlan";
        case T::NextHotkey: return hotkey_labels[hotkey_index(param_)];
        case T::WindowScaleChoice: return scale_labels[scale_index(param_)];
        case T::ToggleMaintainAspect: return "Maintain Aspect Ratio";
        case T::ToggleFullScreen: return "Full Screen";
        case T::ToggleStatusBar: return "Status Bar";
        case T::ToggleSpriteWindow: return "Sprite RAM…";
        case T::ToggleToolbar: return "Toolbar";
        case T::ToggleOverlay: return "Overlay";
        case T::SdAttach: return "Attach…";
        case T::SdEject: return "Eject";
        case T::SdReadOnly: return "Read-Only";
        case T::SdScanFix: return "Scan / Fix…";
    }
    return {};
}

// Uses the same index helpers as label(), so a parameter out of range still gets the label and the
// help of one and the same entry.
std::string_view Command::help() const {
    switch (type_) {
        case T::OpenMedia: return "Open a snapshot, tape, disk image or .nex";
        case T::ResetMachine: return "Hard reset the machine";
        case T::SaveScreenshot: return "Save a PNG of the current display";
        case T::SaveState: return "Save the full machine state to a file";
        case T::LoadState: return "Restore the machine from a saved state file";
        case T::OpenPreferences: return "Edit Quorlan preferences";
        case T::ExitApp: return "Exit Quorlan";
        case T::MachineChoice: return machine_helps[machine_index(param_)];
        case T::InsertTape: return "Open a TAP or TZX tape file";
        case T::TapePlay: return "Start or resume tape playback";
        case T::TapeStop: return "Stop tape playback";
        case T::TapeRewind: return "Rewind tape to the beginning";
        case T::TapeModeChoice:
            return param_ != 0 ? "Real-time EAR-pin playback (TZX / copy-protected)" : "Fast ROM-trap loading (TAP only)";
        case T::InsertDiskA: return "Open a DSK or EDSK disk image";
        case T::EjectDiskA: return "Remove the current disk from drive A";
        case T::SaveDiskAAs: return "Write modified disk image to file";
        case T::WriteProtectDiskA: return "Toggle write protection for drive A";
        case T::FlipDiskA: return "Flip the disk to access the other side (double-sided images only)";
        case T::CursorModeChoice:
            return param_ == 0   ? "Cursor keys → 6/7/8/9 (Sinclair IF2)"
                   : param_ == 1 ? "Cursor keys → CAPS+5/6/7/8"
                                 : "Cursor keys → the Next's extended keys (NextZXOS menus)";
        case T::KempstonJoystick: return "Cursor keys + Space → Kempston port $1F";
        case T::CaptureMouse:
            return "Capture + hide the pointer so it drives the Kempston mouse (toggle to release)";
        case T::ToggleDebugger: return "Open or close the debugger window";
        case T::PauseResume: return "Pause or resume emulation";
        case T::DebugStep: return "Execute one instruction";
        case T::DebugStepOver: return "Step over call/block";
        case T::LoadSymbols: return "Load an SLD or a symbol export";
        case T::OpenDocumentation: return "Open the online documentation";
        case T::RunSetup: return "Download or locate the ROMs and the ZX Spectrum Next SD card";
        case T::ShowAbout: return "About this emulator";
        case T::NextHotkey: return hotkey_helps[hotkey_index(param_)];
        case T::WindowScaleChoice: return scale_helps[scale_index(param_)];
        case T::ToggleMaintainAspect: return "Letterbox/pillarbox to the correct aspect instead of stretching to fill";
        case T::ToggleFullScreen: return "Fill the screen, hiding the title bar and the desktop";
        case T::ToggleStatusBar: return "Show or hide the bottom status bar";
        case T::ToggleSpriteWindow: return "Open the sprite pattern-RAM viewer (Next)";
        case T::ToggleToolbar: return "Show or hide the icon toolbar";
        case T::ToggleOverlay: return "Show or hide the controller-driven overlay";
        case T::SdAttach:
            // Any parameter other than 0 reads as slot 1, in line with run() and action().
            return param_ == 0 ? "Attach an SD-card image to slot 0 (boot card) — resets"
                               : "Attach an SD-card image to slot 1 (the guest's D: drive) — resets";
        case T::SdEject:
            return param_ == 0 ? "Remove the card from SD slot 0 — resets" : "Remove the card from SD slot 1 — resets";
        case T::SdReadOnly:
            return "Attach read-only (copy-on-write; backing image never modified) — protects a reference dump";
        case T::SdScanFix: return "Check the card's FAT filesystem; offer to reformat it if corrupt or unformatted";
    }
    return {};
}

// Returns an owned string because two cases put theirs together: scale 2 gives "Ctrl+2" and hotkey
// 0 gives "Shift+F1". The Shift keeps the Next's hotkeys apart from the debugger, which has F1 and
// F8 to itself without it.
std::optional<std::string> Command::accelerator() const {
    switch (type_) {
        case T::OpenMedia: return "Ctrl+O";
        case T::ResetMachine: return "Ctrl+R";
        case T::SaveScreenshot: return "Ctrl+S";
        case T::OpenPreferences: return "Ctrl+,";
        case T::ExitApp: return "Ctrl+Q";
        case T::InsertTape: return "Ctrl+T";
        case T::CursorModeChoice: return param_ == 0 ? "Ctrl+J" : param_ == 1 ? "Ctrl+K" : "Ctrl+N";
        case T::KempstonJoystick: return "Ctrl+L";
        case T::CaptureMouse: return "Ctrl+M";
        case T::ToggleDebugger: return "F1";
        case T::PauseResume: return "F5";
        case T::DebugStep: return "F8";
        case T::DebugStepOver: return "F10";
        case T::ToggleFullScreen: return "F11";
        case T::NextHotkey: return "Shift+" + std::string(hotkey_keys[hotkey_index(param_)]);
        case T::WindowScaleChoice: return "Ctrl+" + std::to_string(param_);
        default: return std::nullopt;
    }
}

// Kempston is a radio entry because it shares cursor_mode with the cursor choices, so picking any
// of them replaces the one before. A type that gets a tick in checked() must be listed here as
// well: menu_check_states() passes over Normal entries.
MenuItemKind Command::kind() const {
    switch (type_) {
        case T::MachineChoice:
        case T::TapeModeChoice:
        case T::CursorModeChoice:
        case T::KempstonJoystick:
        case T::WindowScaleChoice: return MenuItemKind::Radio;
        case T::WriteProtectDiskA:
        case T::CaptureMouse:
        case T::ToggleMaintainAspect:
        case T::ToggleFullScreen:
        case T::ToggleStatusBar:
        case T::ToggleSpriteWindow:
        case T::ToggleToolbar:
        case T::ToggleOverlay:
        case T::SdReadOnly: return MenuItemKind::Check;
        default: return MenuItemKind::Normal;
    }
}

// A tab parts the label from the keys: "Full Screen", a tab, then "F11". A command without keys,
// such as Eject Disk A, gives its label alone.
std::string Command::menu_text() const {
    std::string text(label());
    if (const std::optional<std::string> keys = accelerator()) {
        text += '\t';
        text += *keys;
    }
    return text;
}

// Short names for buttons, without ampersands or ellipses. NextHotkey gives "Scanlines" whatever
// its parameter, so of the hotkeys only Cycle Scanlines, parameter 4, can sit on a toolbar that
// uses this text. Types not listed fall back to the menu label, with any ampersand it holds.
std::string_view Command::toolbar_label() const {
    switch (type_) {
        case T::OpenMedia: return "Open";
        case T::ResetMachine: return "Reset";
        case T::SaveScreenshot: return "Screenshot";
        case T::TapePlay: return "Play";
        case T::TapeStop: return "Stop";
        case T::TapeRewind: return "Rewind";
        case T::ToggleDebugger: return "Debugger";
        case T::PauseResume: return "Pause / Resume";
        case T::NextHotkey: return "Scanlines";
        default: return label();
    }
}

// The keys are part of these literals, so a change in accelerator() or hotkey_keys has to be
// repeated here. As in toolbar_label(), the hotkey text suits the scanlines command alone.
std::string_view Command::tooltip() const {
    switch (type_) {
        case T::OpenMedia: return "Open snapshot / tape / disk / .nex  (Ctrl+O)";
        case T::ResetMachine: return "Hard reset the machine  (Ctrl+R)";
        case T::SaveScreenshot: return "Save a screenshot  (Ctrl+S)";
        case T::TapePlay: return "Tape: play / resume";
        case T::TapeStop: return "Tape: stop";
        case T::TapeRewind: return "Tape: rewind to start";
        case T::ToggleDebugger: return "Pause and open the debugger  (F1)";
        case T::PauseResume: return "Pause or resume emulation  (F5)";
        case T::NextHotkey: return "Cycle CRT scanlines  (Shift+F7)";
        default: return help();
    }
}

CheckState Command::checked(const SharedState& state) const {
    switch (type_) {
        // Shows the machine that runs, not the one asked for: run() sets only machine_request, so
        // the tick moves once current_machine has changed. The tape mode below works the same way
        // with tape_mode_request.
        case T::MachineChoice: return check(static_cast<std::uint8_t>(state.current_machine) == param_);
        case T::TapeModeChoice: return check(state.tape_mode == (param_ != 0));
        case T::WriteProtectDiskA: return check(state.disk_write_protect);
        case T::CursorModeChoice: return check(static_cast<std::uint8_t>(state.cursor_mode) == param_);
        // This command has no parameter in the registry, so the mode is compared by name.
        case T::KempstonJoystick: return check(state.cursor_mode == CursorMode::Kempston);
        case T::CaptureMouse: return check(state.mouse_captured);
        case T::WindowScaleChoice: return check(state.scale == param_);
        case T::ToggleMaintainAspect: return check(state.maintain_aspect);
        case T::ToggleStatusBar: return check(state.show_statusbar);
        case T::ToggleSpriteWindow: return check(state.sprite_window_open);
        case T::ToggleToolbar: return check(state.show_toolbar);
        case T::ToggleOverlay: return check(state.overlay_visible);
        case T::SdReadOnly: return check(runs_read_only(state, param_ != 0));
        // Full Screen ends here too, although its kind is Check, so menu_check_states() lists no
        // tick for it.
        default: return CheckState::NotApplicable;
    }
}

// Judges by the state alone. run() does not ask it, so whoever offers the command has to, and has
// to ask again when the machine, the disk or the tape changes.
bool Command::enabled(const SharedState& state) const {
    switch (type_) {
        case T::InsertDiskA:
        // Write protection needs no disk in the drive, because the command only flips a flag in
        // the state.
        case T::WriteProtectDiskA: return state.current_machine == MachineKind::SpectrumPlus3;
        // They act on a disk: none with the drive empty.
        case T::EjectDiskA:
        case T::SaveDiskAAs:
        case T::FlipDiskA: return state.current_machine == MachineKind::SpectrumPlus3 && disk_in(state);
        case T::ToggleSpriteWindow:
        case T::SdAttach:
        case T::SdEject:
        case T::SdReadOnly:
        // Only the machine counts for the SD commands; they stay enabled with the slot empty.
        case T::SdScanFix: return state.current_machine == MachineKind::SpectrumNext;
        // The deck shows whether it runs: Play while stopped, Stop while playing.
        case T::TapePlay: return !state.tape_play;
        // Tested against the same flag that run() sets, so after Play has run this entry is
        // disabled and Stop is enabled, and the other way round.
        case T::TapeStop: return state.tape_play;
        default: return true;
    }
}

// Does the part of a command that needs no dialog. Some cases leave a request in the state for
// another part of the program to take up, others change a setting on the spot. Commands served by
// action() alone, such as OpenMedia or SdAttach, fall to the default and change nothing.
void Command::run(SharedState& state) const {
    // The comparison turns any parameter into 0 or 1, the two slots there are.
    const std::size_t slot = param_ != 0;
    switch (type_) {
        case T::ResetMachine: state.reset_request = true; break;
        // Only a request: current_machine stays as it is here. The cast needs a parameter that is
        // a MachineKind value, as the registry's 0 to 5 are.
        case T::MachineChoice: state.machine_request = static_cast<MachineKind>(param_); break;
        case T::TapePlay: state.tape_play = true; break;
        case T::TapeStop: state.tape_play = false; break;
        case T::TapeRewind:
            // Clears the play flag along with the rewind request, so the tape does not run on from
            // the beginning until Play is chosen again.
            state.tape_play = false;
            state.tape_rewind_request = true;
            break;
        case T::TapeModeChoice: state.tape_mode_request = param_ != 0; break;
        case T::EjectDiskA: state.disk_eject_request = true; break;
        case T::WriteProtectDiskA: state.disk_write_protect = !state.disk_write_protect; break;
        case T::FlipDiskA: state.disk_flip_request = true; break;
        case T::CursorModeChoice:
            state.cursor_mode = static_cast<CursorMode>(param_);
            // Held keys are stored as the machine keys they were mapped to. Letting them go here
            // keeps a cursor key pressed under the old mode from staying down after the mapping
            // has changed.
            release_held_keys(state);
            break;
        case T::KempstonJoystick:
            state.cursor_mode = CursorMode::Kempston;
            release_held_keys(state);
            break;
        case T::CaptureMouse:
            // Asks for the opposite of the present capture and leaves mouse_captured itself alone,
            // so the tick follows the real capture. With the mouse disabled the command does
            // nothing.
            if (state.mouse_enabled) state.mouse_capture_request = !state.mouse_captured;
            break;
        case T::ToggleDebugger:
            state.debugger_visible = !state.debugger_visible;
            // Tested after the flip, so it is opening the window that pauses the machine. Closing
            // it sends no request here, and a paused machine is not resumed by it.
            if (state.debugger_visible) request_debugger(state, DebuggerCode::Pause);
            break;
        case T::PauseResume:
            // One command serves both directions, chosen by whether the machine is paused at this
            // moment.
            request_debugger(state, state.is_paused ? DebuggerCode::Resume : DebuggerCode::Pause);
            break;
        case T::DebugStep: request_debugger(state, DebuggerCode::Step); break;
        case T::DebugStepOver: request_debugger(state, DebuggerCode::StepOver); break;
        case T::NextHotkey: state.hotkey_request = static_cast<machines::HotkeyAction>(param_); break;
        case T::WindowScaleChoice:
            // Setting the scale moves the tick at once, since checked() compares this field; the
            // flag and requested_scale pass the same number on as a request.
            state.scale = param_;
            state.scale_request = true;
            state.requested_scale = param_;
            break;
        case T::ToggleMaintainAspect: state.maintain_aspect = !state.maintain_aspect; break;
        case T::ToggleFullScreen: state.full_screen_request = true; break;
        case T::ToggleStatusBar: state.show_statusbar = !state.show_statusbar; break;
        case T::ToggleSpriteWindow: state.sprite_window_open = !state.sprite_window_open; break;
        case T::ToggleToolbar: state.show_toolbar = !state.show_toolbar; break;
        case T::ToggleOverlay:
            state.overlay_visible = !state.overlay_visible;
            // Tested after the flip, so this happens on opening only: keys held at that moment are
            // let go and none stays down in the machine behind the overlay.
            if (state.overlay_visible) release_held_keys(state);
            break;
        case T::SdEject:
        case T::SdReadOnly:
            // An answer from action() means that the user has to confirm first, so nothing changes
            // here and apply_card_change() is left for after the consent. No answer means no
            // question is due, for example with an empty slot on the Next, and the change is made
            // at once.
            if (!action(state)) {
                const auto change = type_ == T::SdEject ? ui_action::ConfirmCardChange::Change::Eject
                                                        : ui_action::ConfirmCardChange::Change::ReadOnly;
                apply_card_change(state, {static_cast<std::uint8_t>(slot), change});
            }
            break;
        default: break;
    }
}

// Returns what the user interface has to do for a command and changes nothing itself. None means
// that run() does the work. Ejecting a card and changing its protection can go either way
// depending on the state, so the answer has to be asked for at each use and not remembered for a
// type.
std::optional<UiAction> Command::action(const SharedState& state) const {
    const std::uint8_t slot = param_ != 0;
    switch (type_) {
        case T::OpenMedia:
            return file_dialog(open_title(state.current_machine), open_wildcard(state.current_machine), std::nullopt,
                               FileDialogPurpose::Open);
        case T::SaveScreenshot:
            // Dialogs that save propose a file name; those that open a file pass none.
            return file_dialog("Save Screenshot", "PNG image (*.png)|*.png|All files (*.*)|*.*", "quorlan.png",
                               FileDialogPurpose::SaveScreenshot);
        case T::SaveState:
            return file_dialog("Save State", std::string(state_wildcard), "state.qlsv", FileDialogPurpose::SaveState);
        case T::LoadState:
            return file_dialog("Load State", std::string(state_wildcard), std::nullopt, FileDialogPurpose::LoadState);
        case T::OpenPreferences: return ui_action::Preferences{};
        case T::ExitApp: return ui_action::Exit{};
        case T::InsertTape:
            return file_dialog("Insert Tape", "Tape files (*.tap;*.tzx)|*.tap;*.tzx|All files (*.*)|*.*", std::nullopt,
                               FileDialogPurpose::InsertTape);
        case T::InsertDiskA:
            return file_dialog("Insert Disk A", std::string(disk_wildcard), std::nullopt,
                               FileDialogPurpose::InsertDiskA);
        case T::SaveDiskAAs:
            return file_dialog("Save Disk A As", std::string(disk_wildcard), disk_file_name(state),
                               FileDialogPurpose::SaveDiskA);
        case T::LoadSymbols:
            return file_dialog("Load Symbol File", "Symbol files (*.map;*.sym)|*.map;*.sym|All files (*.*)|*.*",
                               std::nullopt, FileDialogPurpose::LoadSymbols);
        case T::OpenDocumentation: return ui_action::OpenUrl{std::string(documentation_url)};
        case T::RunSetup: return ui_action::Setup{};
        case T::ShowAbout: return ui_action::About{};
        case T::SdAttach:
            // The slot goes into the title for the user and into the request as well, so that the
            // chosen file can be matched to its slot.
            return file_dialog("Attach SD card to slot " + std::to_string(slot),
                               "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*", std::nullopt,
                               FileDialogPurpose::AttachSdCard, slot);
        case T::SdScanFix: return ui_action::ScanSdCard{slot};
        case T::SdEject: return card_change_to_confirm(state, slot, ui_action::ConfirmCardChange::Change::Eject);
        case T::SdReadOnly: return card_change_to_confirm(state, slot, ui_action::ConfirmCardChange::Change::ReadOnly);
        default: return std::nullopt;
    }
}

// Makes the change without asking, so a caller must have the user's consent or know that none is
// needed, as run() does. It works on the state only: ejections and attachments are queued, and a
// flag is set for the slot whose choice has changed.
void apply_card_change(SharedState& state, const ui_action::ConfirmCardChange& change) {
    const std::uint8_t slot = change.slot != 0;
    if (change.change == ui_action::ConfirmCardChange::Change::Eject) {
        state.sd_eject_queue.push_back(slot);
        state.sd_choice_to_config[slot] = true;
        return;
    }
    // Turns over what the card runs with, not what was chosen. If writing was chosen but the card
    // runs read-only, the new choice is false, the opposite of the tick the user saw. Turning over
    // the stored choice would give true and leave the tick as it was.
    state.sd_read_only[slot] = !runs_read_only(state, slot);
    state.sd_read_only_to_config[slot] = true;
    // Queues the card's own path again, because the new setting takes effect by attaching the card
    // anew. An empty slot has nothing to queue and just keeps the choice.
    if (state.sd_card_paths[slot]) state.sd_attach_queue.push_back({slot, *state.sd_card_paths[slot]});
}

// Words the question for a change that card_change_to_confirm() has returned. The texts say that
// the Next restarts and its work is lost, so they fit only that case. Slots are numbered 0 and 1,
// as in the help texts.
CardChangeQuestion card_change_question(const ui_action::ConfirmCardChange& change) {
    const unsigned slot = change.slot != 0;
    if (change.change == ui_action::ConfirmCardChange::Change::Eject) {
        return {"Eject SD Card", "Ejecting the card restarts the ZX Spectrum Next. Eject?",
                fmt::format("The card leaves slot {}. Whatever runs on the Next now is lost.", slot), "Eject"};
    }
    return {"SD Card Read-Only", "Changing Read-Only restarts the ZX Spectrum Next. Change it?",
            fmt::format("The card in slot {} is attached again with the new setting. Whatever runs on the Next now "
                        "is lost.",
                        slot),
            "Change"};
}

// Builds the matrices afresh from everything held instead of clearing single keys. If two host
// keys stand for the same machine key, releasing one leaves the other's entry, and the key stays
// down. It has to run after every change to held_keys, or the machine goes on seeing the old keys.
void rebuild_key_matrices(SharedState& state) {
    std::vector<machines::PressedKey> pressed;
    pressed.reserve(state.held_keys.size());
    for (const auto& [code, key] : state.held_keys) pressed.push_back(key);
    const machines::KeyboardMatrices matrices = machines::build_keyboard_matrix(pressed);
    // All three results come from one build and are stored together, so that they describe the
    // same set of held keys.
    state.key_matrix = matrices.main;
    state.extended_key_matrix = matrices.extended;
    state.extended_keys = matrices.extended_bits;
}

// The keys must be cleared before the rebuild, which reads them; the other way round, the old keys
// would be pressed once more. The joystick is held apart from the key matrices and has to be reset
// by itself.
void release_held_keys(SharedState& state) {
    state.held_keys.clear();
    rebuild_key_matrices(state);
    state.desktop_joystick = {};
}

// Check entries are reported whether on or off, radio entries only when chosen. With a 128K
// running, Machine128K is listed with true and the other machines do not appear at all.
std::vector<std::pair<CommandId, bool>> menu_check_states(const SharedState& state) {
    std::vector<std::pair<CommandId, bool>> states;
    for (const Command& command : registry) {
        const CheckState checked = command.checked(state);
        // Without the second test Full Screen, which has no known state here, would be reported as
        // unticked.
        if (command.kind() == MenuItemKind::Check && checked != CheckState::NotApplicable) {
            states.emplace_back(command.id(), checked == CheckState::Checked);
        } else if (command.kind() == MenuItemKind::Radio && checked == CheckState::Checked) {
            states.emplace_back(command.id(), true);
        }
    }
    return states;
}

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const Command> all_commands() { return registry; }

// Walks the table and returns a copy of the first entry with the id, so ids have to be unique for
// every entry to be reachable.
std::optional<Command> find_command(CommandId id) {
    for (const Command& command : registry) {
        if (command.id() == id) return command;
    }
    return std::nullopt;
}

namespace {

// What File → Open offers first on a machine: the files it takes itself.
struct OpenFiles {
    // Stands before " files" in the first filter's description.
    std::string_view name;
    // Patterns joined by semicolons. open_wildcard() uses them twice, in the text the user reads
    // and as the filter itself.
    std::string_view patterns;
    std::string_view title;
};

// Serves as the second filter on every machine and as the Next's own first one, so on the Next
// both offer the same patterns. A new file type has to be added here and, where a machine takes it
// itself, in open_files().
constexpr std::string_view all_supported = "*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk";

// The views returned point at string literals, which outlive the local constants they are copied
// from.
OpenFiles open_files(MachineKind kind) {
    constexpr std::string_view snapshots_and_tapes = "*.sna;*.z80;*.tap;*.tzx";
    constexpr std::string_view with_disks = "*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk";
    switch (kind) {
        case MachineKind::Spectrum16K: return {"16K", snapshots_and_tapes, "Open snapshot or tape"};
        case MachineKind::Spectrum48K: return {"48K", snapshots_and_tapes, "Open snapshot or tape"};
        case MachineKind::Spectrum128K: return {"128K", snapshots_and_tapes, "Open snapshot or tape"};
        case MachineKind::SpectrumPlus2A: return {"+2A", with_disks, "Open snapshot, tape or disk"};
        case MachineKind::SpectrumPlus3: return {"+3", with_disks, "Open snapshot, tape or disk"};
        // The Next opens tapes and disks too, on the machine they need.
        case MachineKind::SpectrumNext: return {"Next", all_supported, "Open snapshot, tape, disk or .nex"};
    }
    // For a value that none of the cases covers: no machine name, every supported pattern and a
    // plain title.
    return {"", all_supported, "Open"};
}

}  // namespace

// Joins three pairs of description and patterns: the machine's own files, all supported ones, then
// all files. On a 48K it starts "48K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx|All
// supported (". Each pair after the first brings its own leading bar, so the list neither starts
// nor ends with one.
std::string open_wildcard(MachineKind kind) {
    const OpenFiles files = open_files(kind);
    std::string wildcard;
    wildcard.append(files.name).append(" files (").append(files.patterns).append(")|").append(files.patterns);
    wildcard.append("|All supported (").append(all_supported).append(")|").append(all_supported);
    wildcard.append(all_files);
    return wildcard;
}

std::string open_title(MachineKind kind) { return std::string(open_files(kind).title); }

}  // namespace frontend::commands
