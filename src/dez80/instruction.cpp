/*
 * Decodes one Z80 instruction at a time from a ByteSource and turns decoded instructions, operands
 * and prefixes into text. decode_instruction takes the first byte and hands over to the CB page,
 * the ED page, the IX/IY walk or the unprefixed map; the walk may in turn hand over to any of the
 * others. Each page pulls its operand bytes through an OperandReader, fills a DecodedInstruction
 * and lets finish() choose between it and the first read error. Reads consume the source, so their
 * order is part of the decoding.
 */
#include "dez80/instruction.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

namespace dez80 {
namespace {

// The r field of an opcode: B, C, D, E, H, L, (HL), A. Entry 6 is never read.
constexpr std::array<Reg8, 8> register_field = {Reg8::B, Reg8::C, Reg8::D, Reg8::E,
                                                Reg8::H, Reg8::L, Reg8::A, Reg8::A};

// The cc field: NZ, Z, NC, C, PO, PE, P, M.
constexpr std::array<BranchCondition, 8> condition_field = {{
    {BranchCondition::Kind::WhenClear, Flag::Z},
    {BranchCondition::Kind::WhenSet, Flag::Z},
    {BranchCondition::Kind::WhenClear, Flag::C},
    {BranchCondition::Kind::WhenSet, Flag::C},
    {BranchCondition::Kind::WhenClear, Flag::PV},
    {BranchCondition::Kind::WhenSet, Flag::PV},
    {BranchCondition::Kind::WhenClear, Flag::S},
    {BranchCondition::Kind::WhenSet, Flag::S},
}};

// Bits 5-3 of 0x80-0xBF and of the immediate forms 0xC6-0xFE. 0xA8 has 101 there, entry 5, which
// is XOR.
constexpr std::array<Mnemonic, 8> alu_field = {Mnemonic::Add, Mnemonic::Adc, Mnemonic::Sub, Mnemonic::Sbc,
                                               Mnemonic::And, Mnemonic::Xor, Mnemonic::Or,  Mnemonic::Cp};

// Bits 5-3 of the opcodes 0x07, 0x0F up to 0x3F; 0x2F selects entry 5, CPL.
constexpr std::array<Mnemonic, 8> accumulator_ops = {Mnemonic::Rlca, Mnemonic::Rrca, Mnemonic::Rla, Mnemonic::Rra,
                                                     Mnemonic::Daa,  Mnemonic::Cpl,  Mnemonic::Scf, Mnemonic::Ccf};

// Bits 5-3 of CB 00-3F. Entry 6, SLL, is an undocumented Z80 operation.
constexpr std::array<Mnemonic, 8> rotate_field = {Mnemonic::Rlc, Mnemonic::Rrc, Mnemonic::Rl,  Mnemonic::Rr,
                                                  Mnemonic::Sla, Mnemonic::Sra, Mnemonic::Sll, Mnemonic::Srl};

// ED A0-BB, by bits 4-3 then bits 1-0.
constexpr std::array<std::array<Mnemonic, 4>, 4> block_ops = {{
    {Mnemonic::Ldi, Mnemonic::Cpi, Mnemonic::Ini, Mnemonic::Outi},
    {Mnemonic::Ldd, Mnemonic::Cpd, Mnemonic::Ind, Mnemonic::Outd},
    {Mnemonic::Ldir, Mnemonic::Cpir, Mnemonic::Inir, Mnemonic::Otir},
    {Mnemonic::Lddr, Mnemonic::Cpdr, Mnemonic::Indr, Mnemonic::Otdr},
}};

// Opcodes after DD/FD that use the index register; any other byte leaves the
// prefix without effect.
constexpr std::array<bool, 256> indexed_opcodes = [] {
    std::array<bool, 256> table{};
    // These opcodes name HL, H, L or (HL), plus CB, which opens the DD CB and FD CB pages. EX
    // DE,HL (0xEB) is left out because the prefix does not change it, and so is HALT (0x76).
    constexpr std::uint8_t listed[] = {
        0x09, 0x19, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x34, 0x35,
        0x36, 0x39, 0x44, 0x45, 0x46, 0x4C, 0x4D, 0x4E, 0x54, 0x55, 0x56, 0x5C, 0x5D, 0x5E, 0x70, 0x71,
        0x72, 0x73, 0x74, 0x75, 0x77, 0x7C, 0x7D, 0x7E, 0x84, 0x85, 0x86, 0x8C, 0x8D, 0x8E, 0x94, 0x95,
        0x96, 0x9C, 0x9D, 0x9E, 0xA4, 0xA5, 0xA6, 0xAC, 0xAD, 0xAE, 0xB4, 0xB5, 0xB6, 0xBC, 0xBD, 0xBE,
        0xCB, 0xE1, 0xE3, 0xE5, 0xE9, 0xF9};
    for (auto opcode : listed) table[opcode] = true;
    // All sixteen of these load into H or L, so the prefix matters for each.
    for (unsigned opcode = 0x60; opcode <= 0x6F; ++opcode) table[opcode] = true;
    return table;
}();

constexpr std::uint8_t prefix_cb = 0xCB;
constexpr std::uint8_t prefix_ed = 0xED;
constexpr std::uint8_t prefix_ix = 0xDD;
constexpr std::uint8_t prefix_iy = 0xFD;

// Any pair other than IX is taken for IY, here and in index_low.
Reg8 index_high(Reg16 index) { return index == Reg16::IX ? Reg8::IXH : Reg8::IYH; }
Reg8 index_low(Reg16 index) { return index == Reg16::IX ? Reg8::IXL : Reg8::IYL; }

// Reads the operand bytes of one instruction. The first missing byte decides
// the error; later reads of the exhausted source only return 0.
class OperandReader {
public:
    // Holds a reference, so the source must outlive the reader.
    explicit OperandReader(ByteSource& source) : source_(source) {}

