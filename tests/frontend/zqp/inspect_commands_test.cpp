/*
 * Drives the inspection commands as a user would: each test builds a Commands fixture around a
 * machine, runs text lines through it and compares the replies character by character. Where a
 * command changes something, the test also reads the session to see what was really stored, which
 * can differ from the numbers echoed in the reply. Lines within a test share one machine and
 * session, so their order matters.
 */
#include "frontend/zqp/inspect_commands.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_fixture.hpp"

namespace frontend::zqp {
namespace {

TEST(InspectCommands, MemoryDumpsAndWrites) {
    Commands zqp(Commands::spectrum48k());
    // The address is read as hex but the length as decimal. Of the 5000 bytes asked for, 4096 are
    // shown, which makes 256 rows of 16; with the notice line that is 257 newlines, and the last
    // row starts at 8FF0.
    const std::string big = zqp.run("mem 8000 5000");
    EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 257);
    EXPECT_TRUE(big.starts_with("(cut to the first 4096 of 5000 bytes)\n8000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n8010  "));
    EXPECT_TRUE(big.ends_with("8FF0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"));

    // The rows build on each other: the first write skips "zz" and stores three bytes, and the
    // write at 8003 adds the two that "mem #32768 5" then shows. Addresses wrap at the top of
    // memory: writing 11 22 at FFFF sends the 22 to 0000, which is ROM on a 48K, so the dump still
    // reads 00 there although the reply counts two bytes. Its second row is labelled 000F, as FFFF
    // + 16 wraps.
    const std::pair<const char*, std::string> rows[] = {
        {"mem write 8000 DE AD zz BE", "wrote 3 byte(s) @ 8000"},
        {"mem 8000 3", "8000  DE AD BE\n"},
        {"MEM Write 8003 $01 0x02", "wrote 2 byte(s) @ 8003"},
        {"mem #32768 5", "8000  DE AD BE 01 02\n"},
        {"mem 8000 0", ""},
        {"mem 8000 x", "usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>"},
        {"mem write 8000 zz", "usage: mem write <addr> <byte...>"},
        {"mem write", "usage: mem write <addr|symbol> <byte...>"},
        {"mem write nowhere 01", "usage: mem write <addr|symbol> <byte...>"},
        {"mem", "usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>"},
        {"mem nowhere", "usage: mem <addr|symbol> [len] | mem write <addr|symbol> <byte...>"},
        {"mem write FFFF 11 22", "wrote 2 byte(s) @ FFFF"},
        {"mem FFFF 18", "FFFF  11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n000F  00 00\n"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;
}

TEST(InspectCommands, DisassemblyAndItsCap) {
    Commands zqp(Commands::spectrum48k());
    zqp.load(0x8000, {0x3E, 0x01, 0xCD, 0x34, 0x12, 0xC9});
    EXPECT_EQ(zqp.run("d 8000 3"), "8000  3E 01       LD A, 0x01\n8002  CD 34 12    CALL 0x1234\n8005  C9          RET");
    // The first 30 characters cover only the first instruction line and one character of the next.
    // This shows that an unreadable count is accepted, not how many lines it gives.
    EXPECT_EQ(zqp.run("disasm 8000").substr(0, 30), zqp.run("disasm 8000 x").substr(0, 30));
    const std::string longest = zqp.run("disasm 0 65536");
    // The lines are joined without a final newline, so 65536 instructions hold 65535 newlines. One
    // more than 65536 is refused with the usage text.
    EXPECT_EQ(std::count(longest.begin(), longest.end(), '\n'), 65535);
    for (const char* line : {"disasm 0 65537", "disasm", "disasm nowhere 3"}) {
        EXPECT_EQ(zqp.run(line), "usage: disasm <addr|symbol> [n]") << line;
    }
}

TEST(InspectCommands, RegistersFrameAndReports) {
    Commands zqp(Commands::spectrum48k());
    zqp.load(0x8000, {});
    // Registers are set by index; the reply below shows 5 as HL and 12 as I.
    zqp.machine().set_register(5, 0x1234);
    zqp.machine().set_register(12, 0x3F);
    EXPECT_EQ(zqp.run("state"), "pc=8000 sp=FF00 af=FFFF bc=0000 de=0000 hl=1234 ix=0000 iy=0000 i=3F im=0 iff=00");
    EXPECT_EQ(zqp.run("frame"), "frame 0");
    EXPECT_EQ(zqp.run("isr"), "in_isr=false (pc=8000)");
    EXPECT_EQ(zqp.run("bt"), "stack empty: the call stack is kept on the Next only");
    EXPECT_EQ(zqp.run("layer ula off"), "layer toggles are only available on the Next");
    EXPECT_EQ(zqp.run("nr 7"), "nr 07 = FF (raw FF)");
}

TEST(InspectCommands, NextRegistersAndLayers) {
    Commands zqp(Commands::next());
    // The expected text is built from the machine's own view, so the test does not depend on the
    // register's reset value.
    const debugger::DebugView& view = zqp.machine().debug_view();
    const std::string nr7 = fmt::format("nr 07 = {:02X} (raw {:02X})", view.nextreg(7), view.nextreg_raw(7));
    // Only the low byte of the number counts: 107 is read as hex 0x107 and gives register 07.
    for (const char* line : {"nr 7", "nr #7", "nr 107", "NR $07"}) EXPECT_EQ(zqp.run(line), nr7) << line;
    EXPECT_EQ(zqp.run("nr"), "usage: nr <reg>  (hex, e.g. nr 7 / nr 22 / nr c0)");
    EXPECT_EQ(zqp.run("nr x"), "usage: nr <reg>  (hex, e.g. nr 7 / nr 22 / nr c0)");

    const std::string shown = zqp.run("ly");
    EXPECT_EQ(zqp.run("layer sprites hide"), "ula=on  lores=on  tilemap=on  layer2=on  sprites=off");
    // With no on or off word the command toggles. Sprites were just hidden, so this brings back
    // the listing taken at the start.
    EXPECT_EQ(zqp.run("layer sprites"), shown);
    EXPECT_EQ(zqp.run("layer sprites 0"), "ula=on  lores=on  tilemap=on  layer2=on  sprites=off");
    EXPECT_EQ(zqp.run("layer sprites show"), shown);
}

TEST(InspectCommands, FrameTimes) {
    Commands zqp(Commands::spectrum48k());
    EXPECT_EQ(zqp.run("ft"), "no frames recorded yet");
    for (int ms : {10, 20, 30, 25}) zqp.session.record_frame_time(std::chrono::milliseconds(ms));
    // The mean is 85 / 4 = 21.25 ms. Only 30 and 25 count as over the budget; the frame of exactly
    // 20 ms does not.
    EXPECT_EQ(zqp.run("frametimes"),
              "frames 4 of 4 seen — mean 21.25ms p99 30.00ms worst 30.00ms; 2 over the 20.00ms budget");
    // The word is case-sensitive: "CLEAR" clears nothing and gives the ordinary report.
    EXPECT_EQ(zqp.run("frametimes CLEAR"), zqp.run("ft"));
    EXPECT_EQ(zqp.run("frametimes clear"), "frame times cleared");
    EXPECT_EQ(zqp.run("ft"), "no frames recorded yet");
}

TEST(InspectCommands, Keys) {
    Commands zqp(Commands::spectrum48k());
    struct Row {
        const char* line;
        std::string reply;
        std::uint32_t frames;  // held, 0: none
        std::size_t row;
        std::uint8_t bits;
    };
    // A held key clears its bit in its row, so "a", bit 0 of row 1, gives 0xFE. The count defaults
    // to 8, also when it cannot be read ("down x"), and $10 is hex for 16. A count that reads but
    // lies outside 1 to 100000 is refused. For a chord, just one of its rows is checked here.
    const Row rows[] = {
        {"key enter 0", "usage: key <enter|down|up|left|right|space|y|n> [frames]  (frames 1 to 100000)", 0, 0, 0},
        {"key a 100001", "usage: key <enter|down|up|left|right|space|y|n> [frames]  (frames 1 to 100000)", 0, 0, 0},
        {"key a 100000", "pressed a for 100000 frames", 100000, 1, 0xFE},
        {"KEY caps+5", "pressed caps+5 for 8 frames", 8, 3, 0xEF},
        {"Enter 3", "pressed Enter for 3 frames", 3, 6, 0xFE},
        {"down x", "pressed down for 8 frames", 8, 4, 0xEF},
        {"n $10", "pressed n for 16 frames", 16, 7, 0xF7},
        {"key f1", "unknown key 'f1'", 0, 0, 0},
        {"key", "usage: key <enter|down|up|left|right|space|y|n> [frames]", 0, 0, 0},
    };
    for (const Row& row : rows) {
        // Without the reset, a hold left by the row before would make a refused line look as if it
        // had pressed a key.
        zqp.session.key_hold.reset();
        EXPECT_EQ(zqp.run(row.line), row.reply) << row.line;
        ASSERT_EQ(zqp.session.key_hold.has_value(), row.frames != 0) << row.line;
        if (row.frames == 0) continue;
        EXPECT_EQ(zqp.session.key_hold->frames_left, row.frames) << row.line;
        EXPECT_EQ(zqp.session.key_hold->rows[row.row], row.bits) << row.line;
    }
}

TEST(InspectCommands, Mouse) {
    Commands zqp(Commands::spectrum48k());
    // This is a reference, so each check below sees what the commands so far have added up to.
    const session::MousePending& pending = zqp.session.mouse_pending;
    EXPECT_EQ(zqp.run("mouse 70000 0"), "mouse dx=70000 dy=0 buttons=000 wheel=0");
    // The reply echoes the number as typed, but the stored movement wraps at 16 bits: 70000 -
    // 65536 = 4464.
    EXPECT_EQ(pending.dx, 4464);
    EXPECT_EQ(zqp.run("mouse 5 -3"), "mouse dx=5 dy=-3 buttons=000 wheel=0");
    // Movements add up until they are taken: 4464 + 5 = 4469.
    EXPECT_EQ(pending.dx, 4469);
    EXPECT_EQ(pending.dy, -3);
    EXPECT_EQ(zqp.run("mouse 0 0 5 1"), "mouse dx=0 dy=0 buttons=101 wheel=1");
    EXPECT_EQ(pending.buttons, 5);
    EXPECT_EQ(zqp.run("mouse 0 0 0xF 300"), "mouse dx=0 dy=0 buttons=1111 wheel=300");
    // Only three button bits are kept, so 0xF is stored as 7 while the reply shows all four bits.
    // The wheel wraps at 8 bits: 300 - 256 = 44, added to the 1 from the line before.
    EXPECT_EQ(pending.buttons, 7);
    EXPECT_EQ(pending.wheel, 1 + 44);
    // The movements take signed decimal only, so 0x2 is refused here although the buttons accepted
    // 0xF above.
    for (const char* line : {"mouse", "mouse 1", "mouse x 1", "mouse 1 0x2"}) {
        EXPECT_EQ(zqp.run(line), "usage: mouse <dx> <dy> [buttons] [wheel]") << line;
    }
}

}  // namespace
}  // namespace frontend::zqp
