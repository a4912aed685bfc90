/*
 * Tests the Z80 instruction decoder, which turns bytes from a ByteSource into either a
 * DecodedInstruction or a DecodeError. Two tables pin exact results, one for inputs that end too
 * early and one for complete instructions whose expected values are built by the small helpers.
 * The remaining tests check properties instead: how many bytes are taken, that shortened input
 * fails, that random input stays within bounds, and that a very long run of prefixes is handled.
 * The printing functions live in the decoder's namespace because GoogleTest finds them by
 * argument-dependent lookup.
 */
#include "dez80/instruction.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dez80 {
// Readable failures for the decoder's result.
void PrintTo(DecodeError error, std::ostream* os) { *os << name(error); }
// Operands and prefix are printed when present. The opcode goes through int so that it appears as
// a decimal number and not as a character, and the ignored prefixes are given as a count.
void PrintTo(const DecodedInstruction& in, std::ostream* os) {
    *os << mnemonic_text(in);
    if (in.destination) *os << " dst=" << text(*in.destination);
    if (in.source) *os << " src=" << text(*in.source);
    if (in.prefix) *os << " prefix=" << text(*in.prefix);
    *os << " opcode=" << int(in.opcode) << " ignored=" << in.ignored_prefixes.size();
}
}  // namespace dez80

