/*
 * Feeds typed lines to parse_console_line and compares the result with a table. A line becomes
 * either a request or an error text, and a blank line becomes neither. Words that are no known
 * command, such as "stepping", pass through trimmed as a ConsoleCommand for the emulation to
 * answer.
 */
#include "desktop/debugger/console.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace desktop::debugger {
namespace {

using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;

TEST(ConsoleLine, BecomesOneRequestOrAnError) {
    using C = DebuggerCode;
    // Addresses are hexadecimal and may carry a plus sign or repeated $ and 0x prefixes, so
    // "$$0X0X4000" is 4000h. Breakpoint ids are decimal, and both stop at 65535: "b 10000" is
    // 10000h and too large, as is "del 65536".
    struct Row {
        const char* line;
        std::optional<DebuggerRequest> request;
        // Errors name the command in lower case but in the form typed: "DEL x" complains about
        // del, "symbols" about symbols rather than sym.
        std::string error;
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
        {"Step", DebuggerRequest{C::Step}},
        {"STEP", DebuggerRequest{C::Step}},
        {"s extra words", DebuggerRequest{C::Step}},
        {"stepping", DebuggerRequest{C::ConsoleCommand, 0, 0, "stepping"}},
        {"continue 5", DebuggerRequest{C::Resume}},
        {"r", DebuggerRequest{C::Resume}},
        {"p", DebuggerRequest{C::Pause}},
        {"over", DebuggerRequest{C::StepOver}},
        {"sb", DebuggerRequest{C::StepBack}},
        {"mem 0x0x10", DebuggerRequest{C::MemoryView, 0x0010}},
        {"m $$0X0X4000", DebuggerRequest{C::MemoryView, 0x4000}},
        {"dis 38", DebuggerRequest{C::DisassembleFrom, 0x0038}},
        {"sym my file.sld", DebuggerRequest{C::LoadSymbols, 0, 0, "my file.sld"}},
        {"symbols", std::nullopt, "error: symbols needs a file path"},
        {"mem", std::nullopt, "error: mem needs an address (0 to FFFF)"},
        {"help", DebuggerRequest{C::ConsoleCommand, 0, 0, "help"}},
        {"  bp add pc $8000 ", DebuggerRequest{C::ConsoleCommand, 0, 0, "bp add pc $8000"}},
        {"", std::nullopt, ""},
        {" \t ", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        // Request and error are compared together, so a refused line that still carried a request
        // would fail.
        EXPECT_EQ(parse_console_line(row.line), (ConsoleLine{row.request, row.error})) << '"' << row.line << '"';
    }
}

}  // namespace
}  // namespace desktop::debugger
