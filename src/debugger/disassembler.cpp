/*
 * Turns raw memory bytes into Z80 assembly text together with a hex dump and a length. disassemble
 * walks through memory, hands a four-byte window to format_instruction for each line and moves on
 * by the length that comes back. format_instruction tries the table of extra ED opcodes first when
 * asked to, then the dez80 decoder, and falls back to a one-byte DB line. A decoded instruction is
 * encoded again by instruction_bytes, so its dump and its length come from the same bytes. No
 * state is kept between calls.
 */
#include "debugger/disassembler.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "dez80/instruction.hpp"

namespace debugger {
namespace {

using dez80::DecodedInstruction;
using dez80::Mnemonic;
using dez80::Operand;
using dez80::OperandKind;
using dez80::PrefixKind;

// A Z80N instruction on the ED page. The pattern's arguments are the third
// byte n, the fourth byte m, n + 256m and 256n + m.
struct Z80nForm {
    std::uint8_t opcode;
    // An fmt format string; its explicit indices pick from the four arguments, so a form may use
    // one, two or none of them.
    std::string_view pattern;
    // Counts ED and the opcode as well as the operands, since it is both the step to the next
    // instruction and the limit of the hex dump.
    std::size_t length;
};

constexpr std::array<Z80nForm, 30> z80n_forms = {{
    {0x23, "SWAPNIB", 2},
    {0x24, "MIRROR A", 2},
    {0x27, "TEST ${0:02X}", 3},
    {0x28, "BSLA DE, B", 2},
    {0x29, "BSRA DE, B", 2},
    {0x2A, "BSRL DE, B", 2},
    {0x2B, "BSRF DE, B", 2},
    {0x2C, "BRLC DE, B", 2},
    {0x30, "MUL D, E", 2},
    {0x31, "ADD HL, A", 2},
    {0x32, "ADD DE, A", 2},
    {0x33, "ADD BC, A", 2},
    {0x34, "ADD HL, ${2:04X}", 4},
    {0x35, "ADD DE, ${2:04X}", 4},
    {0x36, "ADD BC, ${2:04X}", 4},
    {0x8A, "PUSH ${3:04X}", 4},  // the immediate is big-endian
    {0x90, "OUTINB", 2},
    {0x91, "NEXTREG ${0:02X}, ${1:02X}", 4},
    {0x92, "NEXTREG ${0:02X}, A", 3},
    {0x93, "PIXELDN", 2},
    {0x94, "PIXELAD", 2},
    {0x95, "SETAE", 2},
    {0x98, "JP (C)", 2},
    {0xA4, "LDIX", 2},
    {0xA5, "LDWS", 2},
    {0xAC, "LDDX", 2},
    {0xB4, "LDIRX", 2},
    {0xB6, "LDIRSCALE", 2},
    {0xB7, "LDPIRX", 2},
    {0xBC, "LDDRX", 2},
}};

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto byte : bytes) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02X}", byte);
    }
    return out;
}

// Returns none for a first byte other than ED or an opcode outside the table, which sends the
// caller on to the regular decoder.
std::optional<FormattedInstruction> format_z80n(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 0xED) return std::nullopt;
    const auto* form = std::find_if(z80n_forms.begin(), z80n_forms.end(),
                                    [&](const Z80nForm& f) { return f.opcode == bytes[1]; });
    if (form == z80n_forms.end()) return std::nullopt;

    // Operand bytes beyond the end of a short slice read as 0, so the text can still be built.
    const unsigned n = bytes.size() > 2 ? bytes[2] : 0;
    const unsigned m = bytes.size() > 3 ? bytes[3] : 0;
    // ED 34 34 12 has n = 0x34 and m = 0x12, and its pattern takes n + 256m: "ADD HL, $1234". ED
    // 8A 12 34 takes 256n + m instead: "PUSH $1234".
    return FormattedInstruction{
        .bytes = hex_bytes(bytes.first(std::min(bytes.size(), form->length))),
        .length = form->length,
        .text = fmt::format(fmt::runtime(form->pattern), n, m, n + 256 * m, 256 * n + m),
    };
}

