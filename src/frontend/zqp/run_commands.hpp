#pragma once
// Run control: continue, pause, single steps, step over and out, run to an
// address, step back, bounded runs, reset and machine switches.

#include <cstdint>
#include <string>

#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp {

// Most instructions one `step` executes.
inline constexpr std::uint32_t kMaxStepCount = 100000;

std::string continue_command(const Words& words, CommandContext& context);
std::string pause_command(const Words& words, CommandContext& context);
std::string step_command(const Words& words, CommandContext& context);
std::string step_over_command(const Words& words, CommandContext& context);
std::string finish_command(const Words& words, CommandContext& context);
std::string runto_command(const Words& words, CommandContext& context);
std::string stepback_command(const Words& words, CommandContext& context);
std::string runframes_command(const Words& words, CommandContext& context);
std::string reset_command(const Words& words, CommandContext& context);
std::string machine_command(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
