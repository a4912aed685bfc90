#pragma once
// Declared page windows, and the warnings about SLD comment annotations.

#include <span>
#include <string>
#include <string_view>

#include "debugger/sld.hpp"
#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp {

// `map add|del|list|clear`, given the words after "map".
std::string map_command(std::span<const std::string> words, CommandContext& context);

// Re-arms the SLD annotations: " (<n> annotation(s) re-armed[, <inert>])",
// or empty for none.
std::string rearm_note(CommandContext& context);

// "<n> annotation(s) <verb>", and when some are page-qualified and never
// fire on this machine, ", <m> page-qualified and inert on this machine:
// <location>, …"; empty when nothing was armed.
std::string armed_text(const session::ArmedAnnotations& armed, std::string_view verb);

// "\nwarning: <file>:<line>: <message>" for each annotation problem, in order.
std::string annotation_report(const debugger::SldIndex& sld);

// The dispatcher's entry.
std::string map_words(const Words& words, CommandContext& context);

}  // namespace frontend::zqp
