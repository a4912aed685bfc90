/*
 * Pins the output of the instruction formatter and of the listing built on top of it. Tables pair
 * an instruction's bytes with the exact byte column, length and text expected, and a sweep over
 * the opcode pages then checks that the byte column agrees with the input and the reported length.
 * The listing tests supply memory through a callback, so they can record the order of reads and
 * let addresses wrap from 0xFFFF to 0x0000. The tests share no state, only the table helper.
 */
#include "debugger/disassembler.hpp"

#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using debugger::disassemble;
using debugger::format_instruction;
using Bytes = std::vector<std::uint8_t>;

// The slice may be shorter or longer than the instruction. The byte column and the length are
// separate expectations because they can differ: the slice ED 91 12 shows three bytes but has
// length 4.
struct TextCase {
    Bytes slice;
    bool z80n;
    const char* bytes;
    std::size_t length;
    const char* text;
};

// Checks are non-fatal, so one wrong row does not hide the rows after it. Each failure prints
// another column of the row to identify it.
void expect_formats(const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        auto formatted = format_instruction(c.slice, c.z80n);
        EXPECT_EQ(formatted.bytes, c.bytes) << c.text;
        EXPECT_EQ(formatted.length, c.length) << c.text;
        EXPECT_EQ(formatted.text, c.text) << c.bytes;
    }
}

// Displacements and relative jumps are printed as the raw unsigned byte, not as a signed offset or
// a target: FE gives 0xfe, not -2. 16-bit operands are little-endian, so 21 00 40 is 0x4000. The
// Z80N PUSH is the exception: 8A 12 34 gives $1234, where ADD HL with the same bytes gives $3412.
TEST(FormatInstruction, ReferenceTexts) {
    // Slices that end too early take two paths. A Z80N form reads the missing operand as zero and
    // keeps its full length, as in NEXTREG $12, $00 with length 4. Other forms fall back to DB
    // with the first byte and length 1. An empty slice still has length 1, with no text.
    expect_formats({
        {{0x00}, false, "00", 1, "NOP"},
        {{0x21, 0x00, 0x40}, false, "21 00 40", 3, "LD HL, 0x4000"},
        {{0x3A, 0x00, 0x5C}, false, "3A 00 5C", 3, "LD A, (0x5c00)"},
        {{0xDD, 0x36, 0x05, 0x3E}, false, "DD 36 05 3E", 4, "LD (IX + 0x05), 0x3e"},
        {{0xDD, 0xCB, 0x05, 0xC6}, false, "DD CB 05 C6", 4, "SET 0, (IX + 0x05)"},
        {{0xDD, 0xCB, 0xFE, 0x06}, false, "DD CB FE 06", 4, "RLC (IX + 0xfe)"},
        {{0xDD, 0xCB, 0x05, 0x40}, false, "DD CB 05 40", 4, "BIT 0, (IX + 0x05), B"},
        {{0xCB, 0x30}, false, "CB 30", 2, "SLL B"},
        {{0x18, 0xFE}, false, "18 FE", 2, "JR 0xfe"},
        {{0x38, 0xFA}, false, "38 FA", 2, "JR C, 0xfa"},
        {{0xC2, 0x00, 0x80}, false, "C2 00 80", 3, "JP NZ, 0x8000"},
        {{0xE9}, false, "E9", 1, "JP (HL)"},
        {{0xFD, 0xE9}, false, "FD E9", 2, "JP (IY)"},
        {{0x08}, false, "08", 1, "EX AF, AF'"},
        {{0xC7}, false, "C7", 1, "RST 0x00"},
        {{0xE0}, false, "E0", 1, "RET PO"},
        {{0xF8}, false, "F8", 1, "RET M"},
        {{0xED, 0x4E}, false, "ED 4E", 2, "IM 0"},
        {{0xED, 0x70}, false, "ED 70", 2, "IN (C)"},
        {{0xED, 0x71}, false, "ED 71", 2, "OUT (C), 0"},
        {{0xED, 0x23}, false, "ED 23", 2, ";ED 23"},
        {{0xED, 0x23}, true, "ED 23", 2, "SWAPNIB"},
        {{0xED, 0x91, 0x12, 0x34}, true, "ED 91 12 34", 4, "NEXTREG $12, $34"},
        {{0xED, 0x91, 0x12}, true, "ED 91 12", 4, "NEXTREG $12, $00"},
        {{0xED, 0x8A, 0x12, 0x34}, true, "ED 8A 12 34", 4, "PUSH $1234"},
        {{0xED, 0x34, 0x12, 0x34}, true, "ED 34 12 34", 4, "ADD HL, $3412"},
        {{0xDD, 0x00}, false, "DD 00", 2, "NOP ;invalid prefix: DD"},
        {{0xDD, 0xFD, 0x21, 0x34, 0x12}, false, "DD FD 21 34 12", 5, "LD IY, 0x1234 ;invalid prefix: DD"},
        {{0xDD, 0xED, 0x77}, false, "DD ED 77", 3, ";DD ED 77"},
        {{0xDD, 0xFD, 0x21, 0x00}, false, "DD", 1, "DB $DD"},
        {{0x3E}, false, "3E", 1, "DB $3E"},
        {{}, false, "", 1, ""},
    });
}

