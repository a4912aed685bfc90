#pragma once
// Instruction text for the debugger: one instruction from a few bytes of
// memory, and a listing of consecutive instructions from a memory reader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace debugger {

struct FormattedInstruction {
    std::string bytes;       // "DD 36 05 3E"; empty for empty input
    std::size_t length = 1;  // bytes the instruction occupies; 1 for empty or undecodable input
    std::string text;        // "LD (IX + 0x05), 0x3e"
};

struct DisasmLine {
    std::uint16_t address = 0;
    std::string bytes;
    std::string text;
};

// Formats the instruction at the start of `bytes`; `z80n` also recognises the
// Spectrum Next's ED opcodes. Never fails and reads nothing beyond the slice.
FormattedInstruction format_instruction(std::span<const std::uint8_t> bytes, bool z80n);

// Largest listing `disassemble` produces; larger requests are cut to it.
inline constexpr std::size_t max_disassembly_lines = 65536;

// Reads one byte of memory as the CPU sees it, without side effects.
using MemoryReader = std::function<std::uint8_t(std::uint16_t)>;

// `count` lines from `address`, each formatted from the four bytes at its
// address (wrapping at 0x10000); plain Z80 unless `z80n`.
std::vector<DisasmLine> disassemble(std::uint16_t address, std::size_t count, const MemoryReader& read,
                                    bool z80n = false);

}  // namespace debugger
