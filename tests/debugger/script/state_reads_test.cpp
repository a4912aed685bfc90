/*
 * Calls the global read functions of a script, such as reg, mem, slot, sym and src, and compares
 * their answers with values planted in the fake view. Inside an event they read that view; outside
 * one they give -1, false or an empty table. An unknown name gives the same neutral answer, so a
 * warning tells the two apart, once per function and argument. Arguments of the wrong type or
 * number fail the call instead. Symbols and source positions come from tables the view only points
 * to.
 */
#include "script_fixture.hpp"

#include "debugger/sld.hpp"
#include "debugger/symbols.hpp"

namespace debugger::script::testing {
namespace {

class StateReadsTest : public ScriptTest {
protected:
    StateReadsTest() {
        view.set(RegisterId::AF, 0x0040);
        view.set(RegisterId::PC, 0x8003);
        view.memory[0x4000] = 0xA5;
    }

    // Parses a single source text into an index. Tests hand its address to the view, so the result
    // must be kept in a local that outlives the evaluations.
    SldIndex sld_index(std::string_view text) {
        const SldSource source{"a.sld", text};
        auto parsed = SldIndex::parse(std::span(&source, 1));
        EXPECT_TRUE(parsed.ok());
        return std::move(parsed).value();
    }
};

TEST_F(StateReadsTest, ReadsInsideAnEvent) {
    view.has_nextregs = true;
    view.nextregs[0x57] = 0x21;
    view.nextregs[0x07] = 0x03;
    view.nextregs_raw[0x07] = 0x02;
    // 0x4000 bytes make two banks of 0x2000. Bank 1 at offset 0x10 is therefore byte 0x2010, and
    // bank 2 lies past the end and gives -1.
    view.ram.assign(0x4000, 0);
    view.ram[0x2000 + 0x10] = 0x77;
    // conmem is bit 8, the bank number starts at bit 32 and hold_off is bit 40. active reads 1
    // although automap is 0.
    view.divmmc = 0x0000'0105'0000'0100;  // conmem, bank 5, hold_off
    // rom1ffd is bit 0, the ROM bank starts at bit 24 and altrom is bit 32.
    view.paging = 0x0000'0001'0200'0001;  // rom1ffd, ROM bank 2, altrom
    view.raster = 100;
    // Register and flag names are accepted in either case. Numbers wrap to the size of what they
    // address: mem(0x14000) reads 0x4000, pmem offset 0x2010 reads 0x10 and nr(0x107) reads
    // register 7. Slot numbers do not wrap, and a bad one gives -1 without a warning.
    const std::pair<const char*, const char*> cases[] = {
        {"reg('PC')", "32771"},     {"reg('pc')", "32771"},        {"reg(\"af'\")", "0"},
        {"flag('FZ')", "true"},     {"flag('fc')", "false"},       {"mem(0x4000)", "165"},
        {"mem(0x14000)", "165"},    {"mem(16384.0)", "165"},       {"pmem(1, 0x10)", "119"},
        {"pmem(1, 0x2010)", "119"}, {"pmem(2, 0)", "-1"},          {"nr(0x107)", "3"},
        {"nrraw(7)", "2"},          {"slot(7)", "33"},             {"slot(8)", "-1"},
        {"slot(-1)", "-1"},         {"dm('conmem')", "1"},         {"dm('automap')", "0"},
        {"dm('active')", "1"},      {"dm('bank')", "5"},           {"dm('hold_off')", "1"},
        {"rompg('bank')", "2"},     {"rompg('rom_bank')", "2"},    {"rompg('altrom')", "1"},
        {"rompg('rom1ffd')", "1"},  {"rompg('config')", "0"},      {"frame()", "7"},
        {"cycles()", "0"},          {"scanline()", "100"},
    };
    for (const auto& [expression, expected] : cases) EXPECT_EQ(evaluate_one(expression), expected) << expression;
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(StateReadsTest, OutsideAnEventTheAnswersHoldNoValue) {
    for (const char* expression : {"mem(0x4000)", "reg('pc')", "pmem(0, 0)", "sram(0, 0)", "nr(0)", "nrraw(0)",
                                   "slot(0)", "dm('bank')", "rompg('bank')", "frame()", "cycles()", "scanline()"}) {
        EXPECT_EQ(evaluate_outside(expression), "-1") << expression;
    }
    EXPECT_EQ(evaluate_outside("flag('fz')"), "false");
    // src answers with a table, and next() returning nil shows that it is empty.
    EXPECT_EQ(evaluate_outside("next(src(0x8000)) == nil"), "true");
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(StateReadsTest, UnknownNamesWarnOncePerFunctionAndArgument) {
    EXPECT_EQ(evaluate_one("reg('xy')"), "-1");
    EXPECT_EQ(evaluate_one("reg('xy')"), "-1");
    // The same name outside an event adds no second warning, and neither does the reload that each
    // evaluation makes.
    EXPECT_EQ(evaluate_outside("reg('xy')"), "-1");
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>{
                  "[script] reg(\"xy\"): unknown name — the value returned is the same one that means \"outside an "
                  "event\", so it will read as data. Accepted: a, f, b, c, d, e, h, l, af, bc, de, hl, ix, iy, sp, "
                  "pc, i, r, af', af2, bc', bc2, de', de2, hl', hl2, im, iff1, iff2, halt"});

    // Flag names need their leading f, and unlike reg and flag, dm and rompg tell upper from lower
    // case. One warning each, with the one for reg, makes four.
    EXPECT_EQ(evaluate_one("flag('z')"), "false");
    EXPECT_EQ(evaluate_one("dm('Automap')"), "-1");
    EXPECT_EQ(evaluate_one("rompg('ROM_BANK')"), "-1");
    EXPECT_EQ(warnings.count_containing("[script] flag(\"z\"): unknown name"), 1u);
    EXPECT_EQ(warnings.count_containing("Accepted: fs, fz, fh, fpv, fp, fn, fc"), 1u);
    EXPECT_EQ(warnings.count_containing("[script] dm(\"Automap\"): unknown name"), 1u);
    EXPECT_EQ(warnings.count_containing("Accepted: automap, conmem, mapram, active, bank, hold_on, hold_off"), 1u);
    EXPECT_EQ(warnings.count_containing("[script] rompg(\"ROM_BANK\"): unknown name"), 1u);
    EXPECT_EQ(warnings.lines().size(), 4u);
}

TEST_F(StateReadsTest, SymbolsFromTheSldIndexAndTheSymbolTable) {
    // The equ entry becomes a constant. The other two are locations: page 3 with address 49168, or
    // 0xC010, lies 0x10 into its 8 KiB bank, so phys is 3 * 8192 + 16 = 24592. A page of -1 means
    // that no bank is known, and bank and phys are nil.
    const SldIndex sld = sld_index("m.asm|4||0|-1|100|L|,COUNT,,+equ\n"
                                   "m.asm|9||0|3|49168|L|,paged\n"
                                   "m.asm|11||0|-1|32768|L|,plain\n");
    view.sld_index = &sld;
    EXPECT_EQ(evaluate("(function() local m = sym('COUNT') return {m.kind, m.value, m.file, m.line, m.addr} end)()"),
              (std::vector<std::string>{"constant", "100", "m.asm", "4"}));
    EXPECT_EQ(evaluate("(function() local m = sym('paged') return {m.kind, m.addr, m.bank, m.phys, m.line} end)()"),
              (std::vector<std::string>{"location", "49168", "3", "24592", "9"}));
    // tostring makes each nil a line of its own; a bare nil would leave a hole in the table.
    EXPECT_EQ(evaluate("(function() local m = sym('plain') return {m.addr, tostring(m.bank), tostring(m.phys)} end)()"),
              (std::vector<std::string>{"32768", "nil", "nil"}));
    EXPECT_EQ(evaluate("next(sym('missing_in_sld')) == nil"), std::vector<std::string>{"true"});
    EXPECT_EQ(evaluate("next(sym('missing_in_sld')) == nil"), std::vector<std::string>{"true"});
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{"[script] sym(\"missing_in_sld\"): no such symbol — is it "
                                                         "spelt as the assembler wrote it?"});

    // With the index gone, the symbol table is the only source left, and 0x9000 is 36864.
    view.sld_index = nullptr;
    SymbolTable table;
    table.by_address[0x9000] = "entry";
    table.by_name["entry"] = 0x9000;
    view.symbol_table = &table;
    EXPECT_EQ(evaluate("(function() local m = sym('entry') return {m.kind, m.addr} end)()"),
              (std::vector<std::string>{"location", "36864"}));
}

TEST_F(StateReadsTest, SymbolWarningsOncePerName) {
    EXPECT_EQ(evaluate("next(sym('nothing_loaded')) == nil"), std::vector<std::string>{"true"});
    EXPECT_EQ(evaluate("next(sym('nothing_loaded')) == nil"), std::vector<std::string>{"true"});
    EXPECT_EQ(evaluate_outside("next(sym('outside_name')) == nil"), "true");
    EXPECT_EQ(evaluate_outside("next(sym('outside_name')) == nil"), "true");
    // Both names give an empty table, but for different reasons, and the warning says which.
    EXPECT_EQ(warnings.lines(),
              (std::vector<std::string>{
                  "[script] sym(\"nothing_loaded\"): no symbols are loaded — pass --sld, or use the ZQP `sld` command",
                  "[script] sym(\"outside_name\"): called outside an event, so nothing was read"}));
}

TEST_F(StateReadsTest, SourcePositionsAndAnnotations) {
    // The triple 12:5:9 gives the line and the first and last column. The lookup wraps 0x18000 to
    // 0x8000, and the next address has no entry of its own.
    const SldIndex sld = sld_index("m.asm|12:5:9||0|-1|32768|T|\n");
    view.sld_index = &sld;
    EXPECT_EQ(evaluate("(function() local m = src(0x18000) return {m.file, m.line, m.col, m.col_end} end)()"),
              (std::vector<std::string>{"m.asm", "12", "5", "9"}));
    EXPECT_EQ(evaluate_one("next(src(0x8001)) == nil"), "true");

    EXPECT_EQ(evaluate_one("next(annotation()) == nil"), "true");
    // The annotation lives in the shared state, not in the view, so it survives the reload made by
    // each evaluation and can be read outside an event.
    script->shared().set_annotation(Annotation{"m.asm:3", "a == 1", "bad a"});
    EXPECT_EQ(evaluate("(function() local m = annotation() return {m.site, m.claim, m.message, m.kind} end)()"),
              (std::vector<std::string>{"m.asm:3", "a == 1", "bad a", "assert"}));
    EXPECT_EQ(evaluate_outside("annotation().claim"), "a == 1");
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(StateReadsTest, ArgumentsOfTheWrongTypeFailTheCall) {
    // A numeric string is not converted and 1.5 has no integer value, whereas 16384.0 is accepted
    // above. A missing or surplus argument fails as well, and each failure comes back as the
    // hook's error line.
    const char* calls[] = {"mem('16384')", "mem(1.5)", "reg(15)", "slot()", "nr(1, 2)", "flag(true)"};
    for (const char* call : calls) {
        const auto lines = evaluate(call);
        ASSERT_EQ(lines.size(), 1u) << call;
        EXPECT_EQ(lines[0].rfind("[script on_frame error: ", 0), 0u) << call << "\n" << lines[0];
    }
}

}  // namespace
}  // namespace debugger::script::testing
