#pragma once
// The debugger console's command entry: one line becomes at most one request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/session/shared_state.hpp"

namespace desktop::debugger {

// "$8000", "0x8000", "8000", "+8000": a hexadecimal address of 16 bits.
std::optional<std::uint16_t> parse_address(std::string_view text);
// "#3", "3", "+3": a decimal breakpoint id of 16 bits.
std::optional<std::uint16_t> parse_breakpoint_id(std::string_view text);

// What a console line asks for: a request, or an error line for the console
// when a word's operand is missing or does not parse; neither for an empty
// line. Words the window does not know go to the text command language as
// they are.
struct ConsoleLine {
    std::optional<frontend::session::DebuggerRequest> request;
    std::string error;

    bool operator==(const ConsoleLine&) const = default;
};
ConsoleLine parse_console_line(std::string_view line);

}  // namespace desktop::debugger
