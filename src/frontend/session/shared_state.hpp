#pragma once
// The one block through which the desktop and the emulation thread talk.
// Every field is read and written only while `mutex` is held, and every holder
// keeps it briefly: never while a frame runs, a machine is built, a script
// runs or a file is read or written.
//
// Requests are single slots: writing one again before the frame loop's next
// pass replaces the earlier value (the SD queues append instead). The frame
// loop takes each request once per pass (`take`); the other fields are levels
// that stay until overwritten.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/timed_mutex.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/disassembler.hpp"
#include "frontend/config/config.hpp"
#include "frontend/session/ui_action.hpp"
#include "machines/keyboard_matrix.hpp"
#include "machines/machine.hpp"
#include "machines/machine_kind.hpp"
#include "machines/services.hpp"

namespace frontend::session {

using Path = std::filesystem::path;

// Reads a field and leaves its empty value behind; the caller holds the lock.
template <typename T>
T take(T& field) {
    return std::exchange(field, T{});
}

// What a successful first-run download hands to the emulation start-up.
struct OnboardingResult {
    Path roms_dir;
    // The SD image fetched, else the configured paths.sd0 (none when unset).
    std::optional<Path> sd0;
};

enum class DebuggerCode : std::uint16_t {
    Pause = 0,
    Resume = 1,
    Step = 2,
    StepOver = 3,
    StepBack = 4,
    AddBreakpoint = 5,     // at `address`
    RemoveBreakpoint = 6,  // whose handle is `address`
    MemoryView = 7,        // at `address`
    LoadSymbols = 8,       // from the path in `text`
    DisassembleFrom = 9,   // `address`
    Scroll = 10,           // the disassembly by `count` lines, negative = up
    ClearBreakpoints = 11,
    ConsoleCommand = 12,   // `text`
};

// The desktop debugger's one pending action.
struct DebuggerRequest {
    DebuggerCode code = DebuggerCode::Pause;
    std::uint16_t address = 0;
    std::int32_t count = 0;
    std::string text;  // LoadSymbols and ConsoleCommand only

    bool operator==(const DebuggerRequest&) const = default;
};

// A message box the UI tick shows.
struct MessageBox {
    std::string title;
    std::string body;
    bool offers_download = false;  // the body names Download: the box has the button

    bool operator==(const MessageBox&) const = default;
};

struct SdAttachRequest {
    std::uint8_t slot = 0;  // 0 or 1
    Path path;

    bool operator==(const SdAttachRequest&) const = default;
};

// What the user chose for a disk with unsaved changes that a request would
// drop: save it first (to `path`), drop the changes, or keep the disk and
// drop the request.
struct DiskChangesAnswer {
    enum class Choice : std::uint8_t { Save, Discard, Cancel };
    Choice choice = Choice::Cancel;
    std::optional<Path> path;  // Save only

    bool operator==(const DiskChangesAnswer&) const = default;
};

// What asks before drive A's disk with unsaved changes is dropped: the
// disk's name and what dropping it is for.
struct DiskChangesQuestion {
    enum class Cause : std::uint8_t {
        Close,  // the window closes
        Switch,  // the desktop switches to `machine`
        ClientSwitch,  // a debug client switches to `machine`
        Replace,  // another disk or file goes in, or the disk is ejected
        LoadState,  // the desktop loads a savestate, which brings its own disk
        ClientLoadState,  // a debug client loads one
    };
    std::string disk_name;
    Cause cause = Cause::Close;
    machines::MachineKind machine = machines::MachineKind::Spectrum48K;  // a switch's

    bool operator==(const DiskChangesQuestion&) const = default;
};

// How the desktop maps the cursor keys.
enum class CursorMode : std::uint8_t {
    SinclairJoystick = 0,
    SpectrumCursor = 1,
    Kempston = 2,
    NextNavigation = 3,
};

// One row of the debugger window's breakpoint list.
struct BreakpointRow {
    std::string label;  // label or condition text
    std::uint16_t kind = 0;  // 1: at a CPU address, so an execution breakpoint
    std::uint16_t address = 0;
    std::uint16_t handle = 0;

    bool operator==(const BreakpointRow&) const = default;
};

// Where a debugger connects: "DZRP" or "ZQP" and "<address>:<port>" (an IPv6
// address in brackets).
struct DebugEndpoint {
    std::string server;
    std::string address;

    bool operator==(const DebugEndpoint&) const = default;
};

// The gamepad input found while the preferences wait for one to bind.
struct CapturedInput {
    std::string pad;
    std::string input;

    bool operator==(const CapturedInput&) const = default;
};

struct PointerPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const PointerPosition&) const = default;
};

// RGB, 3 bytes per pixel, rows top to bottom, no padding. Replaced, never
// modified, while a painter may hold a share.
using FrameImage = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t kInitialFrameWidth = 352;
inline constexpr std::size_t kInitialFrameHeight = 296;

