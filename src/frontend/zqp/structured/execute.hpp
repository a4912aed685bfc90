#pragma once
// ZQP structured requests: one JSON request per line carrying one text
// command, answered with one compact JSON line.

#include <string>
#include <string_view>

#include "frontend/zqp/dispatch.hpp"

namespace frontend::zqp::structured {

// The reply line to one received line (which begins with "{" after white
// space). Reads, checks, runs the command under control arbitration as the
// request's controller and classifies its reply. Never fails. A command
// that puts its reply off leaves the reply line to the function it added to
// `context.later` and returns nothing here.
std::string execute(std::string_view line, CommandContext& context);

// The reply line while no machine runs: the request's error, or a failed
// command with `why` as its message.
std::string reply_without_machine(std::string_view line, std::string_view why);

}  // namespace frontend::zqp::structured
