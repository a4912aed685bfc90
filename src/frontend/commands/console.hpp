#pragma once
// The debugger console's command entry: one line becomes at most one request.
// The window's own short words (b, del, m, dis, p, r, over, back…) become
// its requests; every other line goes to the text command language, whose
// `help` the console shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/session/shared_state.hpp"

namespace frontend::commands {

// "$8000", "0x8000", "8000", "+8000": a hexadecimal address of 16 bits.
std::optional<std::uint16_t> parse_address(std::string_view text);
// "#3", "3", "+3": a decimal breakpoint id of 16 bits.
std::optional<std::uint16_t> parse_breakpoint_id(std::string_view text);

// What a console line asks for: a request, an error line when a window
// word's operand is missing or does not parse, or closing the window ("q");
// nothing for an empty line.
struct ConsoleLine {
    std::optional<session::DebuggerRequest> request;
    std::string error;
    bool close_window = false;

    bool operator==(const ConsoleLine&) const = default;
};
ConsoleLine parse_console_line(std::string_view line);

}  // namespace frontend::commands