    std::uint8_t byte(DecodeError when_missing) {
        auto value = source_.take();
        if (!value) {
            if (!error_) error_ = when_missing;
            return 0;
        }
        return *value;
    }
    // The low byte comes first: 34 12 reads as 0x1234. Two statements fix the order of the reads,
    // which operands of a single expression would not.
    std::uint16_t word(DecodeError when_missing) {
        std::uint16_t low = byte(when_missing);
        std::uint16_t high = byte(when_missing);
        return static_cast<std::uint16_t>(low | (high << 8));
    }
    // Reinterprets the byte as two's complement, so 0xFE becomes -2.
    std::int8_t displacement(DecodeError when_missing) { return static_cast<std::int8_t>(byte(when_missing)); }

    // Lets the pages build an instruction without checking each read: if any byte was missing, the
    // half-built instruction, with zeros for the missing bytes, is dropped here.
    DecodeResult finish(DecodedInstruction instruction) const {
        if (error_) return *error_;
        return instruction;
    }

private:
    ByteSource& source_;
    std::optional<DecodeError> error_;
};

// The unprefixed opcode map, read directly or through IX/IY after DD/FD.
class MainPage {
public:
    MainPage(ByteSource& source, std::optional<Reg16> index) : read_(source), index_(index) {}

    DecodeResult decode(std::uint8_t opcode);

private:
    // HL, or the index register that replaces it under a prefix.
    Reg16 hl() const { return index_.value_or(Reg16::HL); }
    // The error tells whether the operand went missing behind an effective DD/FD prefix.
    std::uint8_t n() { return read_.byte(index_ ? DecodeError::NoIndexOperand : DecodeError::NoOperand); }
    std::uint16_t nn() { return read_.word(index_ ? DecodeError::NoIndexOperand : DecodeError::NoOperand); }
    // In the indexed form each call consumes a displacement byte, so it must be called once per
    // instruction and before any immediate is read.
    Operand memory() {
        if (!index_) return Operand::indirect(Reg16::HL);
        return Operand::indexed(*index_, read_.displacement(DecodeError::NoIndexDisplacement));
    }
    // The r field; H and L become the index halves unless the instruction
    // also addresses (IX+d).
    Operand r(unsigned field, bool with_memory = false) {
        if (field == 6) return memory();
        Reg8 reg = register_field[field];
        // DD 60 is LD IXH,B, but DD 66 d is LD H,(IX+d) and keeps the plain H.
        if (index_ && !with_memory) {
            if (reg == Reg8::H) reg = index_high(*index_);
            if (reg == Reg8::L) reg = index_low(*index_);
        }
        return Operand::reg8(reg);
    }
    Operand rp(unsigned field) const {
        constexpr std::array<Reg16, 4> pairs = {Reg16::BC, Reg16::DE, Reg16::HL, Reg16::SP};
        return Operand::reg16(field == 2 ? hl() : pairs[field]);
    }
    // The pairs of PUSH and POP: field 3 means AF here, where rp has SP.
    Operand rp2(unsigned field) const {
        constexpr std::array<Reg16, 4> pairs = {Reg16::BC, Reg16::DE, Reg16::HL, Reg16::AF};
        return Operand::reg16(field == 2 ? hl() : pairs[field]);
    }