// In the DD CB and FD CB forms the low three bits of the last byte add a register operand unless
// they are 6: 3F ends in 7, hence the trailing A, while 06 adds nothing. Of several index prefixes
// the last one counts, so FD DD CB 05 06 addresses IX and reports FD as invalid. ED after an index
// prefix is listed as data even with Z80N on.
TEST(FormatInstruction, OperandAndConditionForms) {
    expect_formats({
        {{0xCA, 0x34, 0x12}, false, "CA 34 12", 3, "JP Z, 0x1234"},
        {{0xD4, 0x34, 0x12}, false, "D4 34 12", 3, "CALL NC, 0x1234"},
        {{0xEA, 0x34, 0x12}, false, "EA 34 12", 3, "JP PE, 0x1234"},
        {{0xF2, 0x34, 0x12}, false, "F2 34 12", 3, "JP P, 0x1234"},
        {{0xCD, 0x34, 0x12}, false, "CD 34 12", 3, "CALL 0x1234"},
        {{0xFF}, false, "FF", 1, "RST 0x38"},
        {{0x10, 0x80}, false, "10 80", 2, "DJNZ 0x80"},
        {{0xED, 0x5E}, false, "ED 5E", 2, "IM 2"},
        {{0xCB, 0x9F}, false, "CB 9F", 2, "RES 3, A"},
        {{0xCB, 0x7E}, false, "CB 7E", 2, "BIT 7, (HL)"},
        {{0xFD, 0xCB, 0x80, 0x3F}, false, "FD CB 80 3F", 4, "SRL (IY + 0x80), A"},
        {{0xDD, 0x26, 0x12}, false, "DD 26 12", 3, "LD IXH, 0x12"},
        {{0xFD, 0x96, 0xFE}, false, "FD 96 FE", 3, "SUB (IY + 0xfe)"},
        {{0xDD, 0x86, 0x05}, false, "DD 86 05", 3, "ADD A, (IX + 0x05)"},
        {{0xDD, 0xE3}, false, "DD E3", 2, "EX (SP), IX"},
        {{0xDB, 0xFE}, false, "DB FE", 2, "IN A, (0xfe)"},
        {{0xD3, 0xFE}, false, "D3 FE", 2, "OUT (0xfe), A"},
        {{0xED, 0x79}, false, "ED 79", 2, "OUT (C), A"},
        {{0xED, 0x5F}, false, "ED 5F", 2, "LD A, R"},
        {{0xED, 0x73, 0x00, 0x5C}, false, "ED 73 00 5C", 4, "LD (0x5c00), SP"},
        {{0xED, 0xB0}, true, "ED B0", 2, "LDIR"},
        {{0xED, 0x91}, false, "ED 91", 2, ";ED 91"},
        {{0xFD, 0xDD, 0xED, 0x91}, true, "FD DD ED 91", 4, ";FD DD ED 91"},
        {{0xFD, 0xDD, 0xCB, 0x05}, false, "FD", 1, "DB $FD"},
        {{0xFD, 0xDD, 0xCB, 0x05, 0x06}, false, "FD DD CB 05 06", 5, "RLC (IX + 0x05) ;invalid prefix: FD"},
        {{0xFD, 0x76}, false, "FD 76", 2, "HALT ;invalid prefix: FD"},
        {{0xED, 0x27}, true, "ED 27", 3, "TEST $00"},
        {{0xED, 0x92, 0x07, 0xAA}, true, "ED 92 07", 3, "NEXTREG $07, A"},
        {{0xED, 0x36, 0xCD, 0xAB}, true, "ED 36 CD AB", 4, "ADD BC, $ABCD"},
        {{0xED, 0x98}, true, "ED 98", 2, "JP (C)"},
        {{0xED, 0xB6, 0x00}, true, "ED B6", 2, "LDIRSCALE"},
    });
}

// The bytes shown are the instruction as it stands in memory, for every
// opcode of every page.
TEST(FormatInstruction, BytesMatchTheInput) {
    // Slices are collected first so that each can be formatted both with and without the Z80N set.
    std::vector<Bytes> slices;
    for (unsigned op = 0; op < 256; ++op) {
        const auto o = std::uint8_t(op);
        // In the two indexed CB heads the opcode comes last, after the displacement, so `o` stands
        // in fourth place there and not straight after CB.
        for (Bytes head : {Bytes{o}, Bytes{0xCB, o}, Bytes{0xED, o}, Bytes{0xDD, o}, Bytes{0xFD, 0xDD, o},
                           Bytes{0xDD, 0xCB, 0x9C, o}, Bytes{0xFD, 0xCB, 0x01, o}}) {
            // The padding supplies operands for the longer forms, so they decode in full instead
            // of taking the short-slice paths. Its first two bytes differ from each other and from
            // zero, which makes swapped or dropped operand bytes show up.
            head.insert(head.end(), {0x9A, 0xBC, 0x00, 0x00});
            slices.push_back(head);
        }
    }
    for (const auto& slice : slices) {
        for (bool z80n : {false, true}) {
            auto formatted = format_instruction(slice, z80n);
            // Fatal because the loop below indexes the slice up to the reported length, and a
            // length can exceed its slice, as the truncated NEXTREG row shows.
            ASSERT_LE(formatted.length, slice.size());
            std::string expected;
            for (std::size_t i = 0; i < formatted.length; ++i) {
                // Room for a space, two hex digits and the terminating NUL.
                char digits[4];
                std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", slice[i]);
                expected += digits;
            }
            EXPECT_EQ(formatted.bytes, expected) << formatted.text;
        }
    }
}

