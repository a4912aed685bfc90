/*
 * Checks read_request, which turns one line of JSON into an id, a command and a controller, or
 * into an error that names the fault and its position. The line may be an object or an array of
 * two or three elements, and a controller left out becomes zqp. Failures are compared through the
 * error's to_string, mostly word for word, since execute passes this text on to the client.
 */
#include "frontend/zqp/structured/request.hpp"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace frontend::zqp::structured {
namespace {

struct Unreadable {
    const char* what;
    const char* line;
    const char* message;
};

// The column counts from 1 and marks where reading stopped, not where the faulty part begins. A
// repeated id is reported at column 12, the closing quote of the second key, and a missing field
// at the closing brace. An optional controller may be absent but not null, and an id of 2^64 no
// longer fits an integer and is reported as a floating point number.
TEST(ReadRequest, RefusesEachMalformedRequestWithItsDescriptionAndPosition) {
    const Unreadable cases[] = {
        {"an unknown key", R"({"id":7,"command":"frame","x":1})",
         "unknown field `x`, expected one of `id`, `command`, `controller` at line 1 column 29"},
        {"a key given twice", R"({"id":7,"id":8,"command":"frame"})", "duplicate field `id` at line 1 column 12"},
        {"no command", R"({"id":7})", "missing field `command` at line 1 column 8"},
        {"no id", R"({"command":"frame"})", "missing field `id` at line 1 column 19"},
        {"a negative id", R"({"id":-1,"command":"frame"})",
         "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {"a fractional id", R"({"id":1.5,"command":"frame"})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
        {"an id as a string", R"({"id":"7","command":"frame"})",
         R"(invalid type: string "7", expected u64 at line 1 column 9)"},
        {"a command that is a number", R"({"id":7,"command":5})",
         "invalid type: integer `5`, expected a string at line 1 column 19"},
        {"a controller that is null", R"({"id":7,"command":"frame","controller":null})",
         "invalid type: null, expected a string at line 1 column 43"},
        {"an array of one element", "[7]", "invalid length 1, expected struct Request with 2 or 3 elements at line 1 column 3"},
        {"an empty array", "[]", "invalid length 0, expected struct Request with 2 or 3 elements at line 1 column 2"},
        {"an array of four elements", R"([7,"frame","ide","x"])", "trailing characters at line 1 column 18"},
        {"a bare number", "7", "invalid type: integer `7`, expected struct Request at line 1 column 1"},
        {"a bare string", R"("frame")", R"(invalid type: string "frame", expected struct Request at line 1 column 7)"},
        {"characters after the object", R"({"id":7,"command":"frame"} x)", "trailing characters at line 1 column 28"},
        {"a nested object as id", R"({"id":{},"command":"frame"})", "invalid type: map, expected u64 at line 1 column 6"},
        {"an id beyond 64 bits", R"({"id":18446744073709551616,"command":"frame"})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 26"},
    };
    for (const Unreadable& c : cases) {
        const auto read = read_request(c.line);
        // Stops the test here, because error() may only be asked of a failed read.
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error().to_string(), c.message) << c.what;
    }
}

// The parser underneath ends its text at a NUL byte; the request reader does not.
TEST(ReadRequest, AnEmbeddedNulIsAnError) {
    using namespace std::string_view_literals;
    // The sv suffix takes the length from the literal, so the NUL and whatever follows it belong
    // to the text; a plain C string would end there. In the first case the object is 35 bytes
    // long, which puts the NUL at column 36.
    const std::pair<std::string_view, const char*> cases[] = {
        {"{\"id\":5,\"command\":\"bp add pc 8123\"}\0{junk"sv, "trailing characters at line 1 column 36"},
        {"[5,\"frame\"] \0"sv, "trailing characters at line 1 column 13"},
        {"{\"id\":5,\"command\":\"frame\"}\0"sv, "trailing characters at line 1 column 27"},
    };
    for (const auto& [line, message] : cases) {
        const auto read = read_request(line);
        ASSERT_FALSE(read) << message;
        EXPECT_EQ(read.error().to_string(), message);
    }
    // A NUL between two fields or inside a string must fail too; the wording of the message is
    // left open here.
    for (const std::string_view line :
         {"{\"id\":5,\0\"command\":\"frame\"}"sv, "{\"id\":5,\"command\":\"fr\0me\"}"sv}) {
        EXPECT_FALSE(read_request(line)) << line.size();
    }
}

// For broken JSON only the presence of a position is checked, not the description or the column.
// The inputs are two cut-off objects, an unquoted key, a byte that is not valid UTF-8 and one
// closing brace too many.
TEST(ReadRequest, SyntaxErrorsArePositionedFaults) {
    for (const char* line : {"{", R"({"id":7,)", "{id:7}", "[7,\"fr\xFF\"]", R"({"id":7,"command":"a"}})"}) {
        const auto read = read_request(line);
        ASSERT_FALSE(read) << line;
        EXPECT_NE(read.error().to_string().find(" at line 1 column "), std::string::npos) << read.error().to_string();
    }
}

TEST(ReadRequest, ReadsTheObjectAndBothArrayForms) {
    // Fields may come in another order with blanks around them, and the largest 64-bit id must
    // arrive without rounding.
    const auto object = read_request(R"({ "command" : "bp add pc 8000", "controller":"ide", "id" : 18446744073709551615 })");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(object->id, 18446744073709551615u);
    EXPECT_EQ(object->command, "bp add pc 8000");
    EXPECT_EQ(object->controller, "ide");

    // The array form goes by position: id, command, controller. With two elements the controller
    // falls back to zqp.
    const auto pair = read_request(R"([7,"frame"])");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->id, 7u);
    EXPECT_EQ(pair->command, "frame");
    EXPECT_EQ(pair->controller, "zqp");

    // Blanks after the request are allowed, unlike the other trailing characters refused above.
    const auto triple = read_request(R"([7,"frame","ide"]   )");
    ASSERT_TRUE(triple);
    EXPECT_EQ(triple->controller, "ide");

    const auto escaped = read_request(R"({"id":0,"command":"mem \u0041000"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->command, "mem A000");
}

}  // namespace
}  // namespace frontend::zqp::structured
