/*
 * Sends lines through the console's own entry point and checks how it words its answers: failures
 * and usage texts come back behind "error: ", where the text dispatcher gives some of them bare.
 * The fixture loads a three-instruction loop and pauses, so stepping has a known effect on the PC.
 * One table shares a single console from top to bottom, and a second test tries each known command
 * word on a new one.
 */
#include "frontend/zqp/console.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace frontend::zqp {
namespace {

struct Console : Commands {
    Console() : Commands(spectrum48k()) {
        // The code assembles to 3E 01, 06 02 and a two-byte jump, so the instructions start at
        // 8000, 8002 and 8004.
        load(0x8000, test_support::assemble("org 8000h\nstart: ld a,1\n ld b,2\n jr start\n"));
        session.pause();
    }
    std::string enter(std::string_view line) { return console::execute(line, context); }
};

TEST(ConsoleLines, AnswerAsTheHelpSaysOrWithOneErrorLine) {
    struct Row {
        const char* line;
        const char* reply;
        std::uint16_t pc_after;
    } const rows[] = {
        {"mem 8000 4", "8000  3E 01 06 02", 0x8000},
        {"mem write 9000 AA BB", "wrote 2 byte(s) @ 9000", 0x8000},
        {"step 2", "pc=8004", 0x8004},
        {"step zz", "error: step needs a count of instructions, not 'zz'", 0x8004},
        {"SB x", "error: SB needs a count of instructions, not 'x'", 0x8004},
        {"sb 2", "stepped back; pc=8000 (0 states left)", 0x8000},
        {"sym", "error: usage: sym <name>", 0x8000},
        {"sym foo", "error: sym: unknown symbol: foo", 0x8000},
        {"bp add pc zz", "error: bp add pc: not an address or a known symbol: zz", 0x8000},
        {"bp add pc", "error: usage: bp add pc <addr>|<page>:<off> [if <cond>]", 0x8000},
        {"disasm", "error: usage: disasm <addr|symbol> [n]", 0x8000},
        {"runto", "error: usage: runto <addr|symbol>", 0x8000},
        {"savestate", "error: usage: savestate <file>", 0x8000},
        {"wp add mem 4000", "wp #1 (mem r 4000) #2 (mem w 4000) added", 0x8000},
        {"wp add mem 4010 w", "wp #3 (mem w 4010) added", 0x8000},
        {"wp del 77", "error: no watchpoint #77", 0x8000},
        {"bp del 77", "error: no breakpoint #77", 0x8000},
        {"reg qq", "error: unknown register 'qq'", 0x8000},
        {"SPR", "error: SPR not supported by ZX Spectrum 48K", 0x8000},
        {"frobnicate 3", "error: unknown command 'frobnicate' (try 'help')", 0x8000},
    };
    Console console;
    for (const Row& row : rows) {
        const std::string reply = console.enter(row.line);
        // Just the first line is compared, so replies may carry more detail below it. With no
        // newline, find gives npos and substr returns the whole reply.
        EXPECT_EQ(reply.substr(0, reply.find('\n')), row.reply) << row.line;
        EXPECT_EQ(console.machine().pc(), row.pc_after) << row.line;
    }
}

// Every command word, bare: an answer, and a wrong shape is an error line.
TEST(ConsoleLines, EveryBareCommandAnswers) {
    for (const CommandWord& command : command_words()) {
        // Commands such as reset or quit could affect later ones, so no console is reused.
        Console console;
        const std::string reply = console.enter(command.word);
        EXPECT_FALSE(reply.empty()) << command.word;
        // A usage text may be the answer to a bare word, but it must have gained the "error: "
        // prefix.
        EXPECT_FALSE(reply.starts_with("usage:")) << command.word;
    }
}

}  // namespace
}  // namespace frontend::zqp