// DD FD 21 34 FF needs five bytes, but a line sees only four, so the leading DD becomes data of
// length 1. The next line starts one byte later and decodes the rest as a complete instruction of
// length 4, which puts the third line at 0x7FFD + 4 = 0x8001.
TEST(Disassemble, ListsConsecutiveInstructionsFromAFourByteWindow) {
    // 0x8000 onwards reads as 0xFF, like a 16K machine.
    std::map<std::uint16_t, std::uint8_t> memory = {
        {0x0000, 0x3E}, {0x0001, 0x07},                                               // LD A, 0x07
        {0x7FFC, 0xDD}, {0x7FFD, 0xFD}, {0x7FFE, 0x21}, {0x7FFF, 0x34},              // DD FD 21 34 | FF
        {0xFFFE, 0x00},                                                               // NOP, then RST 0x38
    };
    // Logs the addresses in call order, so the test can check how memory is read as well as what
    // is printed.
    std::vector<std::uint16_t> reads;
    auto read = [&](std::uint16_t address) -> std::uint8_t {
        reads.push_back(address);
        if (auto it = memory.find(address); it != memory.end()) return it->second;
        return address >= 0x8000 ? 0xFF : 0x00;
    };

    auto lines = disassemble(0x7FFC, 4, read);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].address, 0x7FFC);
    EXPECT_EQ(lines[0].text, "DB $DD");
    EXPECT_EQ(lines[1].address, 0x7FFD);
    EXPECT_EQ(lines[1].bytes, "FD 21 34 FF");
    EXPECT_EQ(lines[1].text, "LD IY, 0xff34");
    EXPECT_EQ(lines[2].address, 0x8001);
    EXPECT_EQ(lines[2].text, "RST 0x38");
    // The first line's window must be fetched in ascending order, one read per address. Only the
    // first four reads are pinned; later ones are left open.
    EXPECT_EQ(std::vector<std::uint16_t>(reads.begin(), reads.begin() + 4),
              (std::vector<std::uint16_t>{0x7FFC, 0x7FFD, 0x7FFE, 0x7FFF}));

    // The address wraps between lines: NOP at 0xFFFE, the 0xFF default at 0xFFFF as RST 0x38, then
    // 3E 07 at 0x0000.
    lines = disassemble(0xFFFE, 3, read);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "NOP");
    EXPECT_EQ(lines[1].address, 0xFFFF);
    EXPECT_EQ(lines[1].text, "RST 0x38");
    EXPECT_EQ(lines[2].address, 0x0000);
    EXPECT_EQ(lines[2].bytes, "3E 07");
    EXPECT_EQ(lines[2].text, "LD A, 0x07");

    // A line at 0xFFFF takes its other bytes from 0x0000 on.
    memory[0xFFFF] = 0x21;
    // The operand bytes are 3E from 0x0000 and 07 from 0x0001, giving 0x073e, and 0xFFFF + 3 wraps
    // to 0x0002 for the next line.
    lines = disassemble(0xFFFF, 2, read);
    EXPECT_EQ(lines[0].text, "LD HL, 0x073e");
    EXPECT_EQ(lines[1].address, 0x0002);
}

TEST(Disassemble, CountIsHonouredUpToTheLimit) {
    // Zero bytes decode as one-byte NOPs, so line n stands at start + n.
    auto zeros = [](std::uint16_t) -> std::uint8_t { return 0x00; };
    EXPECT_TRUE(disassemble(0x1234, 0, zeros).empty());

    auto lines = disassemble(0xFFF0, 30, zeros);
    ASSERT_EQ(lines.size(), 30u);
    // The thirtieth line is 29 bytes on: 0xFFF0 + 29 = 0x1000D, which wraps to 0x000D.
    EXPECT_EQ(lines.back().address, 0x000D);

    // An outside request for an absurd count is cut, not reserved in full.
    lines = disassemble(0, std::numeric_limits<std::size_t>::max(), zeros);
    EXPECT_EQ(lines.size(), debugger::max_disassembly_lines);
    EXPECT_EQ(disassemble(0, debugger::max_disassembly_lines, zeros).size(), debugger::max_disassembly_lines);
}

}  // namespace
