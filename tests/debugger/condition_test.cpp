/*
 * Follows a condition from its text to a truth value. The text is cut into tokens, a parser builds
 * a tree whose nodes keep byte offsets, and evaluation walks that tree against a view of
 * registers, memory, ports and symbols. The parse tests compare trees printed as s-expressions;
 * the evaluation tests compare a number or an error with its offset. Condition wraps these stages:
 * it keeps its text, answers false when evaluation fails, and can produce its own negation. Tests
 * must fill the view before they evaluate.
 */
#include "debugger/condition.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "common/log.hpp"

#include "debugger/condition_lexer.hpp"
#include "fake_view.hpp"

namespace debugger {
namespace {

using namespace condition;

// The tree as an s-expression, without offsets.
std::string describe(const Expr& expr) {
    // There is one overload for each node type, so a type added to the variant stops this from
    // compiling until it can be printed. Registers, flags, accessors and operators appear as the
    // numbers of their enums; renumbering one of those changes the expected trees below.
    struct Visitor {
        std::string operator()(const NumberNode& n) const { return std::to_string(n.value); }
        std::string operator()(const RegisterNode& n) const { return "r" + std::to_string(static_cast<int>(n.id)); }
        std::string operator()(const FlagNode& n) const { return "f" + std::to_string(static_cast<int>(n.id)); }
        // The apostrophe marks a symbol, so that a label named r0 could not be mistaken for
        // register 0.
        std::string operator()(const SymbolNode& n) const { return "'" + n.name; }
        // Prints kind and width before the index: mem[hl:2] becomes (acc0:2 r11). The width is 1
        // when none is written.
        std::string operator()(const AccessorNode& n) const {
            return "(acc" + std::to_string(static_cast<int>(n.kind)) + ":" + std::to_string(n.width) + " " +
                   describe(*n.index) + ")";
        }
        std::string operator()(const UnaryNode& n) const {
            return "(u" + std::to_string(static_cast<int>(n.op)) + " " + describe(*n.operand) + ")";
        }
        std::string operator()(const BinaryNode& n) const {
            return "(b" + std::to_string(static_cast<int>(n.op)) + " " + describe(*n.left) + " " + describe(*n.right) +
                   ")";
        }
    };
    return std::visit(Visitor{}, expr.node);
}

// A failed parse comes back as text too, so one table can hold trees and errors.
std::string parsed(std::string_view text) {
    auto root = parse_expression(text);
    if (!root) return "error: " + root.error().to_string();
    return describe(*root.value());
}

TEST(ConditionParse, Trees) {
    // The brackets in the expected text show what binds tighter: 1 << 2 + 3 shifts by 5, and && is
    // grouped before ||. Register, flag and accessor names ignore case, so HL and hl are both r11,
    // but Counter and counter remain two symbols. Leading zeros do not count towards the size of a
    // number, so $0000000000FFFFFFFF still fits 32 bits.
    const std::pair<const char*, const char*> cases[] = {
        // equal(A, 59) whatever the spelling
        {"a==0x3b", "(b2 r0 59)"},
        {"A == $3B", "(b2 r0 59)"},
        // & | ^ share one level, left to right
        {"1 | 2 & 3", "(b8 (b9 1 2) 3)"},
        {"1 ^ 2 | 3", "(b9 (b10 1 2) 3)"},
        {"1 + 2 * 3 - 4", "(b14 (b13 1 (b15 2 3)) 4)"},
        {"1 << 2 + 3", "(b11 1 (b13 2 3))"},
        {"a == 1 || b == 2 && c", "(b0 (b2 r0 1) (b1 (b2 r2 2) r3))"},
        {"(1 + 2) * 3", "(b15 (b13 1 2) 3)"},
        {"--1", "(u1 (u1 1))"},
        {"!~fz", "(u0 (u2 f1))"},
        {"MEM[4000]", "(acc0:1 4000)"},
        {"mem[hl:2] != $FFFF", "(b3 (acc0:2 r11) 65535)"},
        {"phys[x+1:4]", "(acc1:4 (b13 'x 1))"},
        {"nr[$07] + NrRaw[7] + port[$fe]", "(b13 (b13 (acc2:1 7) (acc3:1 7)) (acc4:1 254))"},
        {"Counter == counter", "(b2 'Counter 'counter)"},
        {"HL == hl", "(b2 r11 r11)"},
        {"af' + AF2 + iff1 + halt", "(b13 (b13 (b13 r18 r18) r23) r25)"},
        {"fs + FPV + fp + fc", "(b13 (b13 (b13 f0 f3) f3) f5)"},
        {"module.label + _x'", "(b13 'module.label '_x')"},
        {"10ff", "error: unexpected trailing 'ff' at byte 2"},
        {"0b101 + 0B1 + 007", "(b13 (b13 5 1) 7)"},
        {"$0000000000FFFFFFFF", "4294967295"},
    };
    for (const auto& [text, tree] : cases) EXPECT_EQ(parsed(text), tree) << text;
}

TEST(ConditionParse, ErrorsAtTheirOffsets) {
    // An offset counts bytes and points at the token at fault: in a < b < c it is the second <, at
    // 6. Input that ends too early reports its length, so two blanks give 2. A character of
    // several bytes is quoted whole. The index of nr is checked here only when it is a constant
    // such as 256; a computed one has to wait for evaluation.
    const std::pair<const char*, const char*> cases[] = {
        {"a = 1", "'=' is not an operator; '==' compares at byte 2"},
        {"a < b < c", "a comparison does not chain; use && between two of them at byte 6"},
        {"mem", "'mem' needs an index: mem[…] at byte 0"},
        {"1 + PORT", "'port' needs an index: port[…] at byte 4"},
        {"hl[1]", "'hl' is not an accessor, so it takes no [index] at byte 0"},
        {"Foo[1]", "'Foo' is not an accessor, so it takes no [index] at byte 0"},
        {"mem[$4000:5]", "a width is 1 to 4, not 5 at byte 10"},
        {"mem[$4000:0]", "a width is 1 to 4, not 0 at byte 10"},
        {"mem[1:a]", "expected a width of 1 to 4, found 'a' at byte 6"},
        {"mem[1:", "expected a width of 1 to 4, found end of input at byte 6"},
        {"nr[$07:1]", "nr takes no width at byte 6"},
        {"port[1:1]", "port takes no width at byte 6"},
        {"nr[256]", "a nextreg index is 0 to 255, not 256 at byte 3"},
        {"nrraw[$100]", "a nextreg index is 0 to 255, not 256 at byte 6"},
        {"$100000000", "number out of range: 100000000 at byte 0"},
        {"1 + 4294967296", "number out of range: 4294967296 at byte 4"},
        {"$", "malformed number at byte 0"},
        {"0x", "malformed number at byte 0"},
        {"1 + 0bz", "malformed number at byte 4"},
        {"a == 1 )", "unexpected trailing ')' at byte 7"},
        {"", "expected a value, found end of input at byte 0"},
        {"  ", "expected a value, found end of input at byte 2"},
        {"a ==", "expected a value, found end of input at byte 4"},
        {"a == ]", "expected a value, found ']' at byte 5"},
        {"(1 + 2", "expected ')', found end of input at byte 6"},
        {"(1 + 2 3", "expected ')', found '3' at byte 7"},
        {"mem[1 2]", "expected ']', found '2' at byte 6"},
        {"a # 1", "unexpected character '#' at byte 2"},
        {"a == \xC3\xA9", "unexpected character '\xC3\xA9' at byte 5"},
        // lexical errors come first
        {"(( $", "malformed number at byte 3"},
    };
    for (const auto& [text, message] : cases) {
        auto condition = Condition::parse(text);
        ASSERT_FALSE(condition) << text;
        EXPECT_EQ(condition.error().to_string(), message) << text;
    }
}

TEST(ConditionParse, DeepTextsAreRefusedNotOverflowed) {
    const auto repeat = [](std::string_view part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += part;
        return text;
    };
    EXPECT_TRUE(Condition::parse(repeat("(", 150) + "1" + repeat(")", 150)));
    // A chain without brackets counts as well. It groups to the left, so each + puts the tree one
    // level deeper, and a recursive walk such as describe needs a stack frame for each level.
    EXPECT_TRUE(Condition::parse(repeat("1+", 150) + "1"));
    const std::string deep[] = {
        repeat("(", 100000) + "1" + repeat(")", 100000),
        repeat("-", 100000) + "1",
        repeat("1+", 100000) + "1",
        repeat("mem[", 100000) + "1" + repeat("]", 100000),
    };
    // Each text is deep in its own way: parentheses, unary operators, a left-leaning chain and
    // nested accessors. The limit has to stop all four, since a guard on parentheses alone would
    // let the others exhaust the stack.
    for (const std::string& text : deep) {
        auto condition = Condition::parse(text);
        ASSERT_FALSE(condition) << text.substr(0, 10);
        // The byte offset is left out of the comparison, so the exact limit can change without
        // touching this test.
        EXPECT_NE(condition.error().to_string().find("the expression nests too deeply at byte "), std::string::npos);
    }
}

TEST(ConditionLexer, TokensKeepOffsetsAndShowAsWritten) {
    auto tokens = lexer::tokenize(" hl' <= $1F\t&&x.y");
    ASSERT_TRUE(tokens);
    // Has to be fatal, because the loop below indexes five tokens.
    ASSERT_EQ(tokens->size(), 5u);
    // A number token shows its value, so $1F comes back as 31. The quote stays part of hl', and
    // the dot joins x.y into one name.
    const std::pair<std::uint32_t, std::string> expected[] = {{1, "hl'"}, {5, "<="}, {8, "31"}, {12, "&&"}, {14, "x.y"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*tokens)[i].offset, expected[i].first);
        EXPECT_EQ((*tokens)[i].text(), expected[i].second);
    }
}

// Evaluates texts against a fake machine that starts out as a classic one, without physical memory
// or nextregs. The symbol sources live in the fixture beside the view, because the view only holds
// pointers to them.
class ConditionEval : public ::testing::Test {
protected:
    testing::FakeView view;
    SymbolTable symbols;
    std::optional<SldIndex> sld;