    OperandReader read_;
    std::optional<Reg16> index_;
};

// Splits the opcode into the bit fields x (7-6), y (5-3) and z (2-0), with y further split into p
// and q, and picks the instruction from them. 0x3E is 00 111 110, so x = 0, y = 7, z = 6: LD A,n.
// The prefix bytes CB, DD, ED and FD must not be passed in, as they end in abort.
DecodeResult MainPage::decode(std::uint8_t opcode) {
    DecodedInstruction in;
    in.opcode = opcode;
    if (index_) in.prefix = Prefix::index_prefix(*index_);
    const unsigned x = opcode >> 6;
    const unsigned y = (opcode >> 3) & 7;
    const unsigned z = opcode & 7;
    const unsigned p = y >> 1;
    const unsigned q = y & 1;
    const auto a = Operand::reg8(Reg8::A);

    // Only ADD, ADC and SBC name A as destination, since they also exist with HL. The other five
    // leave the destination unset and give just the source.
    auto alu = [&](Operand operand) {
        in.mnemonic = alu_field[y];
        if (in.mnemonic == Mnemonic::Add || in.mnemonic == Mnemonic::Adc || in.mnemonic == Mnemonic::Sbc) {
            in.destination = a;
        }
        in.source = operand;
    };

    switch (x) {
    case 0:
        switch (z) {
        case 0:
            if (y == 0) {
                in.mnemonic = Mnemonic::Nop;
            } else if (y == 1) {
                in.mnemonic = Mnemonic::Ex;
                in.destination = Operand::reg16(Reg16::AF);
                in.source = Operand::reg16(Reg16::AF_);
            } else {
                // y = 2 is DJNZ, 3 the plain JR and 4-7 the conditional JR, which reach only the
                // first four conditions. 0x28 has y = 5, so it takes entry 1: JR Z.
                in.mnemonic = y == 2 ? Mnemonic::Djnz : Mnemonic::Jr;
                if (y >= 4) in.condition = condition_field[y - 4];
                in.source = Operand::relative(read_.displacement(DecodeError::NoDisplacement));
            }
            break;
        case 1:
            if (q == 0) {
                in.mnemonic = Mnemonic::Ld;
                in.destination = rp(p);
                in.source = Operand::imm16(nn());
            } else {
                in.mnemonic = Mnemonic::Add;
                in.destination = Operand::reg16(hl());
                in.source = rp(p);
            }
            break;
        case 2: {
            in.mnemonic = Mnemonic::Ld;
            // q gives the direction and p the operands: 0x22 (p = 2, q = 0) is LD (nn),HL and 0x3A
            // (p = 3, q = 1) is LD A,(nn). Only p = 2 moves a pair; the others move A.
            Operand memory_side = p == 0   ? Operand::indirect(Reg16::BC)
                                  : p == 1 ? Operand::indirect(Reg16::DE)
                                           : Operand::absolute(nn());
            Operand register_side = p == 2 ? Operand::reg16(hl()) : a;
            in.destination = q == 0 ? memory_side : register_side;
            in.source = q == 0 ? register_side : memory_side;
            break;
        }
        case 3:
            in.mnemonic = q == 0 ? Mnemonic::Inc : Mnemonic::Dec;
            in.destination = rp(p);
            break;
        case 4:
        case 5:
            in.mnemonic = z == 4 ? Mnemonic::Inc : Mnemonic::Dec;
            // Field 6 makes this INC or DEC of (HL) or (IX+d), which then reads the displacement.
            in.destination = r(y);
            break;
        case 6:
            in.mnemonic = Mnemonic::Ld;
            in.destination = r(y);  // LD (IX+d),n: the displacement comes before n
            in.source = Operand::imm8(n());
            break;
        default:
            in.mnemonic = accumulator_ops[y];
            break;
        }
        break;
    case 1:
        // 0x76 sits where LD (HL),(HL) would be. With it taken out, at most one side below is
        // memory, so at most one displacement is read.
        if (opcode == 0x76) {
            in.mnemonic = Mnemonic::Halt;
        } else {
            const bool with_memory = y == 6 || z == 6;
            in.mnemonic = Mnemonic::Ld;
            in.destination = r(y, with_memory);
            in.source = r(z, with_memory);
        }
        break;
    case 2:
        // No with_memory is needed: the only operand is either a register or memory, so under a
        // prefix H and L always become the index halves.
        alu(r(z));
        break;
    default:
        switch (z) {
        case 0:
            in.mnemonic = Mnemonic::Ret;
            in.condition = condition_field[y];
            break;
        case 1:
            if (q == 0) {
                in.mnemonic = Mnemonic::Pop;
                in.destination = rp2(p);
            } else if (p == 0) {
                in.mnemonic = Mnemonic::Ret;
            } else if (p == 1) {
                in.mnemonic = Mnemonic::Exx;
            } else if (p == 2) {
                in.mnemonic = Mnemonic::Jp;
                // JP (HL) jumps to the value of HL itself and reads no memory, so the operand is
                // the pair and not an indirect one.
                in.source = Operand::reg16(hl());
            } else {
                in.mnemonic = Mnemonic::Ld;
                in.destination = Operand::reg16(Reg16::SP);
                in.source = Operand::reg16(hl());
            }
            break;
        case 2:
            in.mnemonic = Mnemonic::Jp;
            in.condition = condition_field[y];
            in.source = Operand::imm16(nn());
            break;
        case 3:
            switch (y) {
            case 0:
                in.mnemonic = Mnemonic::Jp;
                in.source = Operand::imm16(nn());
                break;
            case 2:
                in.mnemonic = Mnemonic::Out;
                in.destination = Operand::port_imm(n());
                in.source = a;
                break;
            case 3:
                in.mnemonic = Mnemonic::In;
                in.destination = a;
                in.source = Operand::port_imm(n());
                break;
            case 4:
                in.mnemonic = Mnemonic::Ex;
                in.destination = Operand::indirect(Reg16::SP);
                in.source = Operand::reg16(hl());
                break;
            case 5:
                in.mnemonic = Mnemonic::Ex;
                // Plain HL rather than hl(): 0xEB is not in indexed_opcodes, so this case is never
                // reached with an index register.
                in.destination = Operand::reg16(Reg16::DE);
                in.source = Operand::reg16(Reg16::HL);
                break;
            case 6:
                in.mnemonic = Mnemonic::Di;
                break;
            case 7:
                in.mnemonic = Mnemonic::Ei;
                break;
            default:
                std::abort();  // CB is a prefix, dispatched before this page
            }
            break;
        case 4:
            in.mnemonic = Mnemonic::Call;
            in.condition = condition_field[y];
            in.source = Operand::imm16(nn());
            break;
        case 5:
            if (q == 0) {
                in.mnemonic = Mnemonic::Push;
                in.source = rp2(p);
            } else if (p == 0) {
                in.mnemonic = Mnemonic::Call;
                in.source = Operand::imm16(nn());
            } else {
                std::abort();  // DD, ED and FD are prefixes, dispatched before this page
            }
            break;
        case 6:
            alu(Operand::imm8(n()));
            break;
        default:
            in.mnemonic = Mnemonic::Rst;
            // The target is the y field times eight, so 0xFF (y = 7) restarts at 0x38.
            in.argument = static_cast<std::uint8_t>(y * 8);
            break;
        }
        break;
    }
    return read_.finish(std::move(in));
}

// Attaches the prefixes that had no effect; an error passes through unchanged and the list is
// dropped. It replaces the instruction's own list, which is still empty because decode_indexed
// calls this only after the whole run of DD/FD has been walked.
DecodeResult with_ignored_prefixes(DecodeResult result, std::vector<Prefix> ignored) {
    if (auto* instruction = std::get_if<DecodedInstruction>(&result)) instruction->ignored_prefixes = std::move(ignored);
    return result;
}

}  // namespace

// Takes exactly one byte before dispatching, so the functions called here find the source just
// behind the prefix. The unprefixed map instead gets its opcode as an argument.
DecodeResult decode_instruction(ByteSource& source) {
    auto opcode = source.take();
    if (!opcode) return DecodeError::NoOpcode;
    switch (*opcode) {
    case prefix_cb:
        return decode_cb(source, std::nullopt);
    case prefix_ed:
        return decode_ed(source);
    case prefix_ix:
        return decode_indexed(source, Reg16::IX);
    case prefix_iy:
        return decode_indexed(source, Reg16::IY);
    default:
        return MainPage(source, std::nullopt).decode(*opcode);
    }
}

// Expects the first DD or FD already taken, with index naming it. DD FD 21 34 12 records DD as
// ignored and decodes LD IY,0x1234.
DecodeResult decode_indexed(ByteSource& source, Reg16 index) {
    // A run of DD/FD bytes is walked here rather than by recursion, so a long
    // run cannot exhaust the stack; only the last prefix can take effect.
    std::vector<Prefix> ignored;
    for (;;) {
        // Peeks so that an opcode the prefix does not affect stays in the source for
        // decode_instruction.
        auto next = source.peek();
        if (!next) return DecodeError::NoIndexOpcode;
        if (*next != prefix_ix && *next != prefix_iy) break;
        // Records the earlier prefix before index is overwritten with the one that follows it.
        ignored.push_back(Prefix::index_prefix(index));
        source.take();
        index = *next == prefix_ix ? Reg16::IX : Reg16::IY;
    }

    // The loop is left only with a byte present, so the peek has a value.
    const std::uint8_t opcode = *source.peek();
    if (!indexed_opcodes[opcode]) {
        ignored.push_back(Prefix::index_prefix(index));
        // DD 00 gives NOP with DD ignored, and DD ED 44 gives NEG the same way. The byte left in
        // the source is neither DD nor FD, so this cannot lead back into decode_indexed.
        return with_ignored_prefixes(decode_instruction(source), std::move(ignored));
    }
    source.take();
    return with_ignored_prefixes(opcode == prefix_cb ? decode_cb(source, index) : MainPage(source, index).decode(opcode),
                                 std::move(ignored));
}

// Decodes the byte after CB, or the displacement and opcode after DD CB and FD CB. In the indexed
// form the displacement comes first: DD CB 05 46 is BIT 0,(IX+5).
DecodeResult decode_cb(ByteSource& source, std::optional<Reg16> index) {
    OperandReader read(source);
    std::int8_t displacement = 0;
    std::uint8_t opcode = 0;
    if (index) {
        displacement = read.displacement(DecodeError::NoIndexCbDisplacement);
        opcode = read.byte(DecodeError::NoIndexCbOpcode);
    } else {
        opcode = read.byte(DecodeError::NoCbOpcode);
    }

    const unsigned group = opcode >> 6;
    // Bits 5-3 choose the operation in the rotate group and the bit number in the other three
    // groups.
    const auto bit = static_cast<std::uint8_t>((opcode >> 3) & 7);
    const unsigned field = opcode & 7;
    const bool rotate = group == 0;
    const Reg8 reg = register_field[field];

    DecodedInstruction in;
    in.opcode = opcode;
    // Group 0 is handled by the first branch, so group - 1 is evaluated only for 1..3 and stays
    // within the three entries.
    in.mnemonic = rotate ? rotate_field[bit] : std::array{Mnemonic::Bit, Mnemonic::Res, Mnemonic::Set}[group - 1];
    if (!index) {
        in.prefix = Prefix::cb();
        if (field == 6) {
            in.destination = rotate ? Operand::indirect(Reg16::HL) : Operand::indirect_bit(Reg16::HL, bit);
        } else {
            in.destination = rotate ? Operand::reg8(reg) : Operand::register_bit(reg, bit);
        }
    } else {
        in.prefix = Prefix::index_cb(*index);
        if (field == 6) {
            in.destination = rotate ? Operand::indexed(*index, displacement)
                                    : Operand::indexed_bit(*index, displacement, bit);
        } else {
            // The indexed form always addresses memory, so a field other than 6 names an
            // additional register. DD CB 05 00 is RLC (IX+5) with a copy to B, one of the
            // undocumented Z80 forms.
            in.destination = rotate ? Operand::indexed_copy(*index, reg, displacement)
                                    : Operand::indexed_bit_copy(*index, displacement, bit, reg);
        }
    }
    return read.finish(std::move(in));
}

// Decodes the byte after ED. No index register is passed in, because a DD or FD before ED has no
// effect.
DecodeResult decode_ed(ByteSource& source) {
    OperandReader read(source);
    const std::uint8_t opcode = read.byte(DecodeError::NoEdOpcode);
    DecodedInstruction in;
    in.prefix = Prefix::ed();
    in.opcode = opcode;
    // Stays in place for each opcode that no branch below claims, such as ED 00, ED 77 or ED A4.
    // These decode as an instruction of their own and not as an error.
    in.mnemonic = Mnemonic::Inva;

    const unsigned y = (opcode >> 3) & 7;
    const unsigned z = opcode & 7;
    const unsigned p = y >> 1;
    const unsigned q = y & 1;
    constexpr std::array<Reg16, 4> pairs = {Reg16::BC, Reg16::DE, Reg16::HL, Reg16::SP};
    const auto port_c = Operand::port_reg(Reg8::C);

    if (opcode >= 0x40 && opcode <= 0x7F) {
        switch (z) {
        case 0:
            in.mnemonic = Mnemonic::In;
            // ED 70 reads the port for the flags alone and keeps no value, so its destination
            // stays unset.
            if (y != 6) in.destination = Operand::reg8(register_field[y]);
            in.source = port_c;
            break;
        case 1:
            in.mnemonic = Mnemonic::Out;
            in.destination = port_c;
            // Field 6 has no register here; ED 71 is shown as writing the constant 0.
            in.source = y == 6 ? Operand::const8(0) : Operand::reg8(register_field[y]);
            break;
        case 2:
            // q picks the operation and p the pair: ED 42 is SBC HL,BC and ED 4A is ADC HL,BC.
            in.mnemonic = q == 0 ? Mnemonic::Sbc : Mnemonic::Adc;
            in.destination = Operand::reg16(Reg16::HL);
            in.source = Operand::reg16(pairs[p]);
            break;
        case 3: {
            in.mnemonic = Mnemonic::Ld;
            // This is the only ED case with operand bytes. The address is read before the
            // direction is decided, since both directions carry it in the same place.
            const auto address = Operand::absolute(read.word(DecodeError::NoEdOperand));
            in.destination = q == 0 ? address : Operand::reg16(pairs[p]);
            in.source = q == 0 ? Operand::reg16(pairs[p]) : address;
            break;
        }
        case 4:
            // All eight values of y give NEG; ED 44 is the documented one and the rest are its
            // mirrors.
            in.mnemonic = Mnemonic::Neg;
            break;
        case 5:
            // Only ED 4D is RETI; the other seven opcodes of this column act as RETN.
            in.mnemonic = y == 1 ? Mnemonic::Reti : Mnemonic::Retn;
            break;
        case 6:
            in.mnemonic = Mnemonic::Im;
            // y does not equal the mode: ED 46 gives 0, ED 56 (y = 2) gives 1 and ED 5E (y = 3)
            // gives 2. The upper half repeats the lower.
            in.argument = std::array<std::uint8_t, 8>{0, 0, 1, 2, 0, 0, 1, 2}[y];
            break;
        default:
            if (y < 4) {
                // LD I,A; LD R,A; LD A,I; LD A,R
                const auto special = Operand::reg8(q == 0 ? Reg8::I : Reg8::R);
                // p gives the direction and q the register: ED 47 is LD I,A and ED 57 (p = 1, q =
                // 0) is LD A,I.
                in.mnemonic = Mnemonic::Ld;
                in.destination = p == 0 ? special : Operand::reg8(Reg8::A);
                in.source = p == 0 ? Operand::reg8(Reg8::A) : special;
            } else if (y < 6) {
                // ED 67 is RRD and ED 6F is RLD; y = 6 and 7 fall through and keep INVA.
                in.mnemonic = y == 4 ? Mnemonic::Rrd : Mnemonic::Rld;
            }
            break;
        }
    } else if (opcode >= 0xA0 && opcode <= 0xBF && z < 4) {
        // The range limits y to 4..7 and z to 0..3, so both indices fit the table. ED B0 has y = 6
        // and z = 0, which gives entry [2][0], LDIR.
        in.mnemonic = block_ops[y - 4][z];
    }
    return read.finish(std::move(in));
}

// Indexes by the enumerator's value, so the list must stay in the order of DecodeError. The
// register and mnemonic tables below depend on their enums in the same way.
std::string_view name(DecodeError error) {
    constexpr std::array<std::string_view, 11> names = {
        "NoOpcode",       "NoOperand",           "NoDisplacement", "NoEdOpcode",
        "NoEdOperand",    "NoIndexOpcode",       "NoIndexDisplacement", "NoIndexOperand",
        "NoCbOpcode",     "NoIndexCbDisplacement", "NoIndexCbOpcode"};
    return names[static_cast<std::size_t>(error)];
}

std::string_view text(Reg8 reg) {
    constexpr std::array<std::string_view, 28> names = {
        "A",   "F",   "B",   "C",   "D",   "E",   "H", "L", "IXH", "IXL", "IYH", "IYL", "PCH", "PCL",
        "SPH", "SPL", "I",   "R",   "W",   "Z",   "A'", "F'", "B'", "C'",  "D'",  "E'",  "H'",  "L'"};
    return names[static_cast<std::size_t>(reg)];
}

std::string_view text(Reg16 pair) {
    constexpr std::array<std::string_view, 14> names = {"AF", "BC", "DE", "HL", "IX",  "IY",  "PC",
                                                        "SP", "IR", "WZ", "AF'", "BC'", "DE'", "HL'"};
    return names[static_cast<std::size_t>(pair)];
}

std::string_view text(Flag flag) {
    switch (flag) {
    case Flag::C: return "C";
    case Flag::N: return "N";
    case Flag::PV: return "PV";
    case Flag::F3: return "F3";
    case Flag::H: return "H";
    case Flag::F5: return "F5";
    case Flag::Z: return "Z";
    case Flag::S: return "S";
    }
    // Reached only with a value that is none of the enumerators; the switch has no default so that
    // the compiler can warn of a missing case.
    std::abort();
}

// Gives the mnemonic together with what belongs to it but is not an operand: the condition, the IM
// mode and the RST target. The table is alphabetical, so a new mnemonic has to go to the same
// place in both the enum and this list.
std::string mnemonic_text(const DecodedInstruction& instruction) {
    constexpr std::array<std::string_view, 69> names = {
        "ADC", "ADD", "AND",  "BIT",  "CALL", "CCF", "CP",   "CPD",  "CPDR", "CPI",  "CPIR", "CPL",
        "DAA", "DEC", "DI",   "DJNZ", "EI",   "EX",  "EXX",  "HALT", "IM",   "IN",   "INC",  "IND",
        "INDR", "INI", "INIR", "INVA", "JP",  "JR",  "LD",   "LDD",  "LDDR", "LDI",  "LDIR", "NEG",
        "NOP", "OR",  "OTDR", "OTIR", "OUT",  "OUTD", "OUTI", "POP", "PUSH", "RES",  "RET",  "RETI",
        "RETN", "RL", "RLA",  "RLC",  "RLCA", "RLD", "RR",   "RRA",  "RRC",  "RRCA", "RRD",  "RST",
        "SBC", "SCF", "SET",  "SLA",  "SLL",  "SRA", "SRL",  "SUB",  "XOR"};
    std::string out(names[static_cast<std::size_t>(instruction.mnemonic)]);
    switch (instruction.mnemonic) {
    case Mnemonic::Jp:
    case Mnemonic::Jr:
    case Mnemonic::Call:
    case Mnemonic::Ret:
        if (const auto& condition = instruction.condition) {
            // The parity and sign conditions have names of their own. The others are the flag's
            // name, with N in front when it must be clear: flag Z gives "JR Z" or "JR NZ".
            const bool set = condition->kind == BranchCondition::Kind::WhenSet;
            if (condition->flag == Flag::PV) {
                out += set ? " PE" : " PO";
            } else if (condition->flag == Flag::S) {
                out += set ? " M" : " P";
            } else {
                out += set ? " " : " N";
                out += text(condition->flag);
            }
        }
        break;
    case Mnemonic::Im:
        out += fmt::format(" {}", instruction.argument);
        break;
    case Mnemonic::Rst:
        out += fmt::format(" 0x{:02x}", instruction.argument);
        break;
    default:
        break;
    }
    return out;
}

std::string text(const Operand& operand) {
    // The displacement is printed as its raw byte, so -2 appears as "(IX + 0xfe)" and not as a
    // subtraction.
    const auto d = static_cast<std::uint8_t>(operand.displacement);
    const auto indexed = [&] { return fmt::format("({} + 0x{:02x})", text(operand.pair), d); };
    switch (operand.kind) {
    case OperandKind::Imm8:
    case OperandKind::Const8:
        return fmt::format("0x{:02x}", operand.value);
    case OperandKind::Imm16:
        return fmt::format("0x{:04x}", operand.value);
    case OperandKind::Register:
        return std::string(text(operand.reg));
    case OperandKind::Pair:
        return std::string(text(operand.pair));
    // In the bit forms the bit number comes first, as in "0, B" for BIT 0,B.
    case OperandKind::RegisterBit:
        return fmt::format("{}, {}", operand.bit, text(operand.reg));
    case OperandKind::Absolute:
        return fmt::format("(0x{:04x})", operand.value);
    case OperandKind::Indirect:
        return fmt::format("({})", text(operand.pair));
    case OperandKind::Indexed:
        return indexed();
    case OperandKind::IndexedCopy:
        return fmt::format("{}, {}", indexed(), text(operand.reg));
    case OperandKind::IndirectBit:
        return fmt::format("{}, ({})", operand.bit, text(operand.pair));
    case OperandKind::IndexedBit:
        return fmt::format("{}, {}", operand.bit, indexed());
    case OperandKind::IndexedBitCopy:
        return fmt::format("{}, {}, {}", operand.bit, indexed(), text(operand.reg));
    case OperandKind::Relative:
        // Prints the displacement byte itself and not the address the jump leads to.
        return fmt::format("0x{:02x}", d);
    case OperandKind::PortImm:
        return fmt::format("(0x{:02x})", operand.value);
    case OperandKind::PortReg:
        return fmt::format("({})", text(operand.reg));
    }
    std::abort();
}

std::vector<std::uint8_t> prefix_bytes(const Prefix& prefix) {
    // Worked out for every kind but used only by the two index kinds; any pair other than IY gives
    // DD.
    const std::uint8_t index_byte = prefix.index == Reg16::IY ? prefix_iy : prefix_ix;
    switch (prefix.kind) {
    case PrefixKind::PrefixCb: return {prefix_cb};
    case PrefixKind::PrefixEd: return {prefix_ed};
    case PrefixKind::PrefixIndex: return {index_byte};
    // The displacement that follows these two bytes in the stream belongs to the operand and is
    // not included.
    case PrefixKind::PrefixIndexCb: return {index_byte, prefix_cb};
    }
    std::abort();
}

// Joins the bytes in upper-case hex, so an indexed CB prefix on IX reads "DD CB".
std::string text(const Prefix& prefix) {
    std::string out;
    for (auto byte : prefix_bytes(prefix)) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02X}", byte);
    }
    return out;
}

}  // namespace dez80
