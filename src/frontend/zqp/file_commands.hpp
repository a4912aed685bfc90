#pragma once
// Pictures, savestates, snapshots, the instruction trace and symbol files.
// Files written for a client replace the target whole or leave it as it was.

#include <cstdint>
#include <string>

#include "frontend/zqp/dispatch.hpp"
#include "machines/state/savestate.hpp"

namespace frontend::zqp {

// Largest savestate file `loadstate` reads: the largest one `savestate` writes.
inline constexpr std::uint64_t kMaxStateFileBytes = machines::state::max_file_bytes;

std::string screenshot_command(const Words& words, CommandContext& context);
std::string bankshot_command(const Words& words, CommandContext& context);
std::string sprram_command(const Words& words, CommandContext& context);
std::string sprslots_command(const Words& words, CommandContext& context);
std::string savestate_command(const Words& words, CommandContext& context);
std::string loadstate_command(const Words& words, CommandContext& context);
std::string loadsnapshot_command(const Words& words, CommandContext& context);
std::string pctrace_command(const Words& words, CommandContext& context);
std::string symbols_command(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