// Adds only what an operand stores outside the opcode; the kinds under default, such as register
// pairs, add nothing.
void append_operand_bytes(std::vector<std::uint8_t>& out, const std::optional<Operand>& operand) {
    if (!operand) return;
    switch (operand->kind) {
    case OperandKind::Imm8:
    case OperandKind::PortImm:
        out.push_back(static_cast<std::uint8_t>(operand->value));
        break;
    case OperandKind::Relative:
    case OperandKind::Indexed:
    case OperandKind::IndexedCopy:
    case OperandKind::IndexedBit:
    case OperandKind::IndexedBitCopy:
        // The cast keeps the two's complement byte: a displacement of -2 goes out as FE.
        out.push_back(static_cast<std::uint8_t>(operand->displacement));
        break;
    case OperandKind::Imm16:
    case OperandKind::Absolute:
        out.push_back(static_cast<std::uint8_t>(operand->value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(operand->value >> 8));
        break;
    default:
        break;
    }
}

// The instruction's bytes rebuilt from its decoded form; the count is its length.
std::vector<std::uint8_t> instruction_bytes(const DecodedInstruction& instruction) {
    std::vector<std::uint8_t> out;
    // Ignored prefixes still occupy memory. Without them the length would be too short and a
    // listing would resume inside the same instruction.
    for (const auto& prefix : instruction.ignored_prefixes) {
        auto bytes = dez80::prefix_bytes(prefix);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (instruction.prefix) {
        auto bytes = dez80::prefix_bytes(*instruction.prefix);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // In the indexed CB form the displacement stands before the final opcode (DD CB d op), while
    // elsewhere operand bytes follow the opcode.
    if (instruction.prefix && instruction.prefix->kind == PrefixKind::PrefixIndexCb) {
        append_operand_bytes(out, instruction.destination);
        out.push_back(instruction.opcode);
    } else {
        out.push_back(instruction.opcode);
        // Destination before source is the order in memory: LD (IX + 5), 0x3E is DD 36 05 3E,
        // displacement first and immediate last.
        append_operand_bytes(out, instruction.destination);
        append_operand_bytes(out, instruction.source);
    }
    return out;
}

std::string prefix_with_opcode(const DecodedInstruction& instruction) {
    if (!instruction.prefix) return fmt::format("{:02X}", instruction.opcode);
    return fmt::format("{} {:02X}", dez80::text(*instruction.prefix), instruction.opcode);
}

std::string instruction_text(const DecodedInstruction& instruction) {
    // An invalid opcode is shown as an assembler comment, with its prefixes kept so that no byte
    // disappears from the text.
    if (instruction.mnemonic == Mnemonic::Inva) {
        std::string out = ";";
        for (const auto& prefix : instruction.ignored_prefixes) out += dez80::text(prefix) + " ";
        return out + prefix_with_opcode(instruction);
    }

    std::string out = dez80::mnemonic_text(instruction);
    const auto& destination = instruction.destination;
    const auto& source = instruction.source;
    if (destination && source) {
        // ED 71 is the undocumented OUT (C), 0, so the source's own text is replaced by a literal
        // 0.
        const bool out_c_zero = instruction.prefix && instruction.prefix->kind == PrefixKind::PrefixEd &&
                                instruction.opcode == 0x71;
        out += fmt::format(" {}, {}", dez80::text(*destination), out_c_zero ? "0" : dez80::text(*source));
    } else if (destination || source) {
        const Operand& operand = destination ? *destination : *source;
        const bool branch = instruction.mnemonic == Mnemonic::Jp || instruction.mnemonic == Mnemonic::Jr ||
                            instruction.mnemonic == Mnemonic::Call || instruction.mnemonic == Mnemonic::Ret;
        const bool pair = operand.kind == OperandKind::Pair;
        // A condition counts as the first operand, so the target is joined with a comma.
        if (branch && instruction.condition) {
            out += pair ? ", (" + dez80::text(operand) + ")" : ", " + dez80::text(operand);
        } else if (pair && (instruction.mnemonic == Mnemonic::Jp || instruction.mnemonic == Mnemonic::Jr)) {
            // Z80 syntax puts the pair in parentheses, as in JP (HL), although the jump goes to
            // the pair's value and reads no memory.
            out += fmt::format(" ({})", dez80::text(operand));
        } else {
            out += " " + dez80::text(operand);
        }
    }

    if (!instruction.ignored_prefixes.empty()) {
        out += " ;invalid prefix:";
        for (const auto& prefix : instruction.ignored_prefixes) out += " " + dez80::text(prefix);
    }
    return out;
}

}  // namespace

FormattedInstruction format_instruction(std::span<const std::uint8_t> bytes, bool z80n) {
    if (bytes.empty()) return {};
    if (z80n) {
        if (auto formatted = format_z80n(bytes)) return *std::move(formatted);
    }

    dez80::ByteSource source(bytes);
    auto decoded = dez80::decode_instruction(source);
    const auto* instruction = std::get_if<DecodedInstruction>(&decoded);
    if (instruction == nullptr) {
        // A length of 1 lets a listing continue at the very next byte after undecodable input.
        const auto first = fmt::format("{:02X}", bytes[0]);
        return {.bytes = first, .length = 1, .text = "DB $" + first};
    }
    const auto encoded = instruction_bytes(*instruction);
    return {.bytes = hex_bytes(encoded), .length = encoded.size(), .text = instruction_text(*instruction)};
}

std::vector<DisasmLine> disassemble(std::uint16_t address, std::size_t count, const MemoryReader& read, bool z80n) {
    // The cap comes before reserve, so an oversized count cannot cause an equally large
    // allocation.
    count = std::min(count, max_disassembly_lines);
    std::vector<DisasmLine> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 4> window{};
        for (std::uint16_t offset = 0; offset < window.size(); ++offset) {
            // The cast wraps the address: a window at 0xFFFE reads 0xFFFE, 0xFFFF, 0x0000 and
            // 0x0001.
            window[offset] = read(static_cast<std::uint16_t>(address + offset));
        }
        auto formatted = format_instruction(window, z80n);
        lines.push_back({.address = address, .bytes = std::move(formatted.bytes), .text = std::move(formatted.text)});
        address = static_cast<std::uint16_t>(address + formatted.length);
    }
    return lines;
}

}  // namespace debugger
