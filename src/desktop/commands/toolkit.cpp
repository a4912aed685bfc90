/*
 * Ties the commands of frontend::commands to the toolkit: toolkit_id and command_for_toolkit_id
 * convert in both directions, and toolbar_icon picks a picture by command type. The two
 * conversions must name the same three stock commands; the rest are numbered from 6001 by
 * enumerator value, so their ids follow the order of that enum.
 */
#include "desktop/commands/toolkit.hpp"

#include "desktop/toolbar/icons.hpp"
#include "machines/machine.hpp"

namespace desktop::commands {

using frontend::commands::Command;
using frontend::commands::command_count;
using frontend::commands::CommandId;
using frontend::commands::CommandType;
using toolbar::IconId;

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
    // Ids of other menu items and windows reach this point too; the range test keeps the cast from
    // producing a value that is no command.
    if (index < 0 || index >= static_cast<int>(command_count)) return std::nullopt;
    return static_cast<CommandId>(index);
}

// Several commands can share a type and so an icon, since the choice goes by type() and not by id.
// Types without a case get no_icon.
std::uint8_t toolbar_icon(const Command& command) {
    const auto icon = [](IconId id) { return static_cast<std::uint8_t>(id); };
    switch (command.type()) {
        case CommandType::OpenMedia: return icon(IconId::Open);
        case CommandType::ResetMachine: return icon(IconId::Reset);
        case CommandType::SaveScreenshot: return icon(IconId::Screenshot);
        case CommandType::TapePlay: return icon(IconId::Play);
        case CommandType::TapeStop: return icon(IconId::Stop);
        case CommandType::TapeRewind: return icon(IconId::Rewind);
        case CommandType::ToggleDebugger: return icon(IconId::Debugger);
        case CommandType::PauseResume: return icon(IconId::Pause);
        case CommandType::NextHotkey:
            // Hotkey commands share one type and differ in their parameter, so the action is
            // compared as well; only the scanline one has an icon.
            return command.param() == static_cast<std::uint8_t>(machines::HotkeyAction::CycleScanlineMode)
                       ? icon(IconId::Scanlines)
                       : toolbar::no_icon;
        default: return toolbar::no_icon;
    }
}

}  // namespace desktop::commands
