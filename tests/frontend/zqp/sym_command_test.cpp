/*
 * Runs the sym command against a scripted machine holding an SLD index and a symbol table, and
 * compares its text replies. The name start is in both with different addresses, which shows that
 * the index is asked first and the table is the fallback.
 */
#include "frontend/zqp/sym_command.hpp"

#include <gtest/gtest.h>

#include "frontend/zqp/script_machine.hpp"

namespace frontend::zqp {
namespace {

TEST(SymCommand, RepliesFromTheSldIndexThenTheSymbolTable) {
    // The label data has address 8208, or 0x2010, in page 5: 5 * 0x2000 + 0x10 = 0xA010, printed
    // as phys=00A010.
    const debugger::SldSource source{"a.sld",
                                     "m.asm|3||0|-1|-5|L|,NEG,,+equ\n"
                                     "m.asm|7||0|5|8208|L|,data\n"
                                     "m.asm|9||0|-1|32768|L|,start,,+used,+entry\n"};
    auto index = debugger::SldIndex::parse(std::span(&source, 1));
    ASSERT_TRUE(index.ok()) << index.error().to_string();
    debugger::SymbolTable table;
    table.by_name = {{"tab", 0xC000}, {"start", 0x1111}};
    table.by_address = {{0xC000, "tab"}, {0x1111, "start"}};

    testing::ScriptMachine machine;
    machine.sld_index = &index.value();
    machine.symbol_table = &table;
    session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    CommandContext context{machine, session, nullptr, requested};
    struct Case {
        const char* line;
        const char* reply;
    };
    // Names are matched with case, so neg is unknown although NEG exists. Parts a symbol lacks,
    // such as traits or a page, are left out of the reply.
    const Case cases[] = {
        {"sym NEG", "NEG value=-5 constant traits=equ at=m.asm:3"},
        {"sym data", "data addr=2010 bank=5 phys=00A010 at=m.asm:7"},
        {"sym start", "start addr=8000 traits=used,entry at=m.asm:9"},
        {"sym tab", "tab addr=C000"},
        {"sym neg", "sym: unknown symbol: neg"},
        {"sym x", "sym: unknown symbol: x"},
        {"sym", "usage: sym <name>"},
    };
    for (const Case& c : cases) EXPECT_EQ(execute_text_command(c.line, context), c.reply) << c.line;

    // Without the index the same name resolves to the table's address, 0x1111.
    machine.sld_index = nullptr;
    EXPECT_EQ(execute_text_command("sym start", context), "start addr=1111");
}

}  // namespace
}  // namespace frontend::zqp
