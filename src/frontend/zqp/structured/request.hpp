#pragma once
// One structured request: a ZQP command line with the client's id and the
// controller it speaks for, read strictly from one JSON object or array.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace frontend::zqp::structured {

struct Request {
    std::uint64_t id = 0;
    std::string command;
    std::string controller = "zqp";
};

// {"id", "command"[, "controller"]} in any order, or [id, command[, controller]].
// Only lines that begin with "{" are handed to this layer, so over ZQP a
// request is an object: a line that begins with "[" runs as a text command.
// Unknown and repeated keys, a missing id or command, an id that is not an
// unsigned 64-bit integer, a command or controller that is not a string and
// anything after the value but white space are errors, described with
// " at line L column C" where the position is known. Never throws.
common::Result<Request> read_request(std::string_view line);

}  // namespace frontend::zqp::structured