namespace {

using namespace dez80;
using Bytes = std::vector<std::uint8_t>;

// Discards the source and with it the read position. Tests that check how many bytes were taken
// build their own ByteSource instead.
DecodeResult decode(const Bytes& bytes) {
    ByteSource source(bytes);
    return decode_instruction(source);
}

constexpr auto ix = Reg16::IX;
constexpr auto iy = Reg16::IY;
// The Z80 writes these conditions as PE (P/V set), P (S clear) and C (carry set). The tables use
// them for RET PE, RET P and JR C.
const BranchCondition when_set_pv{BranchCondition::Kind::WhenSet, Flag::PV};
const BranchCondition when_clear_s{BranchCondition::Kind::WhenClear, Flag::S};
const BranchCondition when_set_c{BranchCondition::Kind::WhenSet, Flag::C};

// Builds an expected result with the destination before the source, as in Z80 syntax. An
// instruction that just reads, such as PUSH BC, must pass nullopt or {} as its destination, or its
// operand lands in the wrong field. Condition and argument keep their defaults unless one of the
// two wrappers below sets them.
DecodedInstruction make(Mnemonic mnemonic, std::uint8_t opcode, std::optional<Operand> destination = std::nullopt,
                        std::optional<Operand> source = std::nullopt, std::optional<Prefix> prefix = std::nullopt,
                        std::vector<Prefix> ignored = {}) {
    DecodedInstruction in;
    in.mnemonic = mnemonic;
    in.opcode = opcode;
    in.destination = destination;
    in.source = source;
    in.prefix = prefix;
    in.ignored_prefixes = std::move(ignored);
    return in;
}

// Takes and returns the instruction by value, so it can wrap a make call inside a table row.
DecodedInstruction with_condition(DecodedInstruction in, BranchCondition condition) {
    in.condition = condition;
    return in;
}

// Sets the number that belongs to the opcode itself and is no operand: the RST address or the IM
// mode.
DecodedInstruction with_argument(DecodedInstruction in, std::uint8_t argument) {
    in.argument = argument;
    return in;
}

// The error tells both the page and the part that was missing. DD 34 ends before its displacement,
// while DD 36 05 has one and ends before n. A prefix the opcode cannot use does not change the
// error: DD 3E gives NoOperand, the same as 3E alone, and not NoIndexOperand.
TEST(DecodeInstruction, ReportsWhereTheInputRanOut) {
    struct Case {
        const char* what;
        Bytes bytes;
        DecodeError error;
    };
    const Case cases[] = {
        {"empty input", {}, DecodeError::NoOpcode},
        {"LD A,n without n", {0x3E}, DecodeError::NoOperand},
        {"LD HL,nn with half of nn", {0x21, 0x00}, DecodeError::NoOperand},
        {"JR without e", {0x18}, DecodeError::NoDisplacement},
        {"DJNZ without e", {0x10}, DecodeError::NoDisplacement},
        {"ED alone", {0xED}, DecodeError::NoEdOpcode},
        {"LD (nn),BC with half of nn", {0xED, 0x43, 0x00}, DecodeError::NoEdOperand},
        {"DD alone", {0xDD}, DecodeError::NoIndexOpcode},
        {"a chain of prefixes alone", {0xDD, 0xFD, 0xDD}, DecodeError::NoIndexOpcode},
        {"INC (IX+d) without d", {0xDD, 0x34}, DecodeError::NoIndexDisplacement},
        {"LD IX,nn with half of nn", {0xDD, 0x21, 0x00}, DecodeError::NoIndexOperand},
        {"LD (IX+d),n without n", {0xDD, 0x36, 0x05}, DecodeError::NoIndexOperand},
        {"CB alone", {0xCB}, DecodeError::NoCbOpcode},
        {"DD CB without d", {0xDD, 0xCB}, DecodeError::NoIndexCbDisplacement},
        {"DD CB d without opcode", {0xDD, 0xCB, 0x05}, DecodeError::NoIndexCbOpcode},
        {"ignored prefix, then a short instruction", {0xDD, 0x3E}, DecodeError::NoOperand},
        {"ignored prefix, then ED alone", {0xFD, 0xED}, DecodeError::NoEdOpcode},
    };
    for (const auto& c : cases) {
        auto result = decode(c.bytes);
        // Stops at the first row that decodes after all, since std::get would throw on the wrong
        // alternative.
        ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << c.what;
        EXPECT_EQ(std::get<DecodeError>(result), c.error) << c.what;
    }
}

// A DD or FD that affects the instruction is expected in prefix, and one without effect in the
// ignored list. So DD 21 names IX, but DD 00 is a plain NOP with one ignored prefix. In DD DD FD
// 21 the last prefix counts and the two before it are listed as ignored, in input order. ED can
// follow an ignored prefix and still be the effective one, as in DD ED B0.
TEST(DecodeInstruction, DecodesFieldsOfEachPage) {
    struct Case {
        const char* what;
        Bytes bytes;
        DecodedInstruction expected;
    };
    const auto a = Operand::reg8(Reg8::A);
    const auto hl = Operand::reg16(Reg16::HL);
    const auto pair_ix = Operand::reg16(ix);
    const auto port_c = Operand::port_reg(Reg8::C);
    const auto index_ix = Prefix::index_prefix(ix);
    const auto index_iy = Prefix::index_prefix(iy);
    // Words are stored low byte first, so 22 00 5C addresses 0x5C00. Displacements are signed
    // bytes, so FE means -2, and a relative jump keeps that raw offset because the decoder is
    // given no address to turn it into a target. With (IX+d) as the other operand H and L keep
    // their names, whereas DD 64 names IXH twice. In the DD CB page the displacement comes before
    // the opcode, and opcodes whose low three bits are not 6 also name a register.
    const Case cases[] = {
        {"LD A,(BC)", {0x0A}, make(Mnemonic::Ld, 0x0A, a, Operand::indirect(Reg16::BC))},
        {"LD (nn),HL", {0x22, 0x00, 0x5C}, make(Mnemonic::Ld, 0x22, Operand::absolute(0x5C00), hl)},
        {"LD (HL),n", {0x36, 0x3E}, make(Mnemonic::Ld, 0x36, Operand::indirect(Reg16::HL), Operand::imm8(0x3E))},
        {"LD SP,HL", {0xF9}, make(Mnemonic::Ld, 0xF9, Operand::reg16(Reg16::SP), hl)},
        {"ADD A,B has a destination", {0x80}, make(Mnemonic::Add, 0x80, a, Operand::reg8(Reg8::B))},
        {"SUB n has none", {0xD6, 0x12}, make(Mnemonic::Sub, 0xD6, std::nullopt, Operand::imm8(0x12))},
        {"ADD HL,SP", {0x39}, make(Mnemonic::Add, 0x39, hl, Operand::reg16(Reg16::SP))},
        {"POP AF", {0xF1}, make(Mnemonic::Pop, 0xF1, Operand::reg16(Reg16::AF))},
        {"PUSH BC", {0xC5}, make(Mnemonic::Push, 0xC5, std::nullopt, Operand::reg16(Reg16::BC))},
        {"EX AF,AF'", {0x08}, make(Mnemonic::Ex, 0x08, Operand::reg16(Reg16::AF), Operand::reg16(Reg16::AF_))},
        {"EX (SP),HL", {0xE3}, make(Mnemonic::Ex, 0xE3, Operand::indirect(Reg16::SP), hl)},
        {"IN A,(n)", {0xDB, 0xFE}, make(Mnemonic::In, 0xDB, a, Operand::port_imm(0xFE))},
        {"OUT (n),A", {0xD3, 0xFE}, make(Mnemonic::Out, 0xD3, Operand::port_imm(0xFE), a)},
        {"JR C,e", {0x38, 0xFE}, with_condition(make(Mnemonic::Jr, 0x38, std::nullopt, Operand::relative(-2)), when_set_c)},
        {"DJNZ e", {0x10, 0xFE}, make(Mnemonic::Djnz, 0x10, std::nullopt, Operand::relative(-2))},
        {"RST 00", {0xC7}, with_argument(make(Mnemonic::Rst, 0xC7), 0x00)},
        {"RST 38", {0xFF}, with_argument(make(Mnemonic::Rst, 0xFF), 0x38)},
        {"RET PE", {0xE8}, with_condition(make(Mnemonic::Ret, 0xE8), when_set_pv)},
        {"RET P", {0xF0}, with_condition(make(Mnemonic::Ret, 0xF0), when_clear_s)},
        {"JP (HL) reads a pair", {0xE9}, make(Mnemonic::Jp, 0xE9, std::nullopt, hl)},
        {"DD 00: NOP behind an ignored prefix", {0xDD, 0x00}, make(Mnemonic::Nop, 0x00, {}, {}, {}, {index_ix})},
        {"FD 76: HALT behind an ignored prefix", {0xFD, 0x76}, make(Mnemonic::Halt, 0x76, {}, {}, {}, {index_iy})},
        {"only the last of DD DD FD counts",
         {0xDD, 0xDD, 0xFD, 0x21, 0x34, 0x12},
         make(Mnemonic::Ld, 0x21, Operand::reg16(iy), Operand::imm16(0x1234), index_iy, {index_ix, index_ix})},
        {"DD ED B0: LDIR behind an ignored prefix",
         {0xDD, 0xED, 0xB0},
         make(Mnemonic::Ldir, 0xB0, {}, {}, Prefix::ed(), {index_ix})},
        {"DD 66: LD H,(IX+d) keeps H",
         {0xDD, 0x66, 0x05},
         make(Mnemonic::Ld, 0x66, Operand::reg8(Reg8::H), Operand::indexed(ix, 5), index_ix)},
        {"DD 74: LD (IX+d),H keeps H",
         {0xDD, 0x74, 0x05},
         make(Mnemonic::Ld, 0x74, Operand::indexed(ix, 5), Operand::reg8(Reg8::H), index_ix)},
        {"DD 64: LD IXH,IXH",
         {0xDD, 0x64},
         make(Mnemonic::Ld, 0x64, Operand::reg8(Reg8::IXH), Operand::reg8(Reg8::IXH), index_ix)},
        {"FD 2D: DEC IYL", {0xFD, 0x2D}, make(Mnemonic::Dec, 0x2D, Operand::reg8(Reg8::IYL), {}, index_iy)},
        {"DD 36: the displacement comes before n",
         {0xDD, 0x36, 0xFE, 0x3E},
         make(Mnemonic::Ld, 0x36, Operand::indexed(ix, -2), Operand::imm8(0x3E), index_ix)},
        {"DD 29: ADD IX,IX", {0xDD, 0x29}, make(Mnemonic::Add, 0x29, pair_ix, pair_ix, index_ix)},
        {"DD E3: EX (SP),IX", {0xDD, 0xE3}, make(Mnemonic::Ex, 0xE3, Operand::indirect(Reg16::SP), pair_ix, index_ix)},
        {"DD E9: JP (IX)", {0xDD, 0xE9}, make(Mnemonic::Jp, 0xE9, std::nullopt, pair_ix, index_ix)},
        {"DD EB: EX DE,HL ignores the prefix",
         {0xDD, 0xEB},
         make(Mnemonic::Ex, 0xEB, Operand::reg16(Reg16::DE), hl, {}, {index_ix})},
        {"CB 30: SLL B", {0xCB, 0x30}, make(Mnemonic::Sll, 0x30, Operand::reg8(Reg8::B), {}, Prefix::cb())},
        {"CB 7E: BIT 7,(HL)", {0xCB, 0x7E}, make(Mnemonic::Bit, 0x7E, Operand::indirect_bit(Reg16::HL, 7), {}, Prefix::cb())},
        {"CB 9F: RES 3,A", {0xCB, 0x9F}, make(Mnemonic::Res, 0x9F, Operand::register_bit(Reg8::A, 3), {}, Prefix::cb())},
        {"DD CB d 46: BIT 0,(IX+d)",
         {0xDD, 0xCB, 0x05, 0x46},
         make(Mnemonic::Bit, 0x46, Operand::indexed_bit(ix, 5, 0), {}, Prefix::index_cb(ix))},
        {"DD CB d 40: BIT copy form names B",
         {0xDD, 0xCB, 0x05, 0x40},
         make(Mnemonic::Bit, 0x40, Operand::indexed_bit_copy(ix, 5, 0, Reg8::B), {}, Prefix::index_cb(ix))},
        {"DD CB d 00: RLC copy form names B",
         {0xDD, 0xCB, 0x05, 0x00},
         make(Mnemonic::Rlc, 0x00, Operand::indexed_copy(ix, Reg8::B, 5), {}, Prefix::index_cb(ix))},
        {"FD CB FE 06: RLC (IY-2)",
         {0xFD, 0xCB, 0xFE, 0x06},
         make(Mnemonic::Rlc, 0x06, Operand::indexed(iy, -2), {}, Prefix::index_cb(iy))},
        {"FD CB FE FF: SET 7,(IY-2),A",
         {0xFD, 0xCB, 0xFE, 0xFF},
         make(Mnemonic::Set, 0xFF, Operand::indexed_bit_copy(iy, -2, 7, Reg8::A), {}, Prefix::index_cb(iy))},
        {"ED 23 is not a Z80 opcode", {0xED, 0x23}, make(Mnemonic::Inva, 0x23, {}, {}, Prefix::ed())},
        {"ED 77 is not a Z80 opcode", {0xED, 0x77}, make(Mnemonic::Inva, 0x77, {}, {}, Prefix::ed())},
        {"ED 4E: IM 0", {0xED, 0x4E}, with_argument(make(Mnemonic::Im, 0x4E, {}, {}, Prefix::ed()), 0)},
        {"ED 76: IM 1", {0xED, 0x76}, with_argument(make(Mnemonic::Im, 0x76, {}, {}, Prefix::ed()), 1)},
        {"ED 7E: IM 2", {0xED, 0x7E}, with_argument(make(Mnemonic::Im, 0x7E, {}, {}, Prefix::ed()), 2)},
        {"ED 70: IN (C) reads only", {0xED, 0x70}, make(Mnemonic::In, 0x70, std::nullopt, port_c, Prefix::ed())},
        {"ED 78: IN A,(C)", {0xED, 0x78}, make(Mnemonic::In, 0x78, a, port_c, Prefix::ed())},
        {"ED 71: OUT (C),0", {0xED, 0x71}, make(Mnemonic::Out, 0x71, port_c, Operand::const8(0), Prefix::ed())},
        {"ED 5B: LD DE,(nn)",
         {0xED, 0x5B, 0x34, 0x12},
         make(Mnemonic::Ld, 0x5B, Operand::reg16(Reg16::DE), Operand::absolute(0x1234), Prefix::ed())},
        {"ED 57: LD A,I", {0xED, 0x57}, make(Mnemonic::Ld, 0x57, a, Operand::reg8(Reg8::I), Prefix::ed())},
        {"ED 4F: LD R,A", {0xED, 0x4F}, make(Mnemonic::Ld, 0x4F, Operand::reg8(Reg8::R), a, Prefix::ed())},
        {"ED 7C: NEG duplicate", {0xED, 0x7C}, make(Mnemonic::Neg, 0x7C, {}, {}, Prefix::ed())},
        {"ED 4D: RETI", {0xED, 0x4D}, make(Mnemonic::Reti, 0x4D, {}, {}, Prefix::ed())},
        {"ED 7D: RETN duplicate", {0xED, 0x7D}, make(Mnemonic::Retn, 0x7D, {}, {}, Prefix::ed())},
        {"ED BB: OTDR", {0xED, 0xBB}, make(Mnemonic::Otdr, 0xBB, {}, {}, Prefix::ed())},
    };
    for (const auto& c : cases) {
        auto result = decode(c.bytes);
        ASSERT_TRUE(std::holds_alternative<DecodedInstruction>(result)) << c.what;
        // A mismatch is printed through the PrintTo overload above, with the row's description
        // after it.
        EXPECT_EQ(std::get<DecodedInstruction>(result), c.expected) << c.what;
    }
}

// Every opcode sequence of every page: the decoder takes exactly the bytes of
// one instruction, and any shorter input is an error, never a partial result.
TEST(DecodeInstruction, TakesWholeInstructionsOnly) {
    // Seven heads for each opcode value, 1792 in all. Some are not complete instructions, such as
    // CB followed by nothing but an operand-like byte or DD followed by another prefix; the tail
    // added below completes them.
    std::vector<Bytes> heads;
    // The counter is wider than a byte because a std::uint8_t would wrap to 0 and never reach 256.
    for (unsigned op = 0; op < 256; ++op) {
        heads.push_back({std::uint8_t(op)});
        heads.push_back({0xCB, std::uint8_t(op)});
        heads.push_back({0xED, std::uint8_t(op)});
        heads.push_back({0xDD, std::uint8_t(op)});
        heads.push_back({0xFD, std::uint8_t(op)});
        // The displacements here and in the next line are the extremes of a signed byte, 0x80 for
        // -128 and 0x7F for 127.
        heads.push_back({0xDD, 0xCB, 0x80, std::uint8_t(op)});
        heads.push_back({0xFD, 0xCB, 0x7F, std::uint8_t(op)});
    }
    // Copies each head, since the tail is appended to it.
    for (auto bytes : heads) {
        // Trailing 0x00 cannot join a prefix run, so each head decodes.
        bytes.insert(bytes.end(), {0x81, 0x7E, 0x00, 0x00, 0x00, 0x00});
        ByteSource source(bytes);
        auto result = decode_instruction(source);
        ASSERT_TRUE(std::holds_alternative<DecodedInstruction>(result)) << int(bytes[0]) << " " << int(bytes[1]);
        // The position counts ignored prefixes too, so it is the length of the whole sequence and
        // not just of the final instruction.
        const std::size_t taken = source.position();
        ASSERT_GE(taken, 1u);
        ASSERT_LE(taken, 6u);

        // Tries each proper prefix of the taken bytes, starting with empty input. Head 21 becomes
        // 21 81 7E and takes 3 bytes, so the cuts of 0, 1 and 2 bytes must all give an error.
        for (std::size_t cut = 0; cut < taken; ++cut) {
            EXPECT_TRUE(std::holds_alternative<DecodeError>(decode(Bytes(bytes.begin(), bytes.begin() + cut))))
                << "cut " << cut << " of " << int(bytes[0]) << " " << int(bytes[1]);
        }
        // Without the rest of the tail the result must stay the same, which shows that the bytes
        // after the instruction had no influence on it.
        EXPECT_EQ(decode(Bytes(bytes.begin(), bytes.begin() + taken)), result);
    }
}

// The fixed seed makes a failure repeatable, because the standard defines the exact output of
// mt19937.
TEST(DecodeInstruction, SurvivesArbitraryBytes) {
    std::mt19937 random(1234);
    // Prefix bytes are over-represented so that chains and pages are hit often.
    const std::uint8_t favoured[] = {0xDD, 0xFD, 0xCB, 0xED};
    for (int round = 0; round < 200000; ++round) {
        // Lengths run from 0 to 7, so empty input and sequences cut off at the end both occur.
        Bytes bytes(random() % 8);
        for (auto& byte : bytes) byte = random() % 3 == 0 ? favoured[random() % 4] : std::uint8_t(random());
        ByteSource source(bytes);
        auto result = decode_instruction(source);
        // Holds for errors as well: running out of input must not move the position past the end.
        EXPECT_LE(source.position(), bytes.size());
        if (std::holds_alternative<DecodedInstruction>(result)) {
            // A decoded instruction has consumed something, so a caller that decodes in a loop
            // moves forward after each success.
            EXPECT_GE(source.position(), 1u);
        }
    }
}

// A decoder that called itself once per prefix would need a million nested calls here and could
// exhaust the stack.
TEST(DecodeInstruction, LongPrefixRunsNeedNoDeepRecursion) {
    Bytes run(1'000'000, 0xDD);
    // The expected error is wrapped in a DecodeResult so that both sides of the comparison have
    // the same variant type.
    EXPECT_EQ(decode(run), DecodeResult(DecodeError::NoIndexOpcode));

    // One more byte turns the failing run into a valid instruction. NOP has no use for an index
    // register, so all million prefixes end up in the ignored list, including the last.
    run.push_back(0x00);
    auto result = decode(run);
    ASSERT_TRUE(std::holds_alternative<DecodedInstruction>(result));
    const auto& nop = std::get<DecodedInstruction>(result);
    EXPECT_EQ(nop.mnemonic, Mnemonic::Nop);
    EXPECT_EQ(nop.ignored_prefixes.size(), 1'000'000u);
}

}  // namespace
