#pragma once
// Every action of the menus, the toolbar, the overlay and the key
// accelerators is a Command: a small value naming its kind and parameter.
// A command either changes request fields of the shared state (`run`) or
// yields an action for the GUI thread (`action`), never both. Whoever calls
// checked, enabled, run or action holds the shared state's lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/commands/command_id.hpp"
#include "frontend/session/shared_state.hpp"
#include "machines/machine_kind.hpp"

namespace frontend::commands {

using frontend::session::SharedState;
using frontend::session::UiAction;

enum class MenuItemKind : std::uint8_t { Normal = 0, Check = 1, Radio = 2 };

enum class CheckState : std::uint8_t { Unchecked = 0, Checked = 1, NotApplicable = 2 };

// The 41 kinds of command; some serve several ids through their parameter.
enum class CommandType : std::uint8_t {
    OpenMedia, ResetMachine, SaveScreenshot, SaveState, LoadState, OpenPreferences, ExitApp,
    MachineChoice,     // param: MachineKind
    InsertTape, TapePlay, TapeStop, TapeRewind,
    TapeModeChoice,    // param: 0 fast, nonzero real time
    InsertDiskA, EjectDiskA, SaveDiskAAs, WriteProtectDiskA, FlipDiskA,
    CursorModeChoice,  // param: 0 Sinclair joystick, 1 Spectrum cursor, 3 Next navigation
    KempstonJoystick, CaptureMouse, ToggleDebugger, PauseResume, DebugStep, DebugStepOver, LoadSymbols,
    OpenDocumentation, RunSetup, ShowAbout,
    NextHotkey,         // param: HotkeyAction
    WindowScaleChoice,  // param: scale 1..4; id 43 + scale
    ToggleMaintainAspect, ToggleFullScreen, ToggleStatusBar, ToggleSpriteWindow, ToggleToolbar, ToggleOverlay,
    SdAttach, SdEject, SdReadOnly, SdScanFix,  // param: slot; id of slot 0, + 4 for slot 1
};

class Command {
public:
    constexpr Command(CommandType type, CommandId id, std::uint8_t param = 0) : type_(type), id_(id), param_(param) {}
    // For the types whose id follows from the parameter (window scale, SD).
    constexpr Command(CommandType type, std::uint8_t param) : Command(type, id_from_param(type, param), param) {}

    CommandType type() const { return type_; }
    CommandId id() const { return id_; }
    std::uint8_t param() const { return param_; }
    // The menu label, "&" before the mnemonic.
    std::string_view label() const;
    std::string_view help() const;
    // In the toolkit's menu notation ("Ctrl+O", "Shift+F1").
    std::optional<std::string> accelerator() const;
    MenuItemKind kind() const;
    // The label, then a TAB and the accelerator when there is one.
    std::string menu_text() const;
    std::string_view toolbar_label() const;
    std::string_view tooltip() const;

    CheckState checked(const SharedState& state) const;
    bool enabled(const SharedState& state) const;
    void run(SharedState& state) const;
    std::optional<UiAction> action(const SharedState& state) const;

private:
    static constexpr CommandId id_from_param(CommandType type, std::uint8_t param) {
        const auto sd = [param](CommandId slot0) {
            return static_cast<CommandId>(static_cast<std::uint32_t>(slot0) + (param != 0 ? 4 : 0));
        };
        switch (type) {
            case CommandType::WindowScaleChoice: return static_cast<CommandId>(43 + param);
            case CommandType::SdAttach: return sd(CommandId::Sd0Attach);
            case CommandType::SdEject: return sd(CommandId::Sd0Eject);
            case CommandType::SdReadOnly: return sd(CommandId::Sd0ReadOnly);
            case CommandType::SdScanFix: return sd(CommandId::Sd0Scan);
            default: return CommandId::FileOpen;
        }
    }

    CommandType type_;
    CommandId id_;
    std::uint8_t param_;
};

// All 62 commands, in id order.
std::span<const Command> all_commands();
std::optional<Command> find_command(CommandId id);

// What Eject or Read-Only does to an SD slot once it is confirmed (or needs
// no question): the eject, or the inverted protection with the card
// attached again.
void apply_card_change(SharedState& state, const frontend::session::ui_action::ConfirmCardChange& change);

// The question before a change that restarts the Next, and its button.
struct CardChangeQuestion {
    std::string title;
    std::string heading;
    std::string body;
    std::string confirm;
};
CardChangeQuestion card_change_question(const frontend::session::ui_action::ConfirmCardChange& change);

// Sets the keyboard matrices from the held host keys.
void rebuild_key_matrices(SharedState& state);
// No key stays held across a change of the cursor mapping, into the overlay
// or out of the window: no host key, no matrix key, no joystick direction.
void release_held_keys(SharedState& state);

// The menus' check marks: (id, checked) for check items that apply now and
// (id, true) for the chosen radio items; nothing for the others.
std::vector<std::pair<CommandId, bool>> menu_check_states(const SharedState& state);

// The Open dialog's wildcard: the machine's own files first, then everything
// the program opens, then all files.
std::string open_wildcard(machines::MachineKind kind);
// The Open dialog's title, naming what the wildcard's first entry lists:
// "Open snapshot or tape" on the 48K, "… or .nex" on the Next.
std::string open_title(machines::MachineKind kind);

}  // namespace frontend::commands
