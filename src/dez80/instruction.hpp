#pragma once
// Z80 instruction decoder for the debugger: bytes in, one decoded instruction
// (mnemonic, condition, operands, prefixes) out. Knows the undocumented Z80
// forms; Z80N opcodes of the ED page decode as `Inva`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dez80 {

enum class Mnemonic : std::uint8_t {
    Adc, Add, And, Bit, Call, Ccf, Cp, Cpd, Cpdr, Cpi, Cpir, Cpl, Daa, Dec, Di, Djnz, Ei, Ex, Exx, Halt,
    Im, In, Inc, Ind, Indr, Ini, Inir, Inva, Jp, Jr, Ld, Ldd, Lddr, Ldi, Ldir, Neg, Nop, Or, Otdr, Otir,
    Out, Outd, Outi, Pop, Push, Res, Ret, Reti, Retn, Rl, Rla, Rlc, Rlca, Rld, Rr, Rra, Rrc, Rrca, Rrd,
    Rst, Sbc, Scf, Set, Sla, Sll, Sra, Srl, Sub, Xor,
};

enum class Reg8 : std::uint8_t {
    A, F, B, C, D, E, H, L, IXH, IXL, IYH, IYL, PCH, PCL, SPH, SPL, I, R, W, Z,
    A_, F_, B_, C_, D_, E_, H_, L_,
};

enum class Reg16 : std::uint8_t { AF, BC, DE, HL, IX, IY, PC, SP, IR, WZ, AF_, BC_, DE_, HL_ };

// One bit of F, the value being its mask.
enum class Flag : std::uint8_t { C = 0x01, N = 0x02, PV = 0x04, F3 = 0x08, H = 0x10, F5 = 0x20, Z = 0x40, S = 0x80 };

struct BranchCondition {
    enum class Kind : std::uint8_t { WhenSet, WhenClear };
    Kind kind;
    Flag flag;

    bool operator==(const BranchCondition&) const = default;
};

enum class OperandKind : std::uint8_t {
    Imm8,            // n
    Imm16,           // nn
    Const8,          // constant in the opcode (the 0 of OUT (C),0)
    Register,        // r
    Pair,            // rr
    RegisterBit,     // b, r
    Absolute,        // (nn)
    Indirect,        // (rr)
    Indexed,         // (IX+d)
    IndexedCopy,     // (IX+d), r
    IndirectBit,     // b, (HL)
    IndexedBit,      // b, (IX+d)
    IndexedBitCopy,  // b, (IX+d), r
    Relative,        // e of JR and DJNZ
    PortImm,         // (n)
    PortReg,         // (C)
};

// A tagged operand; only the fields its kind names are meaningful.
struct Operand {
    OperandKind kind = OperandKind::Imm8;
    std::uint16_t value = 0;       // Imm8, Imm16, Const8, Absolute, PortImm
    Reg8 reg = Reg8::A;            // Register, RegisterBit, IndexedCopy, IndexedBitCopy, PortReg
    Reg16 pair = Reg16::HL;        // Pair, Indirect, Indexed*, IndirectBit
    std::int8_t displacement = 0;  // Indexed*, Relative: the byte as read
    std::uint8_t bit = 0;          // RegisterBit, IndirectBit, IndexedBit, IndexedBitCopy

    static Operand imm8(std::uint8_t n) { return {.kind = OperandKind::Imm8, .value = n}; }
    static Operand imm16(std::uint16_t nn) { return {.kind = OperandKind::Imm16, .value = nn}; }
    static Operand const8(std::uint8_t n) { return {.kind = OperandKind::Const8, .value = n}; }
    static Operand reg8(Reg8 r) { return {.kind = OperandKind::Register, .reg = r}; }
    static Operand reg16(Reg16 rr) { return {.kind = OperandKind::Pair, .pair = rr}; }
    static Operand register_bit(Reg8 r, std::uint8_t b) { return {.kind = OperandKind::RegisterBit, .reg = r, .bit = b}; }
    static Operand absolute(std::uint16_t address) { return {.kind = OperandKind::Absolute, .value = address}; }
    static Operand indirect(Reg16 rr) { return {.kind = OperandKind::Indirect, .pair = rr}; }
    static Operand indexed(Reg16 index, std::int8_t d) {
        return {.kind = OperandKind::Indexed, .pair = index, .displacement = d};
    }
    static Operand indexed_copy(Reg16 index, Reg8 r, std::int8_t d) {
        return {.kind = OperandKind::IndexedCopy, .reg = r, .pair = index, .displacement = d};
    }
    static Operand indirect_bit(Reg16 rr, std::uint8_t b) { return {.kind = OperandKind::IndirectBit, .pair = rr, .bit = b}; }
    static Operand indexed_bit(Reg16 index, std::int8_t d, std::uint8_t b) {
        return {.kind = OperandKind::IndexedBit, .pair = index, .displacement = d, .bit = b};
    }
    static Operand indexed_bit_copy(Reg16 index, std::int8_t d, std::uint8_t b, Reg8 r) {
        return {.kind = OperandKind::IndexedBitCopy, .reg = r, .pair = index, .displacement = d, .bit = b};
    }
    static Operand relative(std::int8_t e) { return {.kind = OperandKind::Relative, .displacement = e}; }
    static Operand port_imm(std::uint8_t n) { return {.kind = OperandKind::PortImm, .value = n}; }
    static Operand port_reg(Reg8 r) { return {.kind = OperandKind::PortReg, .reg = r}; }