    // Keeps the parsed index in the fixture and gives the view a pointer to it. A failed ASSERT
    // returns from this helper alone, which leaves the view without an index while the calling
    // test runs on.
    void load_sld(std::string_view text) {
        const SldSource source{"game.sld", text};
        auto index = SldIndex::parse({&source, 1});
        ASSERT_TRUE(index) << index.error().to_string();
        sld = std::move(index.value());
        view.sld_index = &*sld;
    }

    // The value, or the error text.
    std::string value_of(std::string_view text) {
        // Parse errors get a prefix and evaluation errors do not, so the expected text also shows
        // which stage refused the input.
        auto condition = parse_expression(text);
        if (!condition) return "parse error: " + condition.error().to_string();
        auto value = eval::evaluate(*condition.value(), view);
        if (!value) return value.error().to_string();
        return std::to_string(value.value());
    }
};

TEST_F(ConditionEval, ArithmeticIsUnsigned32Bit) {
    view.set(RegisterId::AF, 0x0A45);  // A = 10, F = S Z P C clear... 0x45: Z, P/V, C
    view.set(RegisterId::HL, 0x4000);
    // Results wrap at 32 bits: $10000 * $10000 is 2^32 and gives 0. A shift by 32 gives 0 too,
    // which needs care because C++ leaves such a shift of a 32-bit value undefined. -1 > 0 holds
    // since -1 is 4294967295. 6 & 3 | 8 ^ 1 runs from left to right through 2 and 10 to 11. The
    // offset of a division error is that of the divisor.
    const std::pair<const char*, const char*> cases[] = {
        {"-1", "4294967295"},       {"2 << 32", "0"},           {"1 << 31", "2147483648"},  {"$80000000 >> 31", "1"},
        {"0 - 1", "4294967295"},    {"7 / 2", "3"},             {"7 % 4", "3"},            {"-1 > 0", "1"},
        {"$FFFFFFFF + 2", "1"},     {"$10000 * $10000", "0"},   {"~0", "4294967295"},      {"!5", "0"},
        {"!0", "1"},                {"3 && 4", "1"},            {"0 || 0", "0"},           {"6 & 3 | 8 ^ 1", "11"},
        {"a", "10"},                {"f", "69"},                {"af", "2629"},            {"h", "64"},
        {"fz + fp + fc", "3"},      {"fs + fh + fn", "0"},      {"a == 10 && hl >= $4000", "1"},
        {"1 / 0", "division by zero at byte 4"},
        {"1 % (a - 10)", "remainder by zero at byte 5"},
        // short-circuits skip the failing side
        {"a == 10 || 1/0", "1"},
        {"a == 0 || 1/0", "division by zero at byte 12"},
        {"a == 0 && 1/0", "0"},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(value_of(text), value) << text;
}

TEST_F(ConditionEval, MemoryNextregsAndPorts) {
    view.memory[0xFFFF] = 0x34;
    view.memory[0x0000] = 0x12;
    // Decimal 4000 and 0x4000 hold different bytes, so MEM[4000] would give 1 instead of 153 if
    // the number were read as hexadecimal.
    view.memory[4000] = 0x99;
    // Four different bytes make their order visible: three of them read as 0x030201 = 197121, all
    // four as 0x04030201 = 67305985.
    view.memory[0x4000] = 0x01;
    view.memory[0x4001] = 0x02;
    view.memory[0x4002] = 0x03;
    view.memory[0x4003] = 0x04;
    view.set(RegisterId::AF, 0x0A00);
    // Without nextregs, nr and nrraw read as 255, whereas phys and an unexposed port are errors.
    // nr[a + 250] comes to 260 because A is 10; that is known only now, so the range check is
    // needed at evaluation as well as in the parser.
    const std::pair<const char*, const char*> cases[] = {
        {"mem[$FFFF:2]", "4660"},  // wraps to 0x0000, low byte first
        {"MEM[4000]", "153"},
        {"mem[$4000:3]", "197121"},
        {"mem[$4000:4]", "67305985"},
        // a classic machine
        {"phys[0]", "this machine has no physical memory to address at byte 5"},
        {"nr[$07]", "255"},
        {"nrraw[7]", "255"},
        {"port[$FE]", "port 0x00fe is not exposed on this machine at byte 5"},
        {"port[$10000]", "a port address is 0 to 65535, not 65536 at byte 5"},
        {"nr[a + 250]", "a nextreg index is 0 to 255, not 260 at byte 3"},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(value_of(text), value) << text;

    // From here on the same view acts as a machine with 2 MiB of physical memory, whose last byte
    // is at 0x1FFFFF.
    view.ram.assign(2 * 1024 * 1024, 0);
    view.ram[0x1FFFFF] = 0xAB;
    view.ram[0x2001] = 0xCD;
    view.has_nextregs = true;
    view.nextregs[7] = 3;
    view.nextregs_raw[7] = 0x83;
    view.ports[0x243B] = 0x55;
    // A physical read has to fit as a whole: two bytes at $1FFFFF would reach 0x200000 and are
    // refused, not wrapped as mem does. Four bytes at $FFFFFFFF must fail too, although their end
    // address overflows 32 bits. The sum 3 + 0x83 = 134 shows that nr and nrraw read separate
    // values.
    const std::pair<const char*, const char*> next_cases[] = {
        {"phys[$1FFFFF]", "171"},
        {"phys[$2001]", "205"},
        {"phys[$1FFFFF:2]", "physical address 0x1fffff is past the end of memory (0x200000) at byte 5"},
        {"phys[$FFFFFFFF:4]", "physical address 0xffffffff is past the end of memory (0x200000) at byte 5"},
        {"nr[7] + nrraw[7]", "134"},
        {"port[$243B]", "85"},
    };
    for (const auto& [text, value] : next_cases) EXPECT_EQ(value_of(text), value) << text;
}

TEST_F(ConditionEval, SymbolsComeFromSldFirstThenTheSymbolTable) {
    load_sld("|SLD.data.version|1\n"
             "g.asm|1||0|40|49152|L|,sprite_data\n"
             "g.asm|2||0|-1|32768|L|,start\n"
             "g.asm|3||0|-1|-5|L|,SIZE,,+equ\n"
             "g.asm|4||0|-1|32768|L|,both\n");
    // The SLD above gives this name the value 32768, so reading 0x1234 would mean the symbol table
    // had been asked first.
    symbols.by_name["both"] = 0x1234;
    symbols.by_address[0x1234] = "both";
    symbols.by_name["plain"] = 0x5B00;
    symbols.by_address[0x5B00] = "plain";
    view.symbol_table = &symbols;
    view.ram.assign(2 * 1024 * 1024, 0);
    // 327680 is 40 * 8192, the start of page 40. sprite_data is at 49152, a multiple of 8192, and
    // so at offset 0 of that page.
    view.ram[327680] = 0x77;
    view.ram[0] = 0x42;

    // Directly inside phys a symbol stands for its physical address, which needs a page; elsewhere
    // it is its plain value. Hence sprite_data is 49152 alone but leads to the byte 0x77 = 119
    // within phys, and each symbol without a page is refused for its own reason. The constant -5
    // becomes 4294967291. In phys[mem[plain]] the inner read gives 0, and physical byte 0 is 0x42
    // = 66.
    const std::pair<const char*, const char*> cases[] = {
        {"sprite_data", "49152"},
        {"phys[sprite_data]", "119"},  // 40 * 8192 + 0
        {"start", "32768"},
        {"SIZE", "4294967291"},
        {"both", "32768"},
        {"plain", "23296"},
        {"Plain", "unknown symbol 'Plain' at byte 0"},
        {"phys[SIZE]", "'SIZE' is a constant and has no physical address at byte 5"},
        {"phys[start]", "'start' has no address at byte 5"},
        {"phys[plain]", "'plain' came from a symbol export, which records no page; load an SLD at byte 5"},
        // the index of mem resolves symbols as CPU addresses again
        {"phys[mem[plain]]", "66"},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(value_of(text), value) << text;
}

TEST_F(ConditionEval, EvaluateCountsErrorsAsFalse) {
    view.set(RegisterId::AF, 0x0100);
    auto holds = Condition::parse("a == 1");
    // A is 1, so the left side holds and the division is reached; with a false left side it would
    // be skipped and nothing logged.
    auto fails = Condition::parse("a == 1 && 1/0");
    ASSERT_TRUE(holds);
    ASSERT_TRUE(fails);
    std::ostringstream log;
    const auto logger = common::log::get("debugger::condition");
    // The logger outlives this test but the stream does not, so the sink has to come off again
    // before the end. Only EXPECT may stand between push_back and pop_back: a failed ASSERT would
    // return early and leave a sink that writes to a destroyed stream.
    logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_st>(log));
    EXPECT_TRUE(holds->evaluate(view));
    EXPECT_EQ(log.str(), "");
    EXPECT_FALSE(fails->evaluate(view));
    logger->sinks().pop_back();
    EXPECT_NE(log.str().find("condition 'a == 1 && 1/0' could not be evaluated: division by zero at byte 12"),
              std::string::npos)
        << log.str();
}

// The negation wraps the parsed tree, whatever the lowest operator of the
// text: it holds exactly when the condition does not.
TEST_F(ConditionEval, ANegationHoldsExactlyWhenItsConditionDoesNot) {
    view.set(RegisterId::AF, 0x0100);  // A = 1
    // With A = 1 the list has conditions that hold and others that do not. Putting a bare ! before
    // a == 2 || a == 1 would negate just the first a, and the result would still hold through a ==
    // 1.
    for (const char* text : {"a == 1", "a == 2", "a == 2 || a == 1", "a == 1 && a == 2", "a", "mem[0] == 0 && a"}) {
        SCOPED_TRACE(text);
        auto condition = Condition::parse(text);
        ASSERT_TRUE(condition);
        const Condition negated = condition->negation();
        EXPECT_EQ(negated.text(), "!(" + std::string(text) + ")");
        EXPECT_NE(negated.evaluate(view), condition->evaluate(view));
    }
}

}  // namespace
}  // namespace debugger
