/*
 * Turns JSON text into a tree of values and a tree back into indented text. The whole text is
 * checked for UTF-8 first; then a recursive descent runs over it, sharing one cursor made of a
 * byte offset and a line and column. A failing step stores the error and returns false, which
 * travels up until the top step hands the error out. When a stream is given, the elements of the
 * array it names go to its callback and are not kept in the tree.
 */
#include "common/json.hpp"

#include <optional>

#include "common/utf8.hpp"

namespace common::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves a position past one byte. "é" is the bytes C3 A9, and A9 & 0xC0 is 0x80, so the two count
// as one column. Only a line feed starts a new line; a carriage return is one more column.
void step(Position& position, char byte) {
    if (byte == '\n') {
        ++position.line;
        position.column = 1;
    } else if ((static_cast<std::uint8_t>(byte) & 0xC0) != 0x80) {
        ++position.column;  // continuation bytes belong to the character before
    }
}

// Recounts from the start of the text, for an error found before any parser has run. The offset
// must not exceed the size of the text.
Position position_at(std::string_view text, std::size_t offset) {
    Position position;
    for (std::size_t i = 0; i < offset; ++i) step(position, text[i]);
    return position;
}

// Expects no surrogate and nothing above 0x10FFFF; `escape` sees to both by joining pairs first.
// For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Recursive descent over text already known to be UTF-8. Each step returns
// false after storing the first error.
class Parser {
public:
    Parser(std::string_view text, const ElementStream* stream) : text_(text), stream_(stream) {}

    Result<Value> document() {
        Value value;
        skip_white_space();
        // Each path that returns false has gone through `fail`, so `error_` holds a value here.
        if (!parse_value(value, 0)) return std::move(*error_);
        skip_white_space();
        if (!at_end()) return error_at(position_, "trailing characters");
        return value;
    }

private:
    bool at_end() const { return at_ == text_.size(); }
    char peek() const { return text_[at_]; }

    void advance() {
        // The position needs the byte being left, so it is updated before the offset moves.
        // Callers have checked that a byte is there.
        step(position_, text_[at_]);
        ++at_;
    }

    void skip_white_space() {
        while (!at_end() && is_white_space(peek())) advance();
    }

    // At the end of the text every error is the end itself.
    bool fail(std::string_view message) {
        error_ = error_at(position_, at_end() ? "unexpected end of text" : message);
        return false;
    }

    bool parse_value(Value& value, std::size_t depth) {
        // Taken before anything is consumed, so it names the value's first character, such as the
        // opening quote or bracket.
        value.position = position_;
        // The empty message is not seen: at the end of the text `fail` puts its own in its place.
        if (at_end()) return fail("");
        switch (peek()) {
            // Only objects and arrays add a level, so a top-level container is at depth 1, which
            // the streaming tests below rely on.
            case '{': return parse_object(value, depth + 1);
            case '[': return parse_array(value, depth + 1);
            case '"':
                value.kind = Kind::String;
                return parse_string(value.text);
            case 't': return parse_literal("true", value, Kind::Boolean, true);
            case 'f': return parse_literal("false", value, Kind::Boolean, false);
            case 'n': return parse_literal("null", value, Kind::Null, false);
            default:
                if (peek() == '-' || is_digit(peek())) return parse_number(value);
                return fail("expected a value");
        }
    }

    bool parse_literal(std::string_view word, Value& value, Kind kind, bool boolean) {
        // Near the end of the text `substr` gives a shorter piece, so a cut-off `tru` compares
        // unequal without reading past the end. Nothing has been consumed yet, so the error points
        // at the first letter.
        if (text_.substr(at_, word.size()) != word) return fail("expected a value");
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        value.kind = kind;
        value.boolean = boolean;
        return true;
    }

    // Reads one digit or more, so `-`, `1.` and `1e` are all refused.
    bool digits() {
        if (at_end() || !is_digit(peek())) return fail("invalid number");
        while (!at_end() && is_digit(peek())) advance();
        return true;
    }

    bool parse_number(Value& value) {
        const std::size_t start = at_;
        if (peek() == '-') advance();
        // A leading zero stands alone: in `012` the number ends after the 0, and the caller then
        // refuses the 1 as a trailing character or a missing separator.
        if (!at_end() && peek() == '0') {
            advance();
        } else if (!digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            advance();
            if (!digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (!digits()) return false;
        }
        value.kind = Kind::Number;
        // The literal is not converted, so no precision is lost and no range applies: `1e999` is
        // accepted as written.
        value.text = std::string(text_.substr(start, at_ - start));
        return true;
    }

    // Four hex digits after "\u".
    bool hex4(std::uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("");
            const int digit = hex_digit(peek());
            if (digit < 0) return fail("invalid \\u escape");
            // For `20AC` the unit grows as 0x2, 0x20, 0x20A, 0x20AC.
            unit = unit << 4 | static_cast<std::uint32_t>(digit);
            advance();
        }
        return true;
    }

