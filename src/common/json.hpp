#pragma once
// A small strict JSON reader and pretty writer. The reader keeps every object
// member in order (duplicates included) with the line and column where it
// starts, and keeps numbers as their literal text, so that the caller decides
// what a duplicate or a number means. Errors name the line and column.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace common::json {

// 1-based; columns count characters, not bytes.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// "line 3 column 14"
std::string describe(Position position);

// "<message> at line 3 column 14"
Error error_at(Position position, std::string_view message);

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

struct Member;

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;            // a string's content, or a number's literal text
    std::vector<Value> items;    // an array's elements
    std::vector<Member> members; // an object's members in order, duplicates kept
    Position position;           // where the reader found the value

    static Value null();
    static Value of(bool boolean);
    static Value string(std::string text);
    // `literal` must be a JSON number.
    static Value number(std::string literal);
    static Value array(std::vector<Value> items);
    static Value object(std::vector<Member> members);

    bool operator==(const Value& other) const;  // ignores positions
};

struct Member {
    std::string key;
    Position position;  // where the key starts
    Value value;

    bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

// Objects and arrays nested deeper than this are an error.
inline constexpr std::size_t kMaxDepth = 128;

// The text must be valid UTF-8 holding one JSON value and nothing after it but
// spaces, tabs, line feeds and carriage returns.
Result<Value> parse(std::string_view text);

// The array whose elements parse hands over one by one: the value of the
// top-level object's members named `key`, or element `index` of a top-level
// array.
struct ElementStream {
    std::string_view key;
    std::size_t index = 0;
    // Each element as soon as it is whole, with its text; `occurrence`
    // counts the members named `key` before the one it belongs to.
    std::function<void(Value&& element, std::string_view text, std::size_t occurrence)> take;
};

// As parse, except that the elements of the streamed array go to
// `stream.take` instead of into the result (which holds that array empty),
// so that a long array never exists whole. The text is read to its end
// whatever `take` does; a fault of the text is the result.
Result<Value> parse(std::string_view text, const ElementStream& stream);

// Two spaces of indent per level, one member or element per line, `{}` and
// `[]` when empty, no line feed at the end. Strings must be valid UTF-8.
std::string write_pretty(const Value& value);

}  // namespace common::json
