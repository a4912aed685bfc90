#pragma once
// What the debugger window shows, copied out of the shared state by the UI
// tick, and the texts its views are written with.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/breakpoints.hpp"
#include "debugger/disassembler.hpp"
#include "frontend/session/shared_state.hpp"

namespace desktop::debugger {

struct DebuggerSnapshot {
    std::vector<::debugger::DisasmLine> disassembly;
    std::vector<frontend::session::BreakpointRow> breakpoints;
    std::string status;  // lines separated by line feeds
    std::vector<std::string> console_lines;
    std::array<std::uint8_t, 256> memory{};
    std::uint16_t memory_base = 0;
    ::debugger::RegisterSnapshot registers{};
};

// Copies the debugger data and moves the console lines out, leaving none.
// The caller holds the lock.
DebuggerSnapshot take_debugger_snapshot(frontend::session::SharedState& shared);

// "SZ-H-P-C": S Z Y H X P N C from bit 7 down, "-" for a clear bit.
std::string flag_text(std::uint8_t flags);
std::string registers_text(const ::debugger::RegisterSnapshot& registers);
// One line a row: address, the bytes in a field of 12, the instruction.
std::string disassembly_text(const std::vector<::debugger::DisasmLine>& rows);
// Sixteen lines of sixteen bytes, hexadecimal and printable characters.
std::string memory_text(const std::array<std::uint8_t, 256>& memory, std::uint16_t base);
// The status lines joined with " · ", cut to 199 characters and "…" when
// longer than 200.
std::string status_line(const std::string& status);

// The disassembly markers of one line.
struct LineMarkers {
    bool breakpoint = false;  // an execution breakpoint at the row's address
    bool pc = false;          // the row is at the program counter

    bool operator==(const LineMarkers&) const = default;
};
std::vector<LineMarkers> disassembly_markers(const DebuggerSnapshot& snapshot);

inline constexpr int breakpoint_marker = 0;
inline constexpr int pc_marker = 1;

}  // namespace desktop::debugger
