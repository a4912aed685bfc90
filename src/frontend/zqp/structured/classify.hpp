#pragma once
// Whether a command's text reply reports a failure, judged by its first line.

#include <optional>
#include <string_view>

#include "frontend/zqp/words.hpp"

namespace frontend::zqp::structured {

// "controller_conflict", "command_failed" or "unsupported"; none for success.
std::optional<std::string_view> classify_reply(const Words& words, std::string_view reply);

}  // namespace frontend::zqp::structured
