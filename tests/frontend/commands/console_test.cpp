/*
 * Checks how one typed console line becomes a debugger request, an error text or a wish to close
 * the window. A table pairs lines with the whole ConsoleLine expected from parse_console_line().
 * Short words such as b, del or over turn into requests of their own, while the words of the text
 * command language are handed on as text in a ConsoleCommand request.
 */
#include "frontend/commands/console.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace frontend::commands {
namespace {

using session::DebuggerCode;
using session::DebuggerRequest;

// Addresses are read as hexadecimal with or without a prefix, breakpoint ids as decimal, and both
// must fit 16 bits. So "dis 38" means 0x0038 and "b 10000" is one past FFFF, while "delete 65535"
// is the largest id taken. "continue 5" keeps its argument as text; "cont 5" is a plain Resume.
TEST(ConsoleLine, BecomesOneRequestOrAnError) {
    using C = DebuggerCode;
    struct Row {
        const char* line;
        // Without a request, the error decides: a text means the line was refused, an empty one
        // that there is nothing to do, as for a blank line.
        std::optional<DebuggerRequest> request;
        std::string error;
        bool close_window = false;
    } const rows[] = {
        {"B 8000", DebuggerRequest{C::AddBreakpoint, 0x8000}},
        {"b $8000", DebuggerRequest{C::AddBreakpoint, 0x8000}},
        {"break 0x8000", DebuggerRequest{C::AddBreakpoint, 0x8000}},
        {"  b   +ffff  ", DebuggerRequest{C::AddBreakpoint, 0xFFFF}},
        {"b 10000", std::nullopt, "error: b needs an address (0 to FFFF), not '10000'"},
        {"b", std::nullopt, "error: b needs an address (0 to FFFF)"},
        {"b $", std::nullopt, "error: b needs an address (0 to FFFF), not '$'"},
        {"b 80g0", std::nullopt, "error: b needs an address (0 to FFFF), not '80g0'"},
        {"b -1", std::nullopt, "error: b needs an address (0 to FFFF), not '-1'"},
        {"del #3", DebuggerRequest{C::RemoveBreakpoint, 3}},
        {"bd 3", DebuggerRequest{C::RemoveBreakpoint, 3}},
        {"delete 65535", DebuggerRequest{C::RemoveBreakpoint, 65535}},
        {"DEL x", std::nullopt, "error: del needs a breakpoint id (decimal), not 'x'"},
        {"del 65536", std::nullopt, "error: del needs a breakpoint id (decimal), not '65536'"},
        {"continue 5", DebuggerRequest{C::ConsoleCommand, 0, 0, "continue 5"}},
        {"cont 5", DebuggerRequest{C::Resume}},
        {"R", DebuggerRequest{C::Resume}},
        {"p", DebuggerRequest{C::Pause}},
        {"over", DebuggerRequest{C::StepOver}},
        {"back", DebuggerRequest{C::StepBack}},
        {"m $$0X0X4000", DebuggerRequest{C::MemoryView, 0x4000}},
        {"m", std::nullopt, "error: m needs an address (0 to FFFF)"},
        {"dis 38", DebuggerRequest{C::DisassembleFrom, 0x0038}},
        // The text command language's words do what its help says.
        {"step 3", DebuggerRequest{C::ConsoleCommand, 0, 0, "step 3"}},
        {"mem 8000 4", DebuggerRequest{C::ConsoleCommand, 0, 0, "mem 8000 4"}},
        {"mem write 8000 AA BB", DebuggerRequest{C::ConsoleCommand, 0, 0, "mem write 8000 AA BB"}},
        {"sym foo", DebuggerRequest{C::ConsoleCommand, 0, 0, "sym foo"}},
        {"sym", DebuggerRequest{C::ConsoleCommand, 0, 0, "sym"}},
        {"d 38", DebuggerRequest{C::ConsoleCommand, 0, 0, "d 38"}},
        {"help", DebuggerRequest{C::ConsoleCommand, 0, 0, "help"}},
        {"  bp add pc $8000 ", DebuggerRequest{C::ConsoleCommand, 0, 0, "bp add pc $8000"}},
        // There is no connection to close: the window closes.
        {"q", std::nullopt, "", true},
        {"QUIT", std::nullopt, "", true},
        {"", std::nullopt, ""},
        {" \t ", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        // Compares all three results, so a refused line that also carried a request would fail.
        EXPECT_EQ(parse_console_line(row.line), (ConsoleLine{row.request, row.error, row.close_window})) << '"' << row.line << '"';
    }
}

}  // namespace
}  // namespace frontend::commands
