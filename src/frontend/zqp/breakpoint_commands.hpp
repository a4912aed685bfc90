#pragma once
// Breakpoints and watchpoints: the machine's store checks them, the session
// describes them by id.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/condition.hpp"
#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp {

// `bp add|list|del|clear`, given the words after "bp".
std::string bp_command(std::span<const std::string> words, machines::Machine& machine, session::DebugSession& session);
// `wp add|list|del|clear`, given the words after "wp".
std::string wp_command(std::span<const std::string> words, machines::Machine& machine, session::DebugSession& session);

// Arms a one-shot breakpoint at `address`, described by `label`, and lets
// the machine run: "running to <addr> (temp bp #<id>)".
std::string set_temporary_breakpoint(std::uint16_t address, std::string_view label, machines::Machine& machine,
                                     session::DebugSession& session);

// What a condition naming a symbol no loaded file defines is warned with.
std::string unknown_symbol_text(std::string_view name);

// "\nwarning: <text>" for each finding of the condition lint, in its order,
// then for each unknown symbol.
std::vector<std::string> condition_warnings(const machines::Machine& machine, const debugger::Condition& condition);

// The dispatcher's entries.
std::string bp_words(const Words& words, CommandContext& context);
std::string wp_words(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
