/*
 * Checks the frontend's commands against a shared state: the check mark they show, whether they
 * are enabled, the UI action they hand out and the fields they write when run. The main test walks
 * a table. A row prepares a new SharedState, the command answers its three questions, a snapshot
 * of the state is edited into the expected result, and only then does the command run and the
 * state get compared. The other tests cover confirmed SD-card changes, the wildcard and title of
 * the open dialog per machine, the single slot for a pending action, and the pairs from which the
 * menu sets its marks.
 */
#include "frontend/commands/command.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>

namespace frontend::commands {
namespace {

using frontend::session::CursorMode;
using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;
using frontend::session::FileDialogPurpose;
using frontend::session::FileDialogRequest;
using frontend::session::SdAttachRequest;
using machines::HotkeyAction;
using machines::MachineKind;
namespace ui_action = frontend::session::ui_action;
using CardChange = ui_action::ConfirmCardChange::Change;

// The fields of the shared state that commands write.
struct Fields {
    // Optional, so that "nothing asked" differs from asking for the machine already running:
    // picking the 48K while on the 48K still has to leave a request here.
    std::optional<MachineKind> machine_request;
    bool reset_request, tape_play, tape_rewind_request;
    // False asks for the fast mode and true for real time, so only an empty optional can mean that
    // no mode was asked for.
    std::optional<bool> tape_mode_request;
    bool disk_eject_request, disk_flip_request, disk_write_protect;
    CursorMode cursor_mode;
    // Only the number of held keys is kept. The comparison sees keys added or dropped, but not one
    // key exchanged for another.
    std::size_t held_keys;
    std::array<std::uint8_t, 8> key_matrix, extended_key_matrix;
    std::uint16_t extended_keys;
    machines::JoystickState desktop_joystick;
    std::optional<bool> mouse_capture_request;
    bool debugger_visible;
    // Holds one request, not a queue: a command that writes here replaces whatever was still
    // waiting.
    std::optional<DebuggerRequest> debugger_request;
    std::optional<HotkeyAction> hotkey_request;
    std::uint8_t scale;
    bool scale_request;
    std::uint8_t requested_scale;
    bool maintain_aspect, full_screen_request, show_statusbar, sprite_window_open, show_toolbar, overlay_visible;
    std::vector<std::uint8_t> sd_eject_queue;
    std::array<bool, 2> sd_read_only;
    std::vector<SdAttachRequest> sd_attach_queue;

