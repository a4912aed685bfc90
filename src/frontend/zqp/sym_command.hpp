#pragma once
// The `sym` command: what the SLD files or the symbol table know of a name.

#include <string>
#include <string_view>

#include "frontend/zqp/dispatch.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {

// The reply to `sym <name>`.
std::string sym_command(std::string_view name, const machines::Machine& machine);

// The dispatcher's entry: the command word and its arguments.
std::string run_sym_command(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
