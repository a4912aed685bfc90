#pragma once
// The desktop debugger's console: the text command language run as the
// controller "desktop", with the console's stricter reading and its replies
// shown as the console shows them.

#include <string>
#include <string_view>

#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp::console {

// The console's line for `line`. A step count that is not a count is refused
// (the protocol would step once); a usage or unknown-command reply becomes an
// "error: " line like the console's other failures, as does a Next view asked
// of another machine; new watchpoints are named with what they watch. A
// command that puts its reply off into `context.later` returns nothing here;
// the function it added gives the console's line.
std::string execute(std::string_view line, CommandContext& context);

}  // namespace frontend::zqp::console
