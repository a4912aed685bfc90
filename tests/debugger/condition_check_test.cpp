/*
 * Tests the annotations that source comments can carry: finding the !word, turning !watch into a
 * register breakpoint, splitting !assert and !debug into condition and message, and linting a
 * parsed condition. The linter works out the lowest and highest value of each side of a comparison
 * and reports one whose outcome those bounds already decide; it also hints at the bank of a paged
 * label. Results are flattened to strings, so a case is one input beside its expected text.
 */
#include "debugger/condition_check.hpp"

#include <gtest/gtest.h>

#include "debugger/sld.hpp"

namespace debugger {
namespace {

// The parser has three outcomes, told apart by nesting. An empty optional means the comment is no
// !watch at all, an error inside it means a !watch that does not parse, and a value is the
// finished breakpoint. The outer level has to be tested first, since an empty optional has no
// inner result to read.
std::string outcome(std::string_view comment) {
    const auto result = parse_register_compare(comment);
    if (!result) return "none";
    if (!*result) return result->error().to_string();
    const BreakpointSpec& breakpoint = result->value();
    return std::to_string(static_cast<int>(breakpoint.kind)) + " r" + std::to_string(breakpoint.a) + " op" +
           std::to_string(breakpoint.b) + " " + std::to_string(breakpoint.c);
}

TEST(RegisterCompare, Parses) {
    // A successful case reads kind, register, operator, value: sp < $7F00 gives kind 7, register
    // 14, operator 0 and 0x7F00 = 32512. Register names may be in upper case and the blanks around
    // the operator may be left out, but a blank before the bang makes the comment no !watch. The
    // largest value is 65535, and an unknown register is quoted as it was typed.
    const std::pair<const char*, const char*> cases[] = {
        {"!watch sp < $7F00", "7 r14 op0 32512"},
        {"!watch SP<$7F00", "7 r14 op0 32512"},
        {"!watch\thl' != 0x10 ", "7 r21 op5 16"},
        {"!watch a >= 59", "7 r0 op3 59"},
        {"!assert a == 1", "none"},
        {" !watch a == 1", "none"},
        {"!watch", "has no operand; expected <register> <comparison> <value>"},
        {"!watch   ", "has no operand; expected <register> <comparison> <value>"},
        {"!watch a = 1", "does not parse: '=' is not an operator; '==' compares at byte 2"},
        {"!watch a <> 1", "expected <register> <comparison> <value>, found 'a <> 1'"},
        {"!watch a == 1 2", "expected <register> <comparison> <value>, found 'a == 1 2'"},
        {"!watch 1 == a", "expected <register> <comparison> <value>, found '1 == a'"},
        {"!watch q == 1", "unknown register 'q'"},
        {"!watch Qx == 1", "unknown register 'Qx'"},
        {"!watch a + 1", "'+' does not compare"},
        {"!watch a == $10000", "value 65536 does not fit 16 bits"},
        {"!watch a == 65535", "7 r0 op4 65535"},
        {"; !watch sp < $7F00", "7 r14 op0 32512"},  // sjasmplus keeps the comment's ";"
        {";;!watch sp < $7F00", "none"},
    };
    for (const auto& [comment, expected] : cases) EXPECT_EQ(outcome(comment), expected) << comment;
}

TEST(Annotations, AssertTextAndMessages) {
    // Condition and message come from two separate functions, so either can be present without the
    // other.
    struct Case {
        const char* comment;
        std::optional<std::string> condition;
        std::optional<std::string> message;
    };
    // The first comma ends the condition and the rest, trimmed, is the message; later commas
    // belong to it. A surrounding pair of quotes is removed, a single quote without a partner
    // stays as text, and an empty message counts as none. A !debug without a comma has a message
    // only if its text starts with a quote, so hello gives nothing while "half is kept whole.
    const Case cases[] = {
        {"!assert a==1, checks the loop", "a==1", "checks the loop"},
        {"!assert a==1", "a==1", std::nullopt},
        {"!assert  a==1 ,  \"quoted, with comma\" ", "a==1", "quoted, with comma"},
        {"!assert a==1, \"\"", "a==1", std::nullopt},
        {"!assert a==1, \"", "a==1", "\""},
        {"!assert a==1,", "a==1", std::nullopt},
        {"!assert , lonely", std::nullopt, "lonely"},
        {"!assert", std::nullopt, std::nullopt},
        {"!debug \"hello\"", std::nullopt, "hello"},
        {"!debug hello", std::nullopt, std::nullopt},
        {"!debug \"half", std::nullopt, "\"half"},
        {"!debug x, y", std::nullopt, "y"},
        {"!watch a == 1", std::nullopt, std::nullopt},
        {"; !assert a==1", "a==1", std::nullopt},  // one ";" and the white space after it are skipped
        {";\t!debug \"hi\"", std::nullopt, "hi"},
        {";!assert a==1, m", "a==1", "m"},
        {";; !assert a==1", std::nullopt, std::nullopt},
        {" ; !assert a==1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(annotation::assert_text(c.comment), c.condition) << c.comment;
        EXPECT_EQ(annotation::parse(c.comment), c.message) << c.comment;
    }
}

TEST(Annotations, ScanTakesTheFirstWord) {
    EXPECT_EQ(condition::check::scan("!assert a==1"), "!assert");
    // The three bytes are one UTF-8 character and have to be recognised together as white space.
    // If only ASCII blanks ended a word, the result would be !debug with those bytes and the x
    // attached.
    EXPECT_EQ(condition::check::scan(" \t!debug\xE2\x80\x83x"), "!debug");  // U+2003 em space
    EXPECT_EQ(condition::check::scan("\xC2\xA0!watch"), "!watch");           // no-break space
    EXPECT_EQ(condition::check::scan("   "), "");
    EXPECT_EQ(condition::check::scan(";  !assert a==1"), "!assert");
    // One semicolon is skipped, not two, so the second becomes the first word and the comment is
    // not taken for an annotation.
    EXPECT_EQ(condition::check::scan(";; !assert"), ";");
}

TEST(Annotations, OnlyACommentBeginningWithABangIsOne) {
    // White space before the semicolon is accepted here, whereas assert_text yields nothing for "
    // ; !assert a==1".
    const std::pair<const char*, bool> cases[] = {
        {"!assert a==1", true},
        {"; !debug \"hi\"", true},
        {" ;\t!watch sp < 1", true},
        {"; !todo later", true},  // an annotation, of a word this build does not know
        {"; Turns debug border on", false},
        {"; assert the border is blue", false},
        {";; !assert a==1", false},
        {"", false},
        {";", false},
    };
    for (const auto& [comment, expected] : cases) EXPECT_EQ(annotation::is_annotation(comment), expected) << comment;
}

// Lints conditions against a small symbol index that holds a label in a bank, a label without one
// and a constant, the three cases the linter tells apart.
class Lint : public ::testing::Test {
protected:
    std::optional<SldIndex> sld;

    void SetUp() override {
        // The fifth field is the page and the sixth the value: player_x is 49168 in page 40, start
        // is 32768 with -1 for no page, and +equ makes LIMIT the constant 300. The last record
        // sets the page size to 8192.
        const SldSource source{"g.sld",
                               "g.asm|1||0|40|49168|L|,player_x\n"
                               "g.asm|2||0|-1|32768|L|,start\n"
                               "g.asm|3||0|-1|300|L|,LIMIT,,+equ\n"
                               "g.asm|4||0|-1|0|Z|pages.size:8192\n"};
        auto index = SldIndex::parse({&source, 1});
        // A fatal failure in SetUp keeps the test body from running, so findings can rely on sld
        // being set.
        ASSERT_TRUE(index) << index.error().to_string();
        sld = std::move(index.value());
    }

    // Each finding as "<sort>@<offset> <message>", joined by " | ".
    std::string findings(std::string_view text) {
        auto expr = condition::parse_expression(text);
        if (!expr) return "parse error: " + expr.error().to_string();
        std::vector<condition::check::Finding> found;
        condition::check::lint(*expr.value(), &*sld, found);
        std::string joined;
        for (const auto& finding : found) {
            if (!joined.empty()) joined += " | ";
            joined += std::to_string(static_cast<int>(finding.sort)) + "@" + std::to_string(finding.offset) + " " +
                      finding.message;
        }
        return joined;
    }
};

TEST_F(Lint, FindsComparisonsThatCannotChange) {
    // Sort 0 means never true, sort 1 always true, and the offset is where the left side starts,
    // past an opening parenthesis. Ranges are carried through the operators: a is 0 to 255, so a +
    // a is at most 510 and always below 511, and 300 - a is at least 300 - 255 = 45. ~a flips all
    // 32 bits, which gives 4294967040 to 4294967295. A division by zero or an unknown name yields
    // no finding.
    const std::pair<const char*, const char*> cases[] = {
        {"a < 256", "1@0 this comparison is always true: the left side is 0 to 255, the right side is always 256"},
        {"a > 255", "0@0 this comparison can never be true: the left side is 0 to 255, the right side is always 255"},
        {"iff1 == 2", "0@0 this comparison can never be true: the left side is 0 to 1, the right side is always 2"},
        {"im != 3", "1@0 this comparison is always true: the left side is 0 to 2, the right side is always 3"},
        {"hl == de", ""},
        {"mem[$4000:4] == 5", ""},
        {"mem[$4000:2] <= $FFFF", "1@0 this comparison is always true: the left side is 0 to 65535, the right side is always 65535"},
        {"nr[5] >= 256", "0@0 this comparison can never be true: the left side is 0 to 255, the right side is always 256"},
        {"a == 1 || (fz > 1)",
         "0@11 this comparison can never be true: the left side is 0 to 1, the right side is always 1"},
        {"(a & 15) > 15", "0@1 this comparison can never be true: the left side is 0 to 15, the right side is always 15"},
        {"(a | 16) > 255", "0@1 this comparison can never be true: the left side is 0 to 255, the right side is always 255"},
        {"(a << 8) <= $FF00", "1@1 this comparison is always true: the left side is 0 to 65280, the right side is always 65280"},
        {"(hl >> 8) < 256", "1@1 this comparison is always true: the left side is 0 to 255, the right side is always 256"},
        {"a + a < 511", "1@0 this comparison is always true: the left side is 0 to 510, the right side is always 511"},
        {"300 - a >= 45", "1@0 this comparison is always true: the left side is 45 to 300, the right side is always 45"},
        {"a - 1 == 0", ""},  // may wrap: no range
        {"a * 2 > 510", "0@0 this comparison can never be true: the left side is 0 to 510, the right side is always 510"},
        {"a / 16 > 15", "0@0 this comparison can never be true: the left side is 0 to 15, the right side is always 15"},
        {"a / 0 > 15", ""},
        {"a % 10 >= 10", "0@0 this comparison can never be true: the left side is 0 to 9, the right side is always 10"},
        {"~a > 1", "1@0 this comparison is always true: the left side is 4294967040 to 4294967295, the right side is always 1"},
        {"~hl == 0", "0@0 this comparison can never be true: the left side is 4294901760 to 4294967295, the right side is always 0"},
        {"-1 == 4294967295", ""},
        {"-1 != 0", "1@0 this comparison is always true: the left side is always 4294967295, the right side is always 0"},
        {"!a > 1", "0@0 this comparison can never be true: the left side is 0 to 1, the right side is always 1"},
        {"(a == 1) == 2", "0@1 this comparison can never be true: the left side is 0 to 1, the right side is always 2"},
        {"LIMIT > 255 && a == LIMIT",
         "1@0 this comparison is always true: the left side is always 300, the right side is always 255 | "
         "0@15 this comparison can never be true: the left side is 0 to 255, the right side is always 300"},
        {"unknown == 1", ""},
        {"mem[a > 300] == 1", "0@4 this comparison can never be true: the left side is 0 to 255, the right side is always 300"},
    };
    // Comparisons are found at any depth the table tries: both sides of && report in source order,
    // and one inside a mem index is reported at its own offset.
    for (const auto& [text, expected] : cases) EXPECT_EQ(findings(text), expected) << text;
}

TEST_F(Lint, HintsAtTheBankOfPagedLabels) {
    // 49168 / 8192 is 6, so player_x is seen through slot 6, whose page register is $50 + 6 = $56.
    // The address alone would match whatever page is mapped there.
    EXPECT_EQ(findings("pc == player_x"), "2@6 'player_x' is in bank 40; add '&& nr[$56] == 40' to mean that one");
    // The page of start is -1, so there is no bank to hint at.
    EXPECT_EQ(findings("pc == start"), "");
    // no hint when the other side is unbounded
    EXPECT_EQ(findings("mem[0:4] == player_x"), "");
}

}  // namespace
}  // namespace debugger
