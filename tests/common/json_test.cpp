/*
 * Pins down how JSON text is parsed into a Value tree and written back. Malformed text must give
 * an exact message with a line and column, both counted from 1, while good text keeps member
 * order, duplicate keys, literal number text and source positions. The last test joins the two
 * directions by parsing what the writer produced and comparing it with the value it started from.
 */
#include "common/json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using common::json::Kind;
using common::json::Value;

TEST(Json, RejectsMalformedTextNamingWhere) {
    struct Case {
        const char* what;
        // A std::string and not a C string, because two cases hold a NUL byte. Those pass an
        // explicit length, without which the text would end at the NUL and the case would test
        // something else.
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", "unexpected end of text at line 1 column 1"},
        {"blank", " \n\t ", "unexpected end of text at line 2 column 3"},
        {"trailing junk", "{} x", "trailing characters at line 1 column 4"},
        {"second value", "1 2", "trailing characters at line 1 column 3"},
        {"NUL after the value", std::string("{}\0{\"a\":1}", 9), "trailing characters at line 1 column 3"},
        {"NUL in a string", std::string("\"a\0b\"", 5), "control character in string at line 1 column 3"},
        {"trailing comma in array", "[1,]", "expected a value at line 1 column 4"},
        {"trailing comma in object", "{\"a\":1,}", "expected a string key at line 1 column 8"},
        {"bare key", "{a:1}", "expected a string key at line 1 column 2"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"unclosed object", "{\"a\":1", "unexpected end of text at line 1 column 7"},
        {"unclosed string", "\"abc", "unexpected end of text at line 1 column 5"},
        {"leading zero", "01", "trailing characters at line 1 column 2"},
        {"bare minus", "-", "unexpected end of text at line 1 column 2"},
        {"fraction without digits", "1.", "unexpected end of text at line 1 column 3"},
        {"exponent without digits", "1e+]", "invalid number at line 1 column 4"},
        {"leading dot", ".5", "expected a value at line 1 column 1"},
        {"plus sign", "+1", "expected a value at line 1 column 1"},
        {"misspelt literal", "nul", "expected a value at line 1 column 1"},
        {"capital literal", "True", "expected a value at line 1 column 1"},
        {"raw tab in string", "\"a\tb\"", "control character in string at line 1 column 3"},
        {"unknown escape", "\"\\x\"", "invalid escape at line 1 column 2"},
        {"short unicode escape", "\"\\u12\"", "invalid \\u escape at line 1 column 6"},
        {"lone low surrogate", "\"\\uDC00\"", "lone surrogate in \\u escape at line 1 column 2"},
        {"high surrogate alone", "\"\\uD800x\"", "lone surrogate in \\u escape at line 1 column 2"},
        {"high then non-low", "\"\\uD800\\u0041\"", "lone surrogate in \\u escape at line 1 column 2"},
        {"columns count characters", "[\"\xC3\xA9\xC3\xA9\", x]", "expected a value at line 1 column 8"},
        {"line of the error", "{\n  \"a\": 1,\n  \"b\": ?\n}", "expected a value at line 3 column 8"},
        {"invalid UTF-8", "[\"ok\",\n \"\xFF\"]", "invalid UTF-8 at line 2 column 3"},
        {"byte order mark", "\xEF\xBB\xBF{}", "expected a value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto parsed = common::json::parse(c.text);
        // Stops the test here, since the next line reads an error that a successful parse does not
        // have.
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error().message(), c.error) << c.what;
    }
}

TEST(Json, KeepsMembersInOrderWithDuplicatesAndPositions) {
    auto parsed = common::json::parse("{\n  \"b\": 1,\n  \"a\": [true, null],\n  \"b\": -0.5e3\n}  \n");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const Value& object = *parsed;
    ASSERT_EQ(object.kind, Kind::Object);
    // Both `b` members are kept, in the order of the text. Looking up a key and choosing between
    // duplicates is left to whoever reads the members.
    ASSERT_EQ(object.members.size(), 3u);
    EXPECT_EQ(object.members[0].key, "b");
    EXPECT_EQ(object.members[0].value.text, "1");
    EXPECT_EQ(object.members[1].key, "a");
    EXPECT_EQ(object.members[2].key, "b");
    EXPECT_EQ(object.members[2].value.kind, Kind::Number);
    EXPECT_EQ(object.members[2].value.text, "-0.5e3");  // numbers keep their literal text
    EXPECT_EQ(object.members[2].position.line, 4u);
    EXPECT_EQ(object.members[2].position.column, 3u);
    // A member's position is that of its key's opening quote, and the value has its own. In `
    // "b": -0.5e3` the quote is at column 3 and the minus sign at column 8.
    EXPECT_EQ(object.members[2].value.position.column, 8u);
    const Value& array = object.members[1].value;
    ASSERT_EQ(array.items.size(), 2u);
    EXPECT_TRUE(array.items[0].boolean);
    EXPECT_EQ(array.items[1].kind, Kind::Null);
    EXPECT_EQ(array.items[1].position.column, 15u);
}

TEST(Json, DecodesEscapes) {
    auto parsed = common::json::parse(R"("q\" b\\ s\/ \b\f\n\r\t \u0041\u00e9\u20AC \ud83d\ude00 \u0000")");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    // The NUL is appended as a char, because a string built from a C literal would stop before it.
    EXPECT_EQ(parsed->text, std::string("q\" b\\ s/ \b\f\n\r\t A\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80 ") + '\0');
}

TEST(Json, BoundsNesting) {
    const std::size_t limit = common::json::kMaxDepth;
    // Exactly kMaxDepth open brackets are accepted. One more is refused at the bracket that
    // exceeds the limit: with 128 levels that is the 129th character, hence column 129 below.
    const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_TRUE(common::json::parse(deepest).ok());
    auto too_deep = common::json::parse(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().message(), "nesting deeper than 128 levels at line 1 column 129");
    // Far deeper input still fails cleanly instead of overflowing the stack.
    auto huge = common::json::parse(std::string(1'000'000, '{'));
    ASSERT_FALSE(huge.ok());
    // The second `{` stands where a key is required, so this text fails at column 2 without
    // nesting at all. The row of `[` that follows is the one that really goes deep.
    EXPECT_EQ(huge.error().message(), "expected a string key at line 1 column 2");
    EXPECT_FALSE(common::json::parse(std::string(1'000'000, '[')).ok());
}

TEST(Json, WritesPrettyTextThatReadsBack) {
    const Value value = Value::object({
        {"empty object", {}, Value::object({})},
        {"empty array", {}, Value::array({})},
        {"list", {}, Value::array({Value::string("a\"b\\c\n\x01\x7F"), Value::number("-1.5e3"), Value::null()})},
        {"nested", {}, Value::object({{"flag", {}, Value::of(false)}})},
    });
    const std::string text = common::json::write_pretty(value);
    EXPECT_EQ(text,
              "{\n"
              "  \"empty object\": {},\n"
              "  \"empty array\": [],\n"
              "  \"list\": [\n"
              "    \"a\\\"b\\\\c\\n\\u0001\x7F\",\n"
              "    -1.5e3,\n"
              "    null\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"flag\": false\n"
              "  }\n"
              "}");
    auto back = common::json::parse(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    // The parsed tree carries positions from the text and the built one only default ones, so this
    // holds only while equality leaves positions out.
    EXPECT_EQ(*back, value);
    EXPECT_EQ(common::json::write_pretty(Value::array({})), "[]");
}

}  // namespace