    // Compares member by member, so a command that writes one field too many fails its row. A
    // field of the shared state that is not listed in this struct goes unnoticed, whatever a
    // command does to it.
    bool operator==(const Fields&) const = default;
};

// The values are matched to the members of Fields by position. A new field needs its value at the
// same place here, and since many neighbours are bools, two values in the wrong order would still
// compile.
Fields fields(const SharedState& s) {
    return {s.machine_request,   s.reset_request,      s.tape_play,          s.tape_rewind_request,
            s.tape_mode_request, s.disk_eject_request, s.disk_flip_request,  s.disk_write_protect,
            s.cursor_mode,       s.held_keys.size(),   s.key_matrix,         s.extended_key_matrix,
            s.extended_keys,     s.desktop_joystick,   s.mouse_capture_request, s.debugger_visible,
            s.debugger_request,  s.hotkey_request,     s.scale,              s.scale_request,
            s.requested_scale,   s.maintain_aspect,    s.full_screen_request, s.show_statusbar,
            s.sprite_window_open, s.show_toolbar,      s.overlay_visible,    s.sd_eject_queue,
            s.sd_read_only,      s.sd_attach_queue};
}

// Leaves a trace in every place that keys_released() clears, so a command that forgets one of them
// is caught. In the matrices a pressed key is a zero bit: 0xFE in row 1 has bit 0 pressed and 0xFD
// in row 2 has bit 1 pressed. In extended_keys and the joystick a set bit or a true value is the
// pressed one.
void hold_keys(SharedState& s) {
    s.held_keys[0x41] = machines::PressedKey{1, 0};
    s.key_matrix[1] = 0xFE;
    s.extended_key_matrix[2] = 0xFD;
    s.extended_keys = 0x0100;
    s.desktop_joystick[3] = true;
    s.desktop_joystick[4] = true;
}

// The expected state after a release, the counterpart of hold_keys(). Idle is 0xFF for the two
// matrices but zero for the extended keys and the joystick, as their bits have opposite senses.
// The signature fits Change, so rows can use the function directly as their whole expectation.
void keys_released(Fields& f) {
    f.held_keys = 0;
    f.key_matrix.fill(0xFF);
    f.extended_key_matrix.fill(0xFF);
    f.extended_keys = 0;
    f.desktop_joystick = {};
}

// Builds the action expected from a command that opens a file dialog. Save dialogs pass a proposed
// file name and open dialogs pass nullopt; the slot matters to the SD-card rows alone, hence its
// default of 0.
UiAction dialog(std::string title, std::string wildcard, std::optional<std::string> name, FileDialogPurpose purpose,
                std::uint8_t slot = 0) {
    return ui_action::FileDialog{FileDialogRequest{std::move(title), std::move(wildcard), std::move(name), purpose, slot}};
}

using Prepare = std::function<void(SharedState&)>;
using Change = std::function<void(Fields&)>;
// The row then runs on the state the loop sets up, which is a default SharedState on the Next.
const Prepare as_is = [](SharedState&) {};
// Expects run() to leave all of Fields alone, as it must for commands that hand their work to the
// caller as an action.
const Change nothing = [](Fields&) {};
// Captures the kind by value because the returned function is called long after on() has returned.
// It replaces the Next that the loop sets beforehand.
Prepare on(MachineKind kind) {
    return [kind](SharedState& s) { s.current_machine = kind; };
}
// A +3 whose drive A shows `drive`; the desktop's name of the last disk file.
Prepare plus3_with(spectrum::DriveEntry drive) {
    // The disk name is set whatever the drive holds. That lets the save rows show that the name is
    // proposed only when the drive's disk has a file, and that "disk.dsk" is proposed otherwise.
    return [drive](SharedState& s) {
        s.current_machine = MachineKind::SpectrumPlus3;
        s.drive_status = {drive};
        s.disk_name = "Head Over Heels.dsk";
    };
}

// For commands that carry no mark at all. This is not the same as an unchecked mark: the menu test
// below expects check items with this value to be left out, and unchecked ones to be reported as
// false.
constexpr auto na = CheckState::NotApplicable;
constexpr auto yes = CheckState::Checked;
constexpr auto no = CheckState::Unchecked;

// The three answers and the effect are separate. A disabled command still gives its action and
// still writes its fields when run: ejecting a disk on the Next is disabled, yet run() sets
// disk_eject_request. Whoever calls run() therefore has to ask enabled() first.
TEST(Commands, CheckedEnabledAndEffectsFromTheState) {
    // `before` edits the real state and `after` edits the snapshot taken once `before` has run. So
    // `after` names only what run() changes, and a field set up by `before` is expected to survive
    // unless `after` says otherwise.
    struct Row {
        const char* what;
        CommandId id;
        Prepare before;
        CheckState checked;
        bool enabled;
        Change after;
        std::optional<UiAction> action;
    };
    // A wildcard is a chain of label and pattern list, joined by bars. The machine's own files
    // come first, then everything supported, then all files; for the Next the first two entries
    // list the same patterns.
    const std::string next_open =
        "Next files (*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)"
        "|*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk"
        "|All supported (*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)"
        "|*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk|All files (*.*)|*.*";
    const std::string state_files = "Quorlan save-state (*.qlsv)|*.qlsv|All files (*.*)|*.*";
    const std::string sd_files = "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*";
    const std::string disk_files = "Disk images (*.dsk;*.edsk)|*.dsk;*.edsk|All files (*.*)|*.*";
    // The drive cases differ in two members: one side with a file, one side without a file, and an
    // entry with neither. The last counts as an empty drive, for which eject, flip and save are
    // disabled.
    const spectrum::DriveEntry file_disk{.sides = 1, .has_file = true};
    const Row rows[] = {
        {"open on the Next", CommandId::FileOpen, on(MachineKind::SpectrumNext), na, true, nothing,
         dialog("Open snapshot, tape, disk or .nex", next_open, std::nullopt, FileDialogPurpose::Open)},
        {"reset", CommandId::FileReset, as_is, na, true, [](Fields& f) { f.reset_request = true; }, std::nullopt},
        {"screenshot", CommandId::FileScreenshot, as_is, na, true, nothing,
         dialog("Save Screenshot", "PNG image (*.png)|*.png|All files (*.*)|*.*", "quorlan.png",
                FileDialogPurpose::SaveScreenshot)},
        {"save state", CommandId::FileSaveState, as_is, na, true, nothing,
         dialog("Save State", state_files, "state.qlsv", FileDialogPurpose::SaveState)},
        {"load state", CommandId::FileLoadState, as_is, na, true, nothing,
         dialog("Load State", state_files, std::nullopt, FileDialogPurpose::LoadState)},
        {"preferences", CommandId::Preferences, as_is, na, true, nothing, ui_action::Preferences{}},
        {"exit", CommandId::Exit, as_is, na, true, nothing, ui_action::Exit{}},
        {"48K while on the 48K", CommandId::Machine48K, on(MachineKind::Spectrum48K), yes, true,
         [](Fields& f) { f.machine_request = MachineKind::Spectrum48K; }, std::nullopt},
        {"Next while on the 48K", CommandId::MachineNext, on(MachineKind::Spectrum48K), no, true,
         [](Fields& f) { f.machine_request = MachineKind::SpectrumNext; }, std::nullopt},
        {"+2A while on the +2A", CommandId::MachinePlus2A, on(MachineKind::SpectrumPlus2A), yes, true,
         [](Fields& f) { f.machine_request = MachineKind::SpectrumPlus2A; }, std::nullopt},
        {"insert tape", CommandId::TapeInsert, as_is, na, true, nothing,
         dialog("Insert Tape", "Tape files (*.tap;*.tzx)|*.tap;*.tzx|All files (*.*)|*.*", std::nullopt,
                FileDialogPurpose::InsertTape)},
        {"play", CommandId::TapePlay, as_is, na, true, [](Fields& f) { f.tape_play = true; }, std::nullopt},
        {"play while playing", CommandId::TapePlay, [](SharedState& s) { s.tape_play = true; }, na, false, nothing,
         std::nullopt},
        {"stop", CommandId::TapeStop, [](SharedState& s) { s.tape_play = true; }, na, true,
         [](Fields& f) { f.tape_play = false; }, std::nullopt},
        {"stop while stopped", CommandId::TapeStop, as_is, na, false, nothing, std::nullopt},
        {"rewind", CommandId::TapeRewind, [](SharedState& s) { s.tape_play = true; }, na, true,
         [](Fields& f) {
             // A rewind also stops a playing tape, so both fields change in one run. Without the
             // stop the row would expect playback to go on from the start.
             f.tape_play = false;
             f.tape_rewind_request = true;
         },
         std::nullopt},
        {"fast while fast", CommandId::TapeModeTrap, as_is, yes, true, [](Fields& f) { f.tape_mode_request = false; },
         std::nullopt},
        {"real time while fast", CommandId::TapeModeEdge, as_is, no, true,
         [](Fields& f) { f.tape_mode_request = true; }, std::nullopt},
        {"insert disk on the +3", CommandId::DiskInsertA, on(MachineKind::SpectrumPlus3), na, true, nothing,
         dialog("Insert Disk A", disk_files, std::nullopt, FileDialogPurpose::InsertDiskA)},
        {"insert disk on the +2A", CommandId::DiskInsertA, on(MachineKind::SpectrumPlus2A), na, false, nothing,
         dialog("Insert Disk A", disk_files, std::nullopt, FileDialogPurpose::InsertDiskA)},
        {"eject disk on the +3", CommandId::DiskEjectA, plus3_with(file_disk), na, true,
         [](Fields& f) { f.disk_eject_request = true; }, std::nullopt},
        {"eject disk with the drive empty", CommandId::DiskEjectA, plus3_with({}), na, false,
         [](Fields& f) { f.disk_eject_request = true; }, std::nullopt},
        {"eject disk on the Next", CommandId::DiskEjectA, on(MachineKind::SpectrumNext), na, false,
         [](Fields& f) { f.disk_eject_request = true; }, std::nullopt},
        {"save disk proposes the inserted disk's name", CommandId::DiskSaveA, plus3_with(file_disk), na, true,
         nothing, dialog("Save Disk A As", disk_files, "Head Over Heels.dsk", FileDialogPurpose::SaveDiskA)},
        {"save disk of a disk without a file", CommandId::DiskSaveA, plus3_with({.sides = 1}), na, true, nothing,
         dialog("Save Disk A As", disk_files, "disk.dsk", FileDialogPurpose::SaveDiskA)},
        {"save disk with the drive empty", CommandId::DiskSaveA, plus3_with({}), na, false, nothing,
         dialog("Save Disk A As", disk_files, "disk.dsk", FileDialogPurpose::SaveDiskA)},
        {"write protect on", CommandId::DiskWriteProtectA,
         [](SharedState& s) {
             // The command is enabled only with the +3 selected; the mark itself follows the flag
             // alone. Running toggles the flag, here from true to false.
             s.current_machine = MachineKind::SpectrumPlus3;
             s.disk_write_protect = true;
         },
         yes, true, [](Fields& f) { f.disk_write_protect = false; }, std::nullopt},
        {"write protect on the 48K", CommandId::DiskWriteProtectA, on(MachineKind::Spectrum48K), no, false,
         [](Fields& f) { f.disk_write_protect = true; }, std::nullopt},
        {"flip on the 128K", CommandId::DiskFlipA, on(MachineKind::Spectrum128K), na, false,
         [](Fields& f) { f.disk_flip_request = true; }, std::nullopt},
        {"flip on the +3", CommandId::DiskFlipA, plus3_with(file_disk), na, true,
         [](Fields& f) { f.disk_flip_request = true; }, std::nullopt},
        {"flip with the drive empty", CommandId::DiskFlipA, plus3_with({}), na, false,
         [](Fields& f) { f.disk_flip_request = true; }, std::nullopt},
        {"Sinclair releases held keys", CommandId::InputSinclair, hold_keys, no, true,
         [](Fields& f) {
             // Changing the mode also releases the keys, so that nothing pressed under the old
             // mapping stays down under the new one.
             f.cursor_mode = CursorMode::SinclairJoystick;
             keys_released(f);
         },
         std::nullopt},
        {"cursor releases held keys", CommandId::InputCursor, hold_keys, no, true,
         [](Fields& f) {
             // The same release is expected whichever mode is chosen; only the stored mode differs
             // from the Sinclair row.
             f.cursor_mode = CursorMode::SpectrumCursor;
             keys_released(f);
         },
         std::nullopt},
        {"Kempston while Kempston", CommandId::InputKempston,
         [](SharedState& s) {
             // Picking the mode already in use is not a no-op: the mode stays, but the held keys
             // still have to go. That is why the expectation is keys_released alone.
             hold_keys(s);
             s.cursor_mode = CursorMode::Kempston;
         },
         yes, true, keys_released, std::nullopt},
        {"Next navigation while Next navigation", CommandId::InputNextNav,
         [](SharedState& s) {
             // As with Kempston, the snapshot already holds the mode, so the row expects only the
             // release of the keys.
             hold_keys(s);
             s.cursor_mode = CursorMode::NextNavigation;
         },
         yes, true, keys_released, std::nullopt},
        {"capture mouse while the mouse is off", CommandId::InputCaptureMouse,
         [](SharedState& s) { s.mouse_enabled = false; }, no, true, nothing, std::nullopt},
        {"capture mouse", CommandId::InputCaptureMouse, as_is, no, true,
         [](Fields& f) { f.mouse_capture_request = true; }, std::nullopt},
        {"release the captured mouse", CommandId::InputCaptureMouse, [](SharedState& s) { s.mouse_captured = true; },
         yes, true, [](Fields& f) { f.mouse_capture_request = false; }, std::nullopt},
        {"open the debugger", CommandId::DebugOpen, as_is, na, true,
         [](Fields& f) {
             // Opening the window also asks for a pause, whereas closing it, in the next row, asks
             // for nothing.
             f.debugger_visible = true;
             f.debugger_request = DebuggerRequest{DebuggerCode::Pause};
         },
         std::nullopt},
        {"close the debugger", CommandId::DebugOpen,
         [](SharedState& s) {
             // The pending Step request is there to show that closing flips the visibility and
             // nothing else. A close that cleared the request or put a Resume in its place would
             // fail.
             s.debugger_visible = true;
             s.debugger_request = DebuggerRequest{DebuggerCode::Step};
         },
         na, true, [](Fields& f) { f.debugger_visible = false; }, std::nullopt},
        {"pause while running, replacing a pending text request", CommandId::DebugPause,
         [](SharedState& s) { s.debugger_request = DebuggerRequest{DebuggerCode::LoadSymbols, 0, 0, "a.sld"}; }, na,
         true, [](Fields& f) { f.debugger_request = DebuggerRequest{DebuggerCode::Pause}; }, std::nullopt},
        {"resume while paused", CommandId::DebugPause, [](SharedState& s) { s.is_paused = true; }, na, true,
         [](Fields& f) { f.debugger_request = DebuggerRequest{DebuggerCode::Resume}; }, std::nullopt},
        {"step", CommandId::DebugStep, as_is, na, true,
         [](Fields& f) { f.debugger_request = DebuggerRequest{DebuggerCode::Step}; }, std::nullopt},
        {"step over", CommandId::DebugStepOver, as_is, na, true,
         [](Fields& f) { f.debugger_request = DebuggerRequest{DebuggerCode::StepOver}; }, std::nullopt},
        {"symbols", CommandId::DebugSymbols, as_is, na, true, nothing,
         dialog("Load Symbol File", "Symbol files (*.map;*.sym)|*.map;*.sym|All files (*.*)|*.*", std::nullopt,
                FileDialogPurpose::LoadSymbols)},
        {"documentation", CommandId::HelpDocs, as_is, na, true, nothing,
         ui_action::OpenUrl{"https://quorlan.org/docs/"}},
        {"setup", CommandId::HelpSetup, as_is, na, true, nothing, ui_action::Setup{}},
        {"about", CommandId::About, as_is, na, true, nothing, ui_action::About{}},
        {"hard reset", CommandId::HotkeyHardReset, as_is, na, true,
         [](Fields& f) { f.hotkey_request = HotkeyAction::HardReset; }, std::nullopt},
        {"Multiface", CommandId::HotkeyMultifaceNmi, as_is, na, true,
         [](Fields& f) { f.hotkey_request = HotkeyAction::MultifaceNmi; }, std::nullopt},
        {"scanlines", CommandId::HotkeyCycleScanlines, as_is, na, true,
         [](Fields& f) { f.hotkey_request = HotkeyAction::CycleScanlineMode; }, std::nullopt},
        {"3x while at 3x", CommandId::ViewScale3, [](SharedState& s) { s.scale = 3; }, yes, true,
         [](Fields& f) {
             // The request is raised even when the size is already right. `scale` was 3 before and
             // stays 3, so only the two request fields appear here.
             f.scale_request = true;
             f.requested_scale = 3;
         },
         std::nullopt},
        {"1x while at 3x", CommandId::ViewScale1, [](SharedState& s) { s.scale = 3; }, no, true,
         [](Fields& f) {
             // The new scale is stored at once as well as requested. With 3 before, `scale` and
             // `requested_scale` both end at 1.
             f.scale = 1;
             f.scale_request = true;
             f.requested_scale = 1;
         },
         std::nullopt},
        {"aspect", CommandId::ViewAspect, as_is, yes, true, [](Fields& f) { f.maintain_aspect = false; }, std::nullopt},
        {"full screen", CommandId::ViewFullscreen, as_is, na, true, [](Fields& f) { f.full_screen_request = true; },
         std::nullopt},
        {"status bar", CommandId::ViewStatusBar, as_is, yes, true, [](Fields& f) { f.show_statusbar = false; },
         std::nullopt},
        {"sprite RAM on the Next", CommandId::ViewSpriteRam, on(MachineKind::SpectrumNext), no, true,
         [](Fields& f) { f.sprite_window_open = true; }, std::nullopt},
        {"sprite RAM on the +3", CommandId::ViewSpriteRam, on(MachineKind::SpectrumPlus3), no, false,
         [](Fields& f) { f.sprite_window_open = true; }, std::nullopt},
        {"toolbar", CommandId::ViewToolbar, as_is, yes, true, [](Fields& f) { f.show_toolbar = false; }, std::nullopt},
        {"showing the overlay releases held keys", CommandId::ViewOverlay, hold_keys, no, true,
         [](Fields& f) {
             // Showing the overlay drops the held keys together with the flag change, so none
             // stays pressed underneath it.
             f.overlay_visible = true;
             keys_released(f);
         },
         std::nullopt},
        {"hiding the overlay keeps held keys", CommandId::ViewOverlay,
         [](SharedState& s) {
             // Keys are held while the overlay is already up. The expected change names only the
             // flag, so a release on hiding would fail the row.
             hold_keys(s);
             s.overlay_visible = true;
         },
         yes, true, [](Fields& f) { f.overlay_visible = false; }, std::nullopt},
        {"attach slot 0", CommandId::Sd0Attach, as_is, na, true, nothing,
         dialog("Attach SD card to slot 0", sd_files, std::nullopt, FileDialogPurpose::AttachSdCard, 0)},
        {"attach slot 1 on the 48K", CommandId::Sd1Attach, on(MachineKind::Spectrum48K), na, false, nothing,
         dialog("Attach SD card to slot 1", sd_files, std::nullopt, FileDialogPurpose::AttachSdCard, 1)},
        {"eject slot 0", CommandId::Sd0Eject, as_is, na, true, [](Fields& f) { f.sd_eject_queue = {0}; },
         std::nullopt},
        {"eject slot 1", CommandId::Sd1Eject, as_is, na, true, [](Fields& f) { f.sd_eject_queue = {1}; },
         std::nullopt},
        {"ejecting the running Next's card asks first", CommandId::Sd1Eject,
         [](SharedState& s) { s.sd_card_paths[1] = "/cards/d.img"; }, na, true, nothing,
         ui_action::ConfirmCardChange{1, CardChange::Eject}},
        {"a card kept on the 48K ejects at once", CommandId::Sd0Eject,
         [](SharedState& s) {
             // On a machine other than the Next no question is asked, even with a card path set.
             // The eject goes straight into the queue, although the command reads as disabled
             // there.
             s.current_machine = MachineKind::Spectrum48K;
             s.sd_card_paths[0] = "/cards/c.img";
         },
         na, false, [](Fields& f) { f.sd_eject_queue = {0}; }, std::nullopt},
        {"read-only on an empty slot", CommandId::Sd0ReadOnly, as_is, no, true,
         [](Fields& f) { f.sd_read_only[0] = true; }, std::nullopt},
        {"read-only off on the running Next's card asks first", CommandId::Sd1ReadOnly,
         [](SharedState& s) {
             // Two conditions lead to the question: the Next is the current machine and the slot
             // has a card path. The empty-slot row above lacks the path and flips its flag at
             // once. While the question is open nothing is written, so read-only stays true.
             s.sd_read_only[1] = true;
             s.sd_card_paths[1] = "/cards/d.img";
         },
         yes, true, nothing, ui_action::ConfirmCardChange{1, CardChange::ReadOnly}},
        {"read-only off on a card kept on the +3", CommandId::Sd1ReadOnly,
         [](SharedState& s) {
             // With the +3 selected, the same flag and path as in the row before need no question.
             s.current_machine = MachineKind::SpectrumPlus3;
             s.sd_read_only[1] = true;
             s.sd_card_paths[1] = "/cards/d.img";
         },
         yes, false,
         [](Fields& f) {
             // The flag alone is not the whole change where the slot has a path: the same path is
             // also queued to be attached again. For slot 1 this gives read-only false and one
             // entry with "/cards/d.img".
             f.sd_read_only[1] = false;
             f.sd_attach_queue = {SdAttachRequest{1, "/cards/d.img"}};
         },
         std::nullopt},
        {"scan slot 0", CommandId::Sd0Scan, as_is, na, true, nothing, ui_action::ScanSdCard{0}},
        {"scan slot 1", CommandId::Sd1Scan, as_is, na, true, nothing, ui_action::ScanSdCard{1}},
    };
    // Rows do not depend on each other or on their order, since each turn of the loop starts from
    // a new state.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SharedState state;
        // Must come before `before`, so that a row that picks its own machine wins. Rows prepared
        // with as_is count on the Next; attaching to slot 0 is enabled through it, while the 48K
        // row for slot 1 is disabled.
        state.current_machine = MachineKind::SpectrumNext;
        row.before(state);
        // The result is dereferenced at once, so a row may only use an id that find_command()
        // knows.
        const Command command = *find_command(row.id);
        // The three questions come before run(), which can change their answers: play is enabled
        // on a stopped tape and disabled once run() has set tape_play.
        EXPECT_EQ(command.checked(state), row.checked);
        EXPECT_EQ(command.enabled(state), row.enabled);
        EXPECT_EQ(command.action(state), row.action);
        // Taken after `before` and ahead of run(). Earlier it would miss the row's preparation;
        // later it would already contain the effect it is meant to predict.
        Fields expected = fields(state);
        row.after(expected);
        command.run(state);
        // Compared as a plain bool: a failure names the row through the trace above, but not which
        // field differs.
        EXPECT_TRUE(fields(state) == expected);
    }
}

// What a confirmed change to a card does, and what the question says.
TEST(Commands, AConfirmedCardChangeEjectsOrReattaches) {
    SharedState state;
    state.current_machine = MachineKind::SpectrumNext;
    state.sd_card_paths[0] = "/cards/c.img";
    // The slot came up read-only although sd_read_only[0] was never set, so the stored flag and
    // what the slot reports disagree. The next step depends on this.
    state.sd_slots[0] = machines::SdSlotInfo{"c.img", 0, 0, true, false, true};  // came up copy-on-write
    // Simply flipping the stored flag would turn false into true. The change has to start from the
    // read-only state of the slot itself, so it ends at false and queues the card's path once
    // more.
    apply_card_change(state, {0, CardChange::ReadOnly});
    EXPECT_FALSE(state.sd_read_only[0]) << "unticking asks for writing again";
    EXPECT_EQ(state.sd_attach_queue, (std::vector<SdAttachRequest>{{0, "/cards/c.img"}}));
    // Applied to the same state right after the reattach. No question is asked again at this
    // stage; slot 0 goes straight into the eject queue.
    apply_card_change(state, {0, CardChange::Eject});
    EXPECT_EQ(state.sd_eject_queue, (std::vector<std::uint8_t>{0}));

    // Heading and button are compared exactly, while the body is only searched for the slot, so
    // its wording can change freely as long as it says which slot is meant.
    const CardChangeQuestion eject = card_change_question({1, CardChange::Eject});
    EXPECT_EQ(eject.heading, "Ejecting the card restarts the ZX Spectrum Next. Eject?");
    EXPECT_EQ(eject.confirm, "Eject");
    EXPECT_NE(eject.body.find("slot 1"), std::string::npos) << eject.body;
    EXPECT_EQ(card_change_question({0, CardChange::ReadOnly}).confirm, "Change");
}

// An action and a direct effect exclude each other: when action() returns something, the caller
// carries it out, and run() on the same state must write none of the fields.
TEST(Commands, ACommandWithAnActionChangesNothingWhenRun) {
    for (const Command& command : all_commands()) {
        SharedState state;
        // With keys held, a command that released them besides handing out its action would be
        // noticed.
        hold_keys(state);
        // With empty slots, eject and read-only act at once and hand out no action, so they would
        // be skipped below. A path in both slots is what the asking branch needs.
        state.sd_card_paths = {"/cards/a.img", "/cards/b.img"};
        // Commands without an action are passed over, as they are meant to change the state; the
        // table test covers their effects.
        if (!command.action(state)) continue;
        const Fields before = fields(state);
        command.run(state);
        EXPECT_TRUE(fields(state) == before) << command_name(command.id());
    }
}

// The parameter is a number, and anything but zero has to count as real time. With 7, the label,
// help and mark are those of real time, and the request is plain true.
TEST(Commands, NonzeroTapeModeParameterReadsAsRealTime) {
    const Command command(CommandType::TapeModeChoice, CommandId::TapeModeEdge, 7);
    EXPECT_EQ(command.label(), "Real Time");
    EXPECT_EQ(command.help(), "Real-time EAR-pin playback (TZX / copy-protected)");
    SharedState state;
    state.tape_mode = true;
    EXPECT_EQ(command.checked(state), CheckState::Checked);
    // The mode is already real time, and run() still asks for true. It requests its own mode and
    // does not toggle the current one.
    command.run(state);
    EXPECT_EQ(state.tape_mode_request, true);
}

TEST(Commands, OpenWildcardPerMachine) {
    // Starts with a bar because it is appended to the machine's own entry; together they form
    // three pairs of label and patterns.
    const std::string all = "|All supported (*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)"
                            "|*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk|All files (*.*)|*.*";
    // The lists grow with the machine: the 16K, 48K and 128K take snapshots and tapes, the +2A and
    // +3 add the disk patterns, and the Next puts *.nex, *.fxi and *.snx in front of those.
    const std::pair<MachineKind, std::string> cases[] = {
        {MachineKind::Spectrum16K, "16K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx"},
        {MachineKind::Spectrum48K, "48K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx"},
        {MachineKind::Spectrum128K, "128K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx"},
        {MachineKind::SpectrumPlus2A,
         "+2A files (*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)|*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk"},
        {MachineKind::SpectrumPlus3,
         "+3 files (*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)|*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk"},
        {MachineKind::SpectrumNext,
         "Next files (*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)"
         "|*.nex;*.fxi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk"},
    };
    for (const auto& [kind, own] : cases) EXPECT_EQ(open_wildcard(kind), own + all);
}

// The title names what the wildcard's first entry lists, no more.
TEST(Commands, OpenTitleMatchesTheMachinesOwnFiles) {
    // The +2A title speaks of disks because its wildcard lists *.dsk and *.edsk, although the
    // table above expects inserting a disk to be disabled on that machine. Title and wildcard have
    // to change together.
    const std::pair<MachineKind, std::string_view> cases[] = {
        {MachineKind::Spectrum16K, "Open snapshot or tape"},
        {MachineKind::Spectrum48K, "Open snapshot or tape"},
        {MachineKind::Spectrum128K, "Open snapshot or tape"},
        {MachineKind::SpectrumPlus2A, "Open snapshot, tape or disk"},
        {MachineKind::SpectrumPlus3, "Open snapshot, tape or disk"},
        {MachineKind::SpectrumNext, "Open snapshot, tape, disk or .nex"},
    };
    for (const auto& [kind, title] : cases) EXPECT_EQ(open_title(kind), title) << machines::short_name(kind);
}

// There is one slot for a pending action and no queue: the open dialog stored first is gone once
// the attach dialog is stored.
TEST(PendingAction, ASecondActionReplacesTheFirst) {
    SharedState state;
    state.pending_action = find_command(CommandId::FileOpen)->action(state);
    state.pending_action = find_command(CommandId::Sd1Attach)->action(state);
    ASSERT_TRUE(state.pending_action.has_value());
    // get_if gives null when the variant holds another kind of action, and the assertion then ends
    // the test before the pointer is used.
    const auto* request = std::get_if<ui_action::FileDialog>(&*state.pending_action);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->request.title, "Attach SD card to slot 1");
    EXPECT_EQ(request->request.slot, 1);
    EXPECT_FALSE(request->request.default_file_name.has_value()) << "an open dialog, not a save dialog";
}

