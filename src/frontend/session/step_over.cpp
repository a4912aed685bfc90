/*
 * Tells whether an instruction should be run through to the one after it: it is disassembled, the
 * start of its text is matched against a word list, and its length is measured from memory.
 */
#include "frontend/session/step_over.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "debugger/disassembler.hpp"

namespace frontend::session {
namespace {

constexpr std::array<std::string_view, 10> kSteppedOverWords{"CALL", "DJNZ", "LDIR", "LDDR", "CPIR",
                                                             "CPDR", "INIR", "INDR", "OTIR", "OTDR"};

bool is_stepped_over(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    // Only the start of the text is compared, so operands do not matter and LDIR also matches
    // LDIRX.
    const std::string_view view(text);
    if (view.starts_with("RST")) return true;
    return std::any_of(kSteppedOverWords.begin(), kSteppedOverWords.end(),
                       [&](std::string_view word) { return view.starts_with(word); });
}

}  // namespace

std::optional<std::uint16_t> step_over_target(machines::Machine& machine, std::uint16_t pc) {
    const auto lines = machine.disassemble(pc, 1);
    if (lines.empty() || !is_stepped_over(lines.front().text)) return std::nullopt;
    const auto address = lines.front().address;
    const auto bytes = machine.read_memory(address, 4);
    const bool z80n = machine.kind() == machines::MachineKind::SpectrumNext;
    const auto length = debugger::format_instruction(bytes, z80n).length;
    // The sum wraps at 64K: a three-byte CALL at 0xFFFE gives 0x0001.
    return static_cast<std::uint16_t>(address + length);
}

}  // namespace frontend::session