    // Decodes one escape, with the cursor on its backslash, and appends the result as UTF-8.
    // Faults of the escape as a whole are reported at the backslash, a bad hex digit where it
    // stands.
    bool escape(std::string& out) {
        const Position start = position_;
        advance();  // the backslash
        if (at_end()) return fail("");
        const char kind = peek();
        advance();
        switch (kind) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default:
                // Only the reported position goes back, not the offset. The two need not agree
                // again, as the error ends the parse.
                position_ = start;
                return fail("invalid escape");
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        // A low half may only come second; the branch below consumes it together with its high
        // half, so one met here has no partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            position_ = start;
            return fail("lone surrogate in \\u escape");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            // The offset is at most the text's size, which `substr` accepts, so a text ending here
            // compares unequal and does not throw.
            if (text_.substr(at_, 2) != "\\u") {
                position_ = start;
                return fail("lone surrogate in \\u escape");
            }
            advance();
            advance();
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
                position_ = start;
                return fail("lone surrogate in \\u escape");
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
    }

    // Reads values and keys alike. It appends to `out`, so callers pass an empty string, and on
    // failure `out` keeps what was read so far.
    bool parse_string(std::string& out) {
        advance();  // the opening quote
        while (true) {
            if (at_end()) return fail("");
            const char c = peek();
            if (c == '"') {
                advance();
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            // Compared as unsigned, since where char is signed a UTF-8 byte such as 0xC3 would be
            // negative and pass for a control character.
            if (static_cast<std::uint8_t>(c) < 0x20) return fail("control character in string");
            out += c;
            advance();
        }
    }

    bool enter(std::size_t depth) {
        // Tested before the bracket is consumed, so the error names the bracket that goes too
        // deep: 128 levels pass, the 129th fails. This also bounds the recursion and with it the
        // stack.
        if (depth > kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        advance();  // the opening bracket or brace
        skip_white_space();
        return true;
    }

    // After an element: true with `more` set when a comma follows, true with
    // `more` clear at the closing bracket.
    bool separator(char close, std::string_view expected, bool& more) {
        skip_white_space();
        if (at_end()) return fail("");
        if (peek() == ',') {
            advance();
            skip_white_space();
            // The loops read another element after a comma without looking for the closing
            // bracket, so `[1,]` fails with "expected a value" and `{"a":1,}` with "expected a
            // string key".
            more = true;
            return true;
        }
        if (peek() != close) return fail(expected);
        advance();
        more = false;
        return true;
    }

    // An array's elements, each read by `element`.
    template <typename Element>
    bool elements(std::size_t depth, const Element& element) {
        if (!enter(depth)) return false;
        // The empty array must be settled before the loop, which starts by reading an element.
        if (!at_end() && peek() == ']') {
            advance();
            return true;
        }
        for (bool more = true; more;) {
            if (!element()) return false;
            if (!separator(']', "expected `,` or `]`", more)) return false;
        }
        return true;
    }

    bool parse_array(Value& value, std::size_t depth) {
        value.kind = Kind::Array;
        return elements(depth, [&] {
            // The reference stays good while the item is parsed, because nested calls grow only
            // the item's own lists and not this one.
            Value& item = value.items.emplace_back();
            // The item is already in the list, so its index is the size less one.
            const bool streamed = depth == 1 && stream_ != nullptr && value.items.size() - 1 == stream_->index;
            return streamed ? parse_member(item, depth, 0) : parse_value(item, depth);
        });
    }

    // A member of the top-level value: the streamed array's elements go to
    // the stream as they end.
    bool parse_member(Value& value, std::size_t depth, std::size_t occurrence) {
        // A value that is not an array goes into the result as if there were no stream.
        if (at_end() || peek() != '[') return parse_value(value, depth);
        value.position = position_;
        value.kind = Kind::Array;
        // `depth + 1` is the level this array would have had through `parse_value`, so streaming
        // leaves the nesting limit unchanged.
        return elements(depth + 1, [&] {
            Value element;
            const std::size_t start = at_;
            if (!parse_value(element, depth + 1)) return false;
            // The view covers just the element's own bytes, without white space around it, and
            // points into the caller's text. Elements already handed over are not taken back when
            // a later fault fails the parse.
            stream_->take(std::move(element), text_.substr(start, at_ - start), occurrence);
            return true;
        });
    }

    bool parse_object(Value& value, std::size_t depth) {
        value.kind = Kind::Object;
        if (!enter(depth)) return false;
        if (!at_end() && peek() == '}') {
            advance();
            return true;
        }
        for (bool more = true; more;) {
            Member& member = value.members.emplace_back();
            member.position = position_;
            if (at_end() || peek() != '"') return fail("expected a string key");
            if (!parse_string(member.key)) return false;
            skip_white_space();
            if (at_end() || peek() != ':') return fail("expected `:`");
            advance();
            skip_white_space();
            const bool streamed = depth == 1 && stream_ != nullptr && member.key == stream_->key;
            // The count goes up for a matching key whatever its value is: with key `a`,
            // `{"a":1,"a":[2]}` hands over the 2 with occurrence 1.
            if (!(streamed ? parse_member(member.value, depth, occurrences_++) : parse_value(member.value, depth))) {
                return false;
            }
            if (!separator('}', "expected `,` or `}`", more)) return false;
        }
        return true;
    }

    std::string_view text_;
    // Null for a plain parse. Otherwise borrowed from the caller, so it must outlive the parser.
    const ElementStream* stream_;
    std::size_t occurrences_ = 0;  // of the streamed key so far
    std::size_t at_ = 0;
    Position position_;
    std::optional<Error> error_;
};

// Escapes the quote, the backslash and bytes below 0x20, the ones JSON does not allow bare in a
// string. Other bytes, UTF-8 sequences among them, pass through as they are.
void write_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<std::uint8_t>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write_indent(std::size_t level, std::string& out) { out.append(2 * level, ' '); }

// `level` belongs to the line the value starts on, whose indent the caller has written. Children
// go one level deeper, and the closing bracket returns to `level`.
void write_value(const Value& value, std::size_t level, std::string& out) {
    switch (value.kind) {
        case Kind::Null: out += "null"; return;
        case Kind::Boolean: out += value.boolean ? "true" : "false"; return;
        // Written out unchecked, so the literal has to be a JSON number already.
        case Kind::Number: out += value.text; return;
        case Kind::String: write_string(value.text, out); return;
        case Kind::Array:
            if (value.items.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                write_indent(level + 1, out);
                write_value(value.items[i], level + 1, out);
                out += i + 1 < value.items.size() ? ",\n" : "\n";
            }
            write_indent(level, out);
            out += ']';
            return;
        case Kind::Object:
            if (value.members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                write_indent(level + 1, out);
                write_string(value.members[i].key, out);
                out += ": ";
                write_value(value.members[i].value, level + 1, out);
                out += i + 1 < value.members.size() ? ",\n" : "\n";
            }
            write_indent(level, out);
            out += '}';
            return;
    }
}

}  // namespace

std::string describe(Position position) {
    return "line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

Error error_at(Position position, std::string_view message) {
    return Error(std::string(message) + " at " + describe(position));
}

Value Value::null() { return {}; }

Value Value::of(bool boolean) {
    Value value;
    value.kind = Kind::Boolean;
    value.boolean = boolean;
    return value;
}

Value Value::string(std::string text) {
    Value value;
    value.kind = Kind::String;
    value.text = std::move(text);
    return value;
}

Value Value::number(std::string literal) {
    Value value;
    value.kind = Kind::Number;
    value.text = std::move(literal);
    return value;
}

Value Value::array(std::vector<Value> items) {
    Value value;
    value.kind = Kind::Array;
    value.items = std::move(items);
    return value;
}

Value Value::object(std::vector<Member> members) {
    Value value;
    value.kind = Kind::Object;
    value.members = std::move(members);
    return value;
}

bool Value::operator==(const Value& other) const {
    // Numbers compare by spelling, so `1` and `1.0` differ, and members compare in order, so the
    // same members in another order differ too.
    return kind == other.kind && boolean == other.boolean && text == other.text && items == other.items &&
           members == other.members;
}

namespace {

Result<Value> parse_with(std::string_view text, const ElementStream* stream) {
    // Must come before the parser, which copies string bytes and counts columns without checking
    // them. It also means that no element reaches the stream from a text that is not UTF-8.
    const Utf8Check check = check_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!check.complete) return error_at(position_at(text, check.valid_up_to), "invalid UTF-8");
    return Parser(text, stream).document();
}

}  // namespace

Result<Value> parse(std::string_view text) { return parse_with(text, nullptr); }

Result<Value> parse(std::string_view text, const ElementStream& stream) { return parse_with(text, &stream); }

std::string write_pretty(const Value& value) {
    std::string out;
    write_value(value, 0, out);
    return out;
}

}  // namespace common::json