// The rule per kind: normal items are never reported, check items are reported with either value
// if a mark applies, and radio items only when they are the chosen one. A radio item is therefore
// never paired with false.
TEST(MenuCheckStates, CheckItemsThatApplyAndChosenRadioItemsOnly) {
    SharedState state;
    // These three settings fix the answers checked by name at the end: 48K and Kempston as the
    // chosen radio items, and write protect as a ticked check item.
    state.current_machine = MachineKind::Spectrum48K;
    state.cursor_mode = CursorMode::Kempston;
    state.disk_write_protect = true;
    const std::vector<std::pair<CommandId, bool>> states = menu_check_states(state);
    // A map keeps one entry per id, so a repeated id would make it smaller than the vector it was
    // built from.
    std::map<CommandId, bool> seen(states.begin(), states.end());
    EXPECT_EQ(seen.size(), states.size()) << "one pair per command";
    for (const Command& command : all_commands()) {
        const CheckState checked = command.checked(state);
        // Asked before any use of operator[], which would itself insert a missing id with the
        // value false. The lookups below are guarded by this flag for the same reason.
        const bool yielded = seen.contains(command.id());
        SCOPED_TRACE(std::string(command_name(command.id())));
        switch (command.kind()) {
            case MenuItemKind::Normal: EXPECT_FALSE(yielded); break;
            case MenuItemKind::Check:
                EXPECT_EQ(yielded, checked != CheckState::NotApplicable);
                if (yielded) {
                    EXPECT_EQ(seen[command.id()], checked == CheckState::Checked);
                }
                break;
            case MenuItemKind::Radio:
                EXPECT_EQ(yielded, checked == CheckState::Checked);
                if (yielded) {
                    EXPECT_TRUE(seen[command.id()]);
                }
                break;
        }
    }
    // The loop only compares menu_check_states() with checked(), and both could be wrong in the
    // same way. These lines compare with fixed answers.
    EXPECT_TRUE(seen.contains(CommandId::Machine48K));
    EXPECT_FALSE(seen.contains(CommandId::Machine128K));
    EXPECT_TRUE(seen.contains(CommandId::InputKempston));
    EXPECT_FALSE(seen.contains(CommandId::InputSinclair));
    // Reported although the machine is a 48K, where the command is disabled: the mark does not
    // depend on enabled(). If the id were missing, the lookup would yield false and fail.
    EXPECT_EQ(seen[CommandId::DiskWriteProtectA], true);
}

}  // namespace
}  // namespace frontend::commands
