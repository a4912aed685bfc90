/*
 * Types breakpoint and watchpoint commands at emulated machines and compares up to three views of
 * the result: the reply text, what the list command says afterwards, and the raw entries armed in
 * the machine. A line goes through the fixture's dispatcher call, which arms the machine and, for
 * a breakpoint, records it in the session under the same id. Tables of lines cover the parsing,
 * while separate tests cover bank-qualified addresses on the 128K and Next and the warnings for
 * conditions. Ids are handed out in order, so a table that shares one machine depends on the order
 * of its rows.
 */
#include "frontend/zqp/breakpoint_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace frontend::zqp {
namespace {

using debugger::BreakKind;

// The machine's entries of one kind, as (id, a, b, c).
std::vector<std::array<std::uint32_t, 4>> entries(machines::Machine& machine, BreakKind kind) {
    std::vector<std::array<std::uint32_t, 4>> found;
    // The cast is unchecked, so the machine passed in must really be a Spectrum48K; with another
    // type the behaviour is undefined.
    for (const auto& entry : static_cast<machines::Spectrum48K&>(machine).bus().breakpoints.list(kind)) {
        found.push_back({entry.id, entry.a, entry.b, entry.c});
    }
    return found;
}

// A 48K with the symbols main (8000) and beef (1234) loaded.
struct WithSymbols : Commands {
    // The symbols go into the machine, not the session, so they are in place before the first
    // command is run.
    WithSymbols() : Commands(spectrum48k()) {
        const auto path = test_support::scratch_dir("zqp_breakpoints") / "game.sym";
        // The label beef is also valid hex. It shows which reading wins: "bp add pc beef" must arm
        // BEEF, not the label's 1234.
        test_support::write_text(path, "main\t$8000\nbeef\t$1234\n");
        EXPECT_TRUE(machine().load_symbol_file(path));
    }
};

TEST(BreakpointCommands, AddingPcBreakpoints) {
    const std::string pc_usage = "usage: bp add pc <addr>|<page>:<off> [if <cond>]";
    const std::string bad_page = "bp add pc: bad page:off (hex, e.g. 05:0F62)";
    // Builds the refusal for a bank that exists in the syntax but can't appear at that address. On
    // the 48K, bank 00 is the ROM, so 00:0F62 is accepted while 00:8000 is refused.
    const auto never_there = [](std::string_view bank, std::string_view address) {
        return fmt::format("bp add pc: bank {} is never at {} on this machine (<bank>:<address>; banks: 00 ROM, 01 RAM)",
                           bank, address);
    };
    struct Row {
        const char* line;
        std::string reply;
        std::string listed;  // the new entry's description; empty: nothing added
    };
    // An address is cut to 16 bits, so 18000 arms 8000. A name is kept in the listing only when
    // the address was typed as one: main gives "8000 (main)", 8000 gives plain "8000". The
    // condition's text is listed as typed, spaces included. The byte in a condition error counts
    // from the start of the condition, so an empty one fails at byte 0. A condition that can't be
    // true still arms the breakpoint and adds a warning; naming the same unknown symbol twice
    // warns once.
    const Row rows[] = {
        {"bp add pc 8000", "bp #1 added", "pc 8000"},
        {"bp add pc main", "bp #1 added", "pc 8000 (main)"},
        {"bp add pc beef", "bp #1 added", "pc BEEF"},
        {"bp add pc #32768", "bp #1 added", "pc 8000"},
        {"bp add pc 18000", "bp #1 added", "pc 8000"},
        {"bp add pc 01:8000", "bp #1 added", "pc 01:8000"},
        {"bp add pc 0x00:$0F62", "bp #1 added", "pc 00:0F62"},
        {"bp add pc 00:8000", never_there("00", "8000"), ""},
        {"bp add pc 05:2F62", never_there("05", "2F62"), ""},
        {"bp add pc 100:0000", bad_page, ""},
        {"bp add pc 05:", bad_page, ""},
        {"bp add pc nowhere", "bp add pc: not an address or a known symbol: nowhere", ""},
        {"bp add pc 8000 if a==0x3b", "bp #1 added", "pc 8000 if a==0x3b"},
        {"bp add pc 8000 if a == 1", "bp #1 added", "pc 8000 if a == 1"},
        {"bp add pc 8000 when a==1", pc_usage, ""},
        {"bp add pc 8000 IF a==1", pc_usage, ""},
        {"bp add pc 8000 if", "bad condition: expected a value, found end of input at byte 0", ""},
        {"bp add pc 8000 if a > 255", "bp #1 added\nwarning: this comparison can never be true: the left side is 0 to 255, the right side is always 255", "pc 8000 if a > 255"},
        {"bp add pc 800B if hl == nosuchlabel || de == nosuchlabel + 1",
         "bp #1 added\nwarning: unknown symbol 'nosuchlabel': no loaded file defines it, so the condition cannot be "
         "true until one does",
         "pc 800B if hl == nosuchlabel || de == nosuchlabel + 1"},
        {"bp add pc 8000 if hl == main", "bp #1 added", "pc 8000 if hl == main"},
        {"bp add pc", pc_usage, ""},
        {"bp add mem 4000", "bp add mem moved: use 'wp add mem <addr> [r|w|rw]'", ""},
        {"bp add", "usage: bp add pc <addr> [if <cond>]  |  bp add pc <page>:<off>", ""},
        {"bp add PC 8000", "usage: bp add pc <addr> [if <cond>]  |  bp add pc <page>:<off>", ""},
        {"bp", "usage: bp add|list|del|clear", ""},
        {"bp LIST", "usage: bp add|list|del|clear", ""},
    };
    for (const Row& row : rows) {
        // A new machine and session for each row keeps the id at 1 and stops one row's breakpoint
        // from showing up in the next row's list.
        WithSymbols zqp;
        EXPECT_EQ(zqp.run(row.line), row.reply) << row.line;
        EXPECT_EQ(zqp.run("bp list"), row.listed.empty() ? "no breakpoints" : "#1 " + row.listed) << row.line;
        // Conditions are held in the session by breakpoint id. An entry must exist exactly when
        // the listing shows one, so a refused line or a plain breakpoint leaves nothing behind.
        EXPECT_EQ(zqp.session.conditions.contains(1), row.listed.find(" if ") != std::string::npos) << row.line;
    }

    WithSymbols zqp;
    EXPECT_EQ(zqp.run("bp add pc 01:8000"), "bp #1 added");
    // A qualified address goes under its own kind: a is the bank, b the full address, and c says
    // that both have to match. It must not also be armed as a plain Execute entry, which would
    // stop in whatever bank is paged in.
    EXPECT_EQ(entries(zqp.machine(), BreakKind::ExecutePaged),
              (std::vector<std::array<std::uint32_t, 4>>{{1, 1, 0x8000, debugger::kBankAndAddress}}));
    EXPECT_EQ(zqp.run("bp add pc main"), "bp #2 added");
    // A plain address leaves a and c at zero. The ids run across the kinds, so this second
    // breakpoint is 2 although it is the first of its kind.
    EXPECT_EQ(entries(zqp.machine(), BreakKind::Execute), (std::vector<std::array<std::uint32_t, 4>>{{2, 0, 0x8000, 0}}));
    EXPECT_EQ(zqp.session.breakpoints.at(2).address, 0x8000);
    EXPECT_TRUE(static_cast<machines::Spectrum48K&>(zqp.machine()).bus().breakpoints.is_active());
}

TEST(BreakpointCommands, TheNextsPagesTakeTheOffsetInThePage) {
    Commands zqp(Commands::next());
    // A Next page is 8 KB, so the offset is reduced to 13 bits: 2F62 less 2000 is 0F62. The same
    // text is refused on the 48K, where the part after the colon is a full address.
    EXPECT_EQ(zqp.run("bp add pc 05:2F62"), "bp #1 added");
    EXPECT_EQ(zqp.run("bp list"), "#1 pc 05:0F62");
    EXPECT_EQ(zqp.run("bp add pc 0x05:$0F62"), "bp #2 added");
}

// Calls a RET at 0xC000 in bank 0, then in bank 3, then stays.
TEST(BreakpointCommands, The128KsBanksQualifyAnAddress) {
    Commands zqp(Commands::spectrum128k());
    machines::Machine& machine = zqp.machine();
    for (const std::uint8_t bank : {0, 3}) {
        // The port write has to come before the memory write, since the low three bits sent to
        // 0x7FFD choose the RAM bank seen at 0xC000. Each pass therefore puts its RET (C9) in a
        // different bank at the same address.
        machine.write_port(0x7FFD, bank);
        machine.write_memory(0xC000, std::vector<std::uint8_t>{0xC9});
    }
    // The program sits at 0x8000, outside the window it switches, so changing the bank at 0xC000
    // doesn't pull the code from under the PC. It selects bank 0 itself, because the loop above
    // leaves bank 3 paged in.
    zqp.load(0x8000, test_support::assemble(R"(
        org 0x8000
        ld bc, 0x7FFD
        xor a
        out (c), a
        call 0xC000
        ld a, 3
        out (c), a
        call 0xC000
        jr $
    )"));
    EXPECT_EQ(zqp.run("bp add pc 03:0000"),
              "bp add pc: bank 03 is never at 0000 on this machine (<bank>:<address>; banks: 00-07 RAM, 08 and 09 ROM)");
    // Bank 7 can appear at C000 but this program never pages it in, so breakpoint 1 must stay
    // silent. The call made with bank 0 in place must pass both breakpoints too.
    EXPECT_EQ(zqp.run("bp add pc 07:C000"), "bp #1 added");
    EXPECT_EQ(zqp.run("bp add pc 03:C000"), "bp #2 added");
    EXPECT_EQ(zqp.run("bp list"), "#1 pc 07:C000\n#2 pc 03:C000");
    machine.run_frame();
    const auto hit = machine.take_break_hit();
    ASSERT_TRUE(hit);
    // Id 2 together with bank 3 at the PC proves that the stop came on the second call, not the
    // first.
    EXPECT_EQ(hit->id, 2);
    EXPECT_EQ(machine.pc(), 0xC000);
    EXPECT_EQ(machine.bank_at(0xC000), 3);
    // ROM banks are numbered after the eight RAM banks, so the ROM at address 0 reports 8, as the
    // refusal text above lists it.
    EXPECT_EQ(machine.bank_at(0x0000), 8);
}

TEST(BreakpointCommands, Watchpoints) {
    Commands zqp(Commands::spectrum48k());
    const std::string names =
        "a f b c d e h l af bc de hl ix iy sp pc i r af' af2 bc' bc2 de' de2 hl' hl2 im iff1 iff2 halt";
    // One machine takes all the rows in order. With no mode, or with rw, a memory watchpoint uses
    // two ids, one for reads and one for writes. Refused lines use none, so the register
    // watchpoint after four errors is still #4. The listing writes = as == and <> as !=, and #16
    // as 0010. The wp commands touch watchpoints alone, while bp list, del and clear take in both
    // sorts. Removing #1 and #2 from six leaves the 4 that wp clear counts, and numbering then
    // goes on at #8.
    const std::pair<const char*, std::string> rows[] = {
        {"wp add mem 4000", "wp #1 #2 added"},
        {"wp add mem 5000 w", "wp #3 added"},
        {"wp add mem 5000 x", "wp add mem: bad mode 'x' (use r|w|rw)"},
        {"wp add mem 5000 R", "wp add mem: bad mode 'R' (use r|w|rw)"},
        {"wp add mem nowhere", "wp add mem: not an address or a known symbol: nowhere"},
        {"wp add mem", "usage: wp add mem <addr|symbol> [r|w|rw]"},
        {"wp add reg SP < 7F00", "wp #4 added"},
        {"wp add reg a = 3", "wp #5 added"},
        {"wp add reg hl <> #16", "wp #6 added"},
        {"wp add reg q < 1", "wp add reg: unknown register 'q' (one of: " + names + ")"},
        {"wp add reg A =< 1", "wp add reg: bad comparison '=<' (one of: < <= > >= == != <>)"},
        {"wp add reg a == zz", "wp add reg: not a value: zz"},
        {"wp add reg a ==", "usage: wp add reg <register> <comparison> <value>"},
        {"wp add port 1", "usage: wp add mem <addr> [r|w|rw]  |  wp add reg <register> <comparison> <value>"},
        {"wp", "usage: wp add|list|del|clear"},
        {"bp add pc 8000", "bp #7 added"},
        {"wp list", "#1 mem r 4000\n#2 mem w 4000\n#3 mem w 5000\n#4 reg sp < 7F00\n#5 reg a == 0003\n#6 reg hl != 0010"},
        {"bp list",
         "#1 mem r 4000\n#2 mem w 4000\n#3 mem w 5000\n#4 reg sp < 7F00\n#5 reg a == 0003\n#6 reg hl != 0010\n"
         "#7 pc 8000"},
        {"wp del 7", "wp del: #7 is not a watchpoint (bp del removes a breakpoint)"},
        {"wp del 77", "error: no watchpoint #77"},
        {"wp del", "usage: wp del <id>"},
        {"wp del 1", "wp #1 removed"},
        {"bp del 2", "bp #2 removed"},
        {"bp del 2", "error: no breakpoint #2"},
        {"bp del 99", "error: no breakpoint #99"},
        {"bp del x", "usage: bp del <id>"},
        {"wp clear", "4 watchpoint(s) cleared"},
        {"wp clear", "0 watchpoint(s) cleared"},
        {"wp list", "no watchpoints"},
        {"bp list", "#7 pc 8000"},
        {"wp add mem 4000 rw", "wp #8 #9 added"},
        {"bp clear", "all breakpoints cleared"},
        {"bp list", "no breakpoints"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;
    // The final bp clear must empty the machine's own lists for all kinds, the watchpoints
    // included, and not just the session's record of them.
    for (int kind = 0; kind < debugger::break_kind_count; ++kind) {
        EXPECT_TRUE(entries(zqp.machine(), static_cast<BreakKind>(kind)).empty()) << kind;
    }

    Commands fresh(Commands::spectrum48k());
    EXPECT_EQ(fresh.run("wp add mem 4000"), "wp #1 #2 added");
    EXPECT_EQ(fresh.run("wp add reg SP < 7F00"), "wp #3 added");
    EXPECT_EQ(entries(fresh.machine(), BreakKind::MemoryRead), (std::vector<std::array<std::uint32_t, 4>>{{1, 0, 0x4000, 0}}));
    EXPECT_EQ(entries(fresh.machine(), BreakKind::MemoryWrite), (std::vector<std::array<std::uint32_t, 4>>{{2, 0, 0x4000, 0}}));
    // For a register entry, a is the register's id and c the value compared with; b is 0 for this
    // less-than comparison.
    EXPECT_EQ(entries(fresh.machine(), BreakKind::RegisterCompare),
              (std::vector<std::array<std::uint32_t, 4>>{{3, static_cast<std::uint32_t>(debugger::RegisterId::SP), 0, 0x7F00}}));
}

TEST(BreakpointCommands, ConditionWarningsComeBeforeArming) {
    Commands zqp(Commands::spectrum48k());
    auto condition = debugger::Condition::parse("a > 255 || b < 0");
    ASSERT_TRUE(condition);
    // The warnings come from the parsed condition and the machine alone, with no breakpoint armed
    // yet. Both halves of the condition are impossible for an 8-bit register, hence two warnings.
    const auto warnings = condition_warnings(zqp.machine(), *condition);
    ASSERT_EQ(warnings.size(), 2u);
    // Each warning brings its own leading newline, so the caller can append them straight to the
    // "added" reply, as the last check does.
    for (const auto& warning : warnings) EXPECT_TRUE(warning.starts_with("\nwarning: ")) << warning;
    EXPECT_EQ(zqp.run("bp add pc 8000 if a > 255 || b < 0"), "bp #1 added" + warnings[0] + warnings[1]);
}

// A label in a page: the hint to qualify a condition by the slot's NextREG
// is given on the Next only.
TEST(BreakpointCommands, TheBankHintNamesANextRegOnTheNextOnly) {
    // The register number follows from the label's address: 49168 is C010, which lies in 8 KB slot
    // 6, and slot 6 is mapped by NextREG 50+6, that is $56.
    const std::string hint = "\nwarning: 'player_x' is in bank 40; add '&& nr[$56] == 40' to mean that one";
    const auto sld = test_support::scratch_dir("zqp_bank_hint") / "g.sld";
    test_support::write_text(sld, "|SLD.data.version|1\ng.asm|1||0|40|49168|L|,player_x\n"
                                  "g.asm|2||0|-1|0|Z|pages.size:8192\n");
    for (const bool next : {false, true}) {
        Commands zqp(next ? std::unique_ptr<machines::Machine>(Commands::next()) : Commands::spectrum48k());
        ASSERT_TRUE(zqp.machine().load_sld(std::vector<std::filesystem::path>{sld}));
        EXPECT_EQ(zqp.run("bp add pc 8000 if pc == player_x"), "bp #1 added" + (next ? hint : std::string()))
            << (next ? "Next" : "48K");
    }
}

}  // namespace
}  // namespace frontend::zqp
