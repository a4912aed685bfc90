#pragma once
// A command as the toolkit shows it: its menu item and tool ids, its toolbar icon.

#include <cstdint>
#include <optional>

#include "frontend/commands/command.hpp"

namespace desktop::commands {

// The stock toolkit ids that three commands use (wxID_PREFERENCES, wxID_EXIT,
// wxID_ABOUT); every other command's menu item and tool is 6001 + its id.
inline constexpr int toolkit_preferences_id = 5022;
inline constexpr int toolkit_exit_id = 5006;
inline constexpr int toolkit_about_id = 5014;
inline constexpr int toolkit_first_command_id = 6001;

int toolkit_id(frontend::commands::CommandId id);
// The command whose menu item or tool has this toolkit id; none for others.
std::optional<frontend::commands::CommandId> command_for_toolkit_id(int toolkit_id);

// An IconId, or toolbar::no_icon.
std::uint8_t toolbar_icon(const frontend::commands::Command& command);

}  // namespace desktop::commands
