/*
 * Turns one typed line into a ConsoleLine. parse_console_line trims the line, splits off its first
 * word and compares that word, in lower case, with the quit words and then with the table of
 * window words. The table says whether the rest of the line is ignored or read by parse_address or
 * parse_breakpoint_id, which share the number parser below. A line whose first word matches
 * nothing becomes a ConsoleCommand request carrying its text. No state is kept between calls, and
 * nothing is sent from here.
 */
#include "frontend/commands/console.hpp"

#include <array>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "common/ascii.hpp"

namespace frontend::commands {

using session::DebuggerCode;
using session::DebuggerRequest;

namespace {

// Compares characters directly, so the locale plays no part and the bytes of a UTF-8 character
// never count as space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// `prefix` must not be empty: every text starts with an empty prefix, and the loop would not end.
void strip_repeated(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

std::optional<std::uint16_t> parse_u16(std::string_view text, int base) {
    // std::from_chars accepts no leading '+'. One is dropped here, so "++5" still fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Wider than the result, so that hexadecimal 10000 is read as 65536 and refused by the range
    // check instead of wrapping to 0.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The digits must reach the end of the text: "12z" stops at 'z' and gives nothing.
    if (error != std::errc{} || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// How a word uses the rest of the line.
enum class Operand { None, Address, BreakpointId };

// `name` must be in lower case, as the typed word is lowered before the comparison.
struct Word {
    std::string_view name;
    DebuggerCode code;
    Operand operand;
};

// The window's own words. The words of the text command language (pause, c,
// step, next, sb, mem, d, sym…) are not among them: they do what its help says.
constexpr std::array<Word, 14> words = {{
    {"p", DebuggerCode::Pause, Operand::None},
    {"cont", DebuggerCode::Resume, Operand::None},
    {"run", DebuggerCode::Resume, Operand::None},
    {"r", DebuggerCode::Resume, Operand::None},
    {"over", DebuggerCode::StepOver, Operand::None},
    {"n", DebuggerCode::StepOver, Operand::None},
    {"back", DebuggerCode::StepBack, Operand::None},
    {"break", DebuggerCode::AddBreakpoint, Operand::Address},
    {"b", DebuggerCode::AddBreakpoint, Operand::Address},
    {"delete", DebuggerCode::RemoveBreakpoint, Operand::BreakpointId},
    {"del", DebuggerCode::RemoveBreakpoint, Operand::BreakpointId},
    {"bd", DebuggerCode::RemoveBreakpoint, Operand::BreakpointId},
    {"m", DebuggerCode::MemoryView, Operand::Address},
    {"dis", DebuggerCode::DisassembleFrom, Operand::Address},
}};

}  // namespace

// The prefixes go in this order, so "$0x8000" gives 0x8000, while "0x$8000" still has its '$' when
// parsed and is refused.
std::optional<std::uint16_t> parse_address(std::string_view text) {
    strip_repeated(text, "$");
    strip_repeated(text, "0x");
    strip_repeated(text, "0X");
    return parse_u16(text, 16);
}

std::optional<std::uint16_t> parse_breakpoint_id(std::string_view text) {
    strip_repeated(text, "#");
    return parse_u16(text, 10);
}

ConsoleLine parse_console_line(std::string_view line) {
    line = trim(line);
    if (line.empty()) return {};
    std::size_t word_end = 0;
    while (word_end < line.size() && !is_space(line[word_end])) ++word_end;
    // Only the copy used for matching is lowered; the operand and a forwarded line keep their
    // case.
    const std::string word = common::lower_ascii(line.substr(0, word_end));
    const std::string_view rest = trim(line.substr(word_end));

    // The console has no connection to close: "quit" closes its window.
    if (word == "q" || word == "quit") return {std::nullopt, {}, true};
    for (const Word& entry : words) {
        if (word != entry.name) continue;
        switch (entry.operand) {
            // Further text is ignored: "p 5" pauses just as "p" does.
            case Operand::None: return {DebuggerRequest{entry.code}, {}};
            case Operand::Address:
            case Operand::BreakpointId: {
                const bool address = entry.operand == Operand::Address;
                const char* wanted = address ? "an address (0 to FFFF)" : "a breakpoint id (decimal)";
                if (rest.empty()) return {std::nullopt, fmt::format("error: {} needs {}", word, wanted)};
                // The operand is all of the remaining text, so "b 8000 9000" is an error: parsing
                // stops at the inner space.
                const auto value = address ? parse_address(rest) : parse_breakpoint_id(rest);
                if (!value) return {std::nullopt, fmt::format("error: {} needs {}, not '{}'", word, wanted, rest)};
                return {DebuggerRequest{entry.code, *value}, {}};
            }
        }
    }
    // The trimmed line goes out whole, first word included, since the text command language has to
    // see its own command word.
    return {DebuggerRequest{DebuggerCode::ConsoleCommand, 0, 0, std::string(line)}, {}};
}

}  // namespace frontend::commands