inline constexpr std::array<std::uint8_t, 8> kAllKeysUp{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#ifdef QUORLAN_LOCK_TIMING
using StateMutex = common::TimedMutex;
#else
using StateMutex = std::mutex;
#endif

struct SharedState {
    StateMutex mutex;

    // Set with `quit` by a stop signal; the one field read without the
    // mutex, by script code running on the emulation thread.
    std::atomic<bool> stopping{false};
    // The stop signal's name ("SIGINT" or "SIGTERM"), set with `stopping`.
    std::optional<std::string> stop_signal;

    // Requests from the desktop to the emulation, taken by the frame loop.
    // `mix_levels`, `next_joystick_kinds` and `sd_reformat_slot` accompany
    // their flags; `quit` is never reset.
    std::optional<machines::MachineKind> machine_request;
    std::optional<Path> open_path;
    bool reset_request = false;
    std::optional<machines::HotkeyAction> hotkey_request;
    std::optional<Path> save_state_path;
    std::optional<Path> load_state_path;
    std::optional<Path> tape_path;
    bool tape_rewind_request = false;
    std::optional<bool> tape_mode_request;  // true = real time
    std::optional<Path> disk_path;
    std::optional<Path> disk_save_path;
    bool close_after_disk_save = false;  // the window closes once `disk_save_path` is saved
    std::optional<DiskChangesAnswer> disk_changes_answer;
    bool disk_eject_request = false;
    bool disk_flip_request = false;
    std::vector<SdAttachRequest> sd_attach_queue;
    std::vector<std::uint8_t> sd_eject_queue;
    // The slot's queued card change is the user's choice of card (in the
    // settings, or Attach… or Eject in the Media menu): once carried out it
    // goes into the configuration file at once.
    std::array<bool, 2> sd_choice_to_config{};
    // The slot's read-only switch was changed by the user (Read-Only in the
    // Media menu): it goes into the configuration file at once.
    std::array<bool, 2> sd_read_only_to_config{};
    bool sd_reformat_request = false;
    std::uint8_t sd_reformat_slot = 0;
    std::array<bool, 2> sd_flush_request{};  // write a card's changes to its image; counted in `sd_flushes_done`
    std::optional<DebuggerRequest> debugger_request;
    bool mix_levels_changed = false;
    std::array<float, 4> mix_levels{};  // master, DAC, AY, beeper
    std::optional<bool> mouse_enabled_request;
    bool next_joysticks_changed = false;
    std::array<std::uint8_t, 2> next_joystick_kinds{1, 1};  // left, right
    std::optional<bool> kempston_request;
    std::optional<std::uint8_t> joystick_interface_request;
    std::optional<config::Controller> controller_update;
    bool quit = false;

    // Input from the desktop, read by the frame loop every running pass.
    std::array<std::uint8_t, 8> key_matrix = kAllKeysUp;  // cleared bit = key down
    std::unordered_map<std::uint32_t, machines::PressedKey> held_keys;  // by host key (hardware code)
    std::uint16_t extended_keys = 0;
    std::array<std::uint8_t, 8> extended_key_matrix = kAllKeysUp;
    machines::JoystickState desktop_joystick{};
    std::int32_t mouse_dx = 0;  // taken
    std::int32_t mouse_dy = 0;  // taken
    std::int32_t mouse_wheel = 0;  // taken
    std::uint8_t mouse_buttons = 0;
    bool tape_play = false;
    bool disk_write_protect = false;
    std::array<bool, 2> sd_read_only{};
    // The folder of the file last chosen in a file dialog, where the next one
    // opens; kept while the program runs.
    std::optional<Path> file_dialog_folder;

    // Reports from the emulation to the desktop.
    FrameImage frame_image =
        std::make_shared<const std::vector<std::uint8_t>>(kInitialFrameWidth * kInitialFrameHeight * 3, 0);
    std::uint64_t frame_width = kInitialFrameWidth;
    std::uint64_t frame_height = kInitialFrameHeight;
    // The user's setting (0 off, 1..3), kept in the configuration.
    std::uint8_t scanlines = 0;
    // The machine's own setting where it has one (the Next's), drawn in place
    // of the user's; never kept.
    std::optional<std::uint8_t> machine_scanlines;
    std::uint32_t speed_percent = 100;
    float cpu_mhz = 3.5f;
    bool is_paused = false;
    machines::MachineKind current_machine = machines::MachineKind::SpectrumNext;
    CursorMode cursor_mode = CursorMode::NextNavigation;
    bool tape_mode = false;  // true = real time
    std::optional<machines::TapeStatus> tape_status;
    std::vector<spectrum::DriveEntry> drive_status;  // drive A on the +3, else none
    std::optional<std::string> disk_name;  // file name of the disk last put in drive A or saved from it
    // A desktop request would drop drive A's disk with unsaved changes: the
    // request waits in the frame loop while the UI tick asks the user.
    std::optional<DiskChangesQuestion> disk_changes_question;
    std::array<std::optional<machines::SdSlotInfo>, 2> sd_slots;
    std::array<std::optional<Path>, 2> sd_card_paths;
    std::array<std::uint32_t, 2> sd_flushes_done{};  // flush requests served, per slot
    std::shared_ptr<const machines::RgbImage> sprite_snapshot;  // none while the viewer is closed
    std::optional<MessageBox> message;  // taken by the UI tick
    bool start_failed = false;
    std::string start_error;

    // Desktop debugger data, refreshed by the frame loop.
    debugger::RegisterSnapshot registers{};
    std::vector<debugger::DisasmLine> disassembly;
    std::optional<std::uint16_t> disassembly_anchor;  // none: follow the program counter
    std::array<std::uint8_t, 256> memory_view{};
    std::uint16_t memory_view_address = 0x4000;
    std::vector<BreakpointRow> breakpoint_rows;
    std::string debugger_status;
    std::vector<std::string> console_lines;  // add with add_console_line
    bool debugger_view_updated = false;

    // Gamepads and the overlay.
    std::vector<std::string> pad_names;
    bool capture_gamepad_input = false;
    std::optional<CapturedInput> captured_input;
    bool preferences_open = false;
    bool overlay_visible = false;
    std::vector<std::uint8_t> overlay_nav_queue;  // 0 up, 1 down, 2 left, 3 right, 4 south, 5 east
    std::vector<std::uint32_t> overlay_key_queue;  // characters; special keys above 0x10FFFF
    std::optional<float> overlay_zoom;

    // Desktop view and window state; the frame loop does not touch these
    // except `sprite_window_open`, `sprite_live` and `sprite_refresh_request`.
    bool maintain_aspect = true;
    bool show_statusbar = true;
    bool show_toolbar = true;
    bool player_mode = false;
    bool fullscreen = false;
    bool autohide_statusbar = false;
    std::optional<bool> saved_status_bar;
    bool full_screen_request = false;
    std::uint8_t scale = 2;  // 1..4
    bool scale_request = false;
    std::uint8_t requested_scale = 0;
    std::optional<config::Window> initial_window;
    std::optional<config::Window> final_window;
    bool fullscreen_at_close = false;
    bool debugger_visible = false;
    bool sprite_window_open = false;
    bool sprite_live = true;
    bool sprite_refresh_request = false;
    bool mouse_enabled = true;
    bool mouse_captured = false;
    std::optional<bool> mouse_capture_request;
    std::optional<PointerPosition> last_pointer_pos;  // canvas client coordinates
    std::uint32_t warp_misses = 0;
    bool warp_enabled = true;
    bool raw_mouse_active = false;
    bool overlay_quit_request = false;
    std::optional<UiAction> pending_action;

    // Start-up and first-run setup.
    bool roms_missing = false;
    std::optional<OnboardingResult> onboarding_result;
    std::optional<std::pair<std::string, std::string>> start_failure_paths;
    // The Preferences page where what the failed start lacks is set.
    ui_action::PreferencesPage start_failure_page = ui_action::PreferencesPage::General;
    std::optional<bool> start_failure_answer;
    std::vector<DebugEndpoint> debug_endpoints;
};

// The name of the file whose disk `drives` shows in drive A, from the name of
// the last one put in or saved to; none for an empty drive or a disk that a
// savestate brought.
inline std::optional<std::string> disk_file_name(const std::vector<spectrum::DriveEntry>& drives,
                                                 const std::optional<std::string>& name) {
    return !drives.empty() && drives.front().has_file ? name : std::nullopt;
}

// Where the next file dialog opens: the folder of the file last chosen in
// one; none (the toolkit's choice) before the first.
inline std::optional<Path> file_dialog_folder(SharedState& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.file_dialog_folder;
}

// A path chosen in a file dialog; a bare name keeps the folder as it is.
inline void remember_file_dialog_folder(SharedState& shared, const Path& chosen) {
    if (!chosen.has_parent_path()) return;
    std::lock_guard lock(shared.mutex);
    shared.file_dialog_folder = chosen.parent_path();
}

// The scanline level the picture is drawn with; the caller holds the lock.
inline std::uint8_t drawn_scanlines(const SharedState& shared) {
    return shared.machine_scanlines.value_or(shared.scanlines);
}

// The console keeps the newest lines it has not shown: a run with no window
// to take them (headless) stops thousands of times an hour.
inline constexpr std::size_t kMaxConsoleLines = 1000;

// Adds a line for the debugger console; the caller holds the lock.
inline void add_console_line(SharedState& shared, std::string line) {
    if (shared.console_lines.size() >= kMaxConsoleLines) shared.console_lines.erase(shared.console_lines.begin());
    shared.console_lines.push_back(std::move(line));
}

}  // namespace frontend::session