    bool operator==(const Operand&) const = default;
};

enum class PrefixKind : std::uint8_t {
    PrefixCb,       // CB
    PrefixEd,       // ED
    PrefixIndex,    // DD (IX) or FD (IY)
    PrefixIndexCb,  // DD CB (IX) or FD CB (IY)
};

struct Prefix {
    PrefixKind kind;
    Reg16 index = Reg16::IX;  // PrefixIndex, PrefixIndexCb: IX or IY

    static Prefix cb() { return {PrefixKind::PrefixCb}; }
    static Prefix ed() { return {PrefixKind::PrefixEd}; }
    static Prefix index_prefix(Reg16 index) { return {PrefixKind::PrefixIndex, index}; }
    static Prefix index_cb(Reg16 index) { return {PrefixKind::PrefixIndexCb, index}; }

    bool operator==(const Prefix&) const = default;
};

struct DecodedInstruction {
    Mnemonic mnemonic = Mnemonic::Nop;
    std::uint8_t argument = 0;  // IM mode for `Im`, target address for `Rst`
    std::optional<BranchCondition> condition;
    std::optional<Operand> destination;
    std::optional<Operand> source;
    std::optional<Prefix> prefix;
    std::uint8_t opcode = 0;  // after the prefix; for DD CB / FD CB the byte after the displacement
    std::vector<Prefix> ignored_prefixes;  // DD/FD bytes that had no effect, in input order

    bool operator==(const DecodedInstruction&) const = default;
};

// Where the input ran out before the instruction was complete.
enum class DecodeError : std::uint8_t {
    NoOpcode,
    NoOperand,
    NoDisplacement,
    NoEdOpcode,
    NoEdOperand,
    NoIndexOpcode,
    NoIndexDisplacement,
    NoIndexOperand,
    NoCbOpcode,
    NoIndexCbDisplacement,
    NoIndexCbOpcode,
};

using DecodeResult = std::variant<DecodedInstruction, DecodeError>;

// A cursor over a byte slice with one byte of look-ahead.
class ByteSource {
public:
    explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> peek() const {
        if (position_ >= bytes_.size()) return std::nullopt;
        return bytes_[position_];
    }
    std::optional<std::uint8_t> take() {
        auto byte = peek();
        if (byte) ++position_;
        return byte;
    }
    // Number of bytes taken so far.
    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Decodes one instruction from the source, leaving the bytes after it untaken.
DecodeResult decode_instruction(ByteSource& source);

// The pages behind the prefixes; decode_instruction dispatches to them.
// `index` is absent for plain CB, IX for DD CB and IY for FD CB.
DecodeResult decode_cb(ByteSource& source, std::optional<Reg16> index);
DecodeResult decode_ed(ByteSource& source);
// After DD (IX) or FD (IY); an opcode that does not use the index register
// makes the prefix an ignored one and is decoded on its own.
DecodeResult decode_indexed(ByteSource& source, Reg16 index);

// Text forms used by the disassembler.
std::string_view name(DecodeError error);
std::string_view text(Reg8 reg);
std::string_view text(Reg16 pair);
std::string_view text(Flag flag);
// "LD", "JP NZ", "IM 1", "RST 0x38".
std::string mnemonic_text(const DecodedInstruction& instruction);
// "0x3e", "(IX + 0xfe)", "3, (HL)".
std::string text(const Operand& operand);
// "CB", "ED", "DD", "FD CB".
std::string text(const Prefix& prefix);

// The prefix's bytes as they stand in the input (one or two).
std::vector<std::uint8_t> prefix_bytes(const Prefix& prefix);

}  // namespace dez80
