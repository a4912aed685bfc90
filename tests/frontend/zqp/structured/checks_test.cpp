/*
 * Checks the validation of a command line, which names the first thing wrong with it or returns
 * nothing. Lines are split into words and looked at against a machine and session, so the outcome
 * depends on the machine kind, its RAM size, its symbols and the breakpoints that exist. Tables of
 * lines and expected messages are run on a 48K, a Next and a 128K. A last test covers how an
 * address word is read.
 */
#include "frontend/zqp/structured/checks.hpp"

#include <gtest/gtest.h>

#include "frontend/zqp/command_fixture.hpp"
#include "frontend/zqp/script_machine.hpp"
#include "machines/spectrum128k.hpp"

namespace frontend::zqp::structured {
namespace {

struct Row {
    const char* line;
    const char* message;  // empty: passes
};

void expect_rows(Commands& commands, std::span<const Row> rows) {
    for (const Row& row : rows) {
        // No failure becomes an empty string here, which is how an empty message in a row comes to
        // mean that the line passes.
        const auto failure = check_command(split_words(row.line), commands.machine(), commands.session);
        EXPECT_EQ(failure.value_or(""), row.message) << row.line;
    }
}

TEST(CheckCommand, FirstFailingCheckOnA48K) {
    Commands commands(Commands::spectrum48k());
    // Gives the session a breakpoint with id 1, so that deleting 1 passes below and deleting 2 is
    // an unknown identifier.
    ASSERT_EQ(commands.run("bp add pc 8000"), "bp #1 added");
    // Counts are decimal unless prefixed: 300 exceeds 256, while 0x100 is exactly 256. Without a
    // count mem covers 16 bytes, so FFF8 runs past FFFF, but 8 bytes end on it. Memory bytes may
    // carry repeated prefixes, a plus sign and leading zeros, so 0x0x$$+7 is 7. The width check
    // covers i, R and pc, but a=1FF passes. A command this check does not know passes too, as in
    // the last row.
    const Row rows[] = {
        {"copper", "copper not supported by 48k"},
        {"COP", "cop not supported by 48k"},
        {"nr", "nr not supported by 48k"},
        {"mouse 1 2", "mouse not supported by 48k"},
        {"mem FFF8", "memory range crosses the CPU address boundary"},
        {"mem FFF8 8", ""},
        {"mem 0 4097", "count exceeds 4096"},
        {"mem 0 x", "invalid count"},
        {"mem", "invalid 16-bit address or symbol"},
        {"mem write 8000", "1..4096 memory bytes required"},
        {"mem WRITE 8000", "1..4096 memory bytes required"},
        {"mem write 8000 0x1FF", "invalid memory byte"},
        {"mem write 8000 $0FF 0x0x$$+7 00000A", ""},
        {"mem write FFFF 1 2", "memory range crosses the CPU address boundary"},
        {"d", "invalid 16-bit address or symbol"},
        {"d 10000", "invalid 16-bit address or symbol"},
        {"d 8000 300", "count exceeds 256"},
        {"d 8000 256", ""},
        {"run nowhere", "invalid 16-bit address or symbol"},
        {"reg a=1FF", ""},
        {"reg i=100", "register value exceeds its width"},
        {"reg R=100", "register value exceeds its width"},
        {"reg pc=zz", "invalid register value"},
        {"reg pc=10000", "register value exceeds its width"},
        {"wp add reg im == 3", "watchpoint value exceeds register width"},
        {"wp add reg iff1 == 2", "watchpoint value exceeds register width"},
        {"wp add reg sp == 7F00", ""},
        {"wp add reg", "register required"},
        {"wp add reg qq == 1", "unknown register"},
        {"wp add reg a ==", "watchpoint value required"},
        {"wp add reg a == zz", "invalid watchpoint value"},
        {"wp add mem 10000", "invalid 16-bit address or symbol"},
        {"bp add pc 05:1118", "physical breakpoint not supported by this machine"},
        {"bp add pc zz:1118", "invalid physical page"},
        {"bp add pc 5:zz", "invalid physical offset"},
        {"bp add pc", "breakpoint target required"},
        {"bp del 1", ""},
        {"bp del 2", "unknown breakpoint identifier"},
        {"wp del", "unknown breakpoint identifier"},
        {"bp del 70000", "count exceeds 65535"},
        {"map add 8000", "map range required"},
        {"map add 8000-9FFF", "map page required"},
        {"map add 8000-9FFF zz", "invalid map page"},
        {"map add 8000-9FFF 100", "map page exceeds 8 bits"},
        {"map add 8000-9FFF FF", ""},
        {"map add", "map range required"},
        {"key", "key required"},
        {"key nokey", "unknown key"},
        {"key a 0", "key duration must be positive"},
        {"key a 100001", "count exceeds 100000"},
        {"key a", ""},
        {"s 300", "count exceeds 256"},
        {"step 0x100", ""},
        {"sb x", "invalid count"},
        {"shot out.png ula", "layer capture not supported by this machine"},
        {"shot out.png", ""},
        {"pmem 0", "physical memory not supported by this machine"},
        {"frame", ""},
        {"unheard of", ""},
    };
    expect_rows(commands, rows);
}

TEST(CheckCommand, NextOnlyArgumentsOnTheNext) {
    Commands commands(Commands::next());
    // Pages are 8 KB; the count serves the last check, and the assertion makes sure that page 5,
    // used in the rows, exists.
    const std::uint32_t pages = commands.machine().debug_view().ram_size() / 8192;
    ASSERT_GT(pages, 5u);
    // The limits are probed at their edges: 32768 is one past the signed 16-bit range, 200 is
    // above the wheel's 127 and -128 still fits. A missing or unreadable value gets the same
    // message as one out of range, as with mouse 5 and nr zz. Offset 2000 is the first past an 8
    // KB page. Layer names are lower case, and a trailing comma leaves an empty name, which is
    // unknown.
    const Row rows[] = {
        {"copper", ""},
        {"nr", "nextreg required"},
        {"nr 100", "nextreg exceeds 8 bits"},
        {"nr zz", "nextreg exceeds 8 bits"},
        {"nr FF", ""},
        {"bp add pc 05:1118", ""},
        {"bp add pc E0:0000", "physical breakpoint is outside machine RAM"},
        {"bp add pc 05:2000", "physical breakpoint is outside machine RAM"},
        {"mouse 5", "mouse motion exceeds signed 16 bits"},
        {"mouse 32768 0", "mouse motion exceeds signed 16 bits"},
        {"mouse -32768 32767", ""},
        {"mouse + 1", "mouse motion exceeds signed 16 bits"},
        {"mouse 1 1 8", "count exceeds 7"},
        {"mouse 1 1 7 200", "mouse wheel exceeds signed 8 bits"},
        {"mouse 1 1 7 -128", ""},
        {"sprslots 10 5", "sprite slot end precedes start"},
        {"sprslots 64", "count exceeds 63"},
        {"sprslots 10", ""},
        {"shot out.png ula,sprites", ""},
        {"shot out.png ula,", "unknown capture layer"},
        {"shot out.png ULA", "unknown capture layer"},
    };
    expect_rows(commands, rows);
    // Pages count from 0, so the page count itself is the first number outside RAM; it is computed
    // because it depends on the machine.
    const std::string outside = "bankshot " + std::to_string(pages);
    EXPECT_EQ(check_command(split_words(outside), commands.machine(), commands.session).value_or(""),
              "capture page is outside machine RAM");
}

TEST(CheckCommand, LayerListsOnA128K) {
    // Two blank 16 KB ROM images are enough, since these checks execute no code.
    Commands commands(std::make_unique<machines::Spectrum128K>(std::vector<std::uint8_t>(16384, 0),
                                                                std::vector<std::uint8_t>(16384, 0)));
    const Row rows[] = {
        {"screenshot out.png ula", "layer capture not supported by this machine"},
        {"sprslots", "sprslots not supported by 128k"},
    };
    expect_rows(commands, rows);
}

TEST(CheckCommand, AddressesReadNumbersBeforeSymbols) {
    // The labels are start at 32768 (8000 hex) and BEEF at 4660 (1234 hex); the second one can
    // also be read as a hex number.
    const debugger::SldSource source{"a.sld", "m.asm|9||0|-1|32768|L|,start\nm.asm|9||0|-1|4660|L|,BEEF\n"};
    auto index = debugger::SldIndex::parse(std::span(&source, 1));
    ASSERT_TRUE(index.ok());
    testing::ScriptMachine machine;
    // The machine keeps only a pointer, so the index has to outlive it; it does, being declared
    // first.
    machine.sld_index = &index.value();
    session::DebugSession session;
    // The address is checked before the count, so the count message for d start 300 also shows
    // that the symbol was found.
    const Row rows[] = {{"d start 300", "count exceeds 256"}, {"d start", ""}, {"d nothing", "invalid 16-bit address or symbol"}};
    for (const Row& row : rows) {
        EXPECT_EQ(check_command(split_words(row.line), machine, session).value_or(""), row.message) << row.line;
    }
    // A null pointer stands for a missing word and gives no address.
    EXPECT_EQ(read_address(nullptr, machine), std::nullopt);
    const std::string beef = "BEEF";
    // Had the symbol been looked up first, the result would be 1234 hex.
    EXPECT_EQ(read_address(&beef, machine), 0xBEEF) << "a number wins over a symbol written the same way";
    // The spaces around the name are dropped before the symbol is looked up.
    const std::string padded = " start ";
    EXPECT_EQ(read_address(&padded, machine), 0x8000);
}

}  // namespace
}  // namespace frontend::zqp::structured
