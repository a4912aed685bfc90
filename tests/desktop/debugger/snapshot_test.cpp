/*
 * Pins down the exact text the debugger panes show and the step that feeds them. Most tests hand
 * literal registers, bytes or listing lines to a pure text function and compare the whole string,
 * so spacing and column order are part of the contract. The last test fills a SharedState and
 * checks what take_debugger_snapshot copies and what it empties. No display is needed.
 */
#include "desktop/debugger/snapshot.hpp"

#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace desktop::debugger {
namespace {

using frontend::session::SharedState;

TEST(DebuggerTexts, Registers) {
    ::debugger::RegisterSnapshot r;
    // The high byte 12 is A and the low byte D5 is F. D5 is 1101 0101, so from bit 7 down S, Z, H,
    // P and C are set, which prints as SZ-H-P-C.
    r.af = 0x12D5;  // S Z H P C
    r.bc = 0x0001;
    r.de = 0xBEEF;
    r.hl = 0x4000;
    r.ix = 0xFFFF;
    r.iy = 0x5C3A;
    r.sp = 0xFF4A;
    r.pc = 0x8005;
    // The shadow F is 28, or 0010 1000: only bits 5 and 3 are set, the two that print as Y and X.
    r.af2 = 0xA528;  // Y X
    r.bc2 = 0x0102;
    r.de2 = 0x0304;
    r.hl2 = 0x0506;
    r.i = 0x3F;
    // A one-digit value shows the zero padding: it must print as 07.
    r.r = 0x7;
    r.im = 2;
    // The two flip-flops differ so that the text IFF:10 also proves their order.
    r.iff1 = 1;
    r.iff2 = 0;
    EXPECT_EQ(registers_text(r),
              " A:12  F:D5 SZ-H-P-C\n"
              "BC:0001  DE:BEEF  HL:4000\n"
              "IX:FFFF  IY:5C3A\n"
              "SP:FF4A  PC:8005\n"
              "I:3F   R:07\n"
              "IM:2  IFF:10\n"
              "\n"
              "── Shadow ──\n"
              "A:A5  F:28 --Y-X---\n"
              "BC:0102  DE:0304  HL:0506");
    EXPECT_EQ(flag_text(0xFF), "SZYHXPNC");
    EXPECT_EQ(flag_text(0x00), "--------");
}

TEST(DebuggerTexts, DisassemblyLines) {
    // Short byte texts are padded so the mnemonics line up. The 14-character one overruns that
    // column and must still keep one space before its mnemonic.
    EXPECT_EQ(disassembly_text({{0x8000, "3E 01", "LD A,$01"}, {0x0038, "DD 21 34 12 00", "LD IX,$1234"}}),
              "8000  3E 01        LD A,$01\n"
              "0038  DD 21 34 12 00 LD IX,$1234\n");
    EXPECT_EQ(disassembly_text({}), "");
}

TEST(DebuggerTexts, MemoryDumpFromFFF8) {
    std::array<std::uint8_t, 256> memory{};
    for (std::size_t i = 0; i < 16; ++i) memory[i] = static_cast<std::uint8_t>(0x41 + i);
    // These five bytes sit on the edges of printable ASCII: 20 and 7E print as themselves, while
    // 7F, 1F and FF become dots.
    memory[16] = 0x7F;
    memory[17] = 0x20;
    memory[18] = 0x7E;
    memory[19] = 0x1F;
    memory[20] = 0xFF;
    // The base lies 8 bytes below the top of the address space, so row labels must wrap at 16
    // bits: FFF8 + 10 gives 0008, and the last row, FFF8 + F0, gives 00E8.
    const std::string text = memory_text(memory, 0xFFF8);
    const std::string expected_start =
        "FFF8  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
        "0008  7F 20 7E 1F FF 00 00 00  00 00 00 00 00 00 00 00  . ~.............\n"
        "0018  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  ................\n";
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
    EXPECT_TRUE(text.ends_with("00E8  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  ................\n"));
}

TEST(DebuggerTexts, StatusJoinedAndCut) {
    EXPECT_EQ(status_line("a\nb\nc"), "a · b · c");
    EXPECT_EQ(status_line(""), "");
    EXPECT_EQ(status_line(std::string(200, 'x')), std::string(200, 'x'));
    // Exactly 200 characters pass uncut, as the line above shows. Beyond that the ellipsis counts
    // towards the limit, so 199 are kept.
    EXPECT_EQ(status_line(std::string(250, 'x')), std::string(199, 'x') + "…");
    // Counted in characters, not bytes: 100 lines of "é" joined make 397.
    std::string lines;
    // The joined length is 100 letters plus 99 separators of 3 characters each, which is 397.
    for (int i = 0; i < 100; ++i) lines += i == 0 ? "é" : "\né";
    const std::string cut = status_line(lines);
    EXPECT_TRUE(cut.ends_with("…"));
    EXPECT_TRUE(cut.starts_with("é · é · "));
    std::size_t characters = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts each character once,
    // by its first byte.
    for (const char c : cut) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_EQ(characters, 200u);
}

TEST(DebuggerTexts, MarkersForBreakpointsAndPc) {
    DebuggerSnapshot snapshot;
    snapshot.registers.pc = 0x8002;
    snapshot.disassembly = {{0x8000, "", ""}, {0x8002, "", ""}, {0x8003, "", ""}, {0x8004, "", ""}};
    // The second field separates the two kinds here: the entries with 1 mark their line, the one
    // with 0 at 8003 must not.
    snapshot.breakpoints = {{"PC $8002", 1, 0x8002, 1}, {"watch", 0, 0x8003, 2}, {"PC $8004", 1, 0x8004, 3}};
    // Each pair is breakpoint first, PC second, one per listing line; 8002 carries both.
    EXPECT_EQ(disassembly_markers(snapshot),
              (std::vector<LineMarkers>{{false, false}, {true, true}, {false, false}, {true, false}}));
    snapshot.disassembly.clear();
    EXPECT_TRUE(disassembly_markers(snapshot).empty());
}

TEST(DebuggerTexts, SnapshotMovesTheConsoleLinesOut) {
    SharedState shared;
    shared.console_lines = {"> help", "reply"};
    shared.memory_view_address = 0x1234;
    shared.memory_view[3] = 9;
    shared.debugger_status = "paused";
    // The caller takes the mutex and holds it over the call and the checks on shared.
    std::lock_guard lock(shared.mutex);
    const DebuggerSnapshot snapshot = take_debugger_snapshot(shared);
    EXPECT_EQ(snapshot.console_lines, (std::vector<std::string>{"> help", "reply"}));
    // Lines are handed over once; left in place, they would be appended to the console again at
    // the next refresh.
    EXPECT_TRUE(shared.console_lines.empty());
    EXPECT_EQ(snapshot.memory_base, 0x1234);
    EXPECT_EQ(snapshot.memory[3], 9);
    EXPECT_EQ(snapshot.status, "paused");
}

}  // namespace
}  // namespace desktop::debugger
