/*
 * Splits a condition text into tokens in one pass from left to right. At each position the
 * tokenizer skips white space, or reads a number, a name or an operator, and moves on by the
 * length of what it read. The first thing that fits none of these ends the pass with an error and
 * its byte offset. One operator table serves both directions: text to kind while scanning, and
 * kind to text when a token is shown in a message.
 */
#include "debugger/condition_lexer.hpp"

#include <algorithm>
#include <array>

namespace debugger::condition::lexer {
namespace {

common::Error error_at(std::string message, std::size_t offset) {
    return common::Error(message + " at byte " + std::to_string(offset));
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int base) {
    // 99 lies above every base in use, so a character that is no digit at all fails the test
    // below, just as "f" does in base 10.
    int value = 99;
    if (is_digit(c)) value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Length of the UTF-8 sequence that starts with this byte, clipped to what is left.
std::size_t character_length(std::string_view text, std::size_t at) {
    // Plain char may be signed, and the comparisons below need the byte as 0 to 255.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    return std::min(length, text.size() - at);
}

struct Operator {
    std::string_view text;
    TokenKind kind;
};

// Two-character operators first, so that they win over their first character.
constexpr std::array<Operator, 25> operators{{
    {"!=", TokenKind::BangEqual}, {"&&", TokenKind::AndAnd}, {"||", TokenKind::OrOr},
    {"==", TokenKind::EqualEqual}, {"<<", TokenKind::ShiftLeft}, {"<=", TokenKind::LessEqual},
    {">>", TokenKind::ShiftRight}, {">=", TokenKind::GreaterEqual},
    {"!", TokenKind::Bang}, {"&", TokenKind::Ampersand}, {"|", TokenKind::Pipe},
    {"<", TokenKind::Less}, {">", TokenKind::Greater}, {"+", TokenKind::Plus},
    {"-", TokenKind::Minus}, {"*", TokenKind::Star}, {"/", TokenKind::Slash},
    {"%", TokenKind::Percent}, {"^", TokenKind::Caret}, {"~", TokenKind::Tilde},
    {"(", TokenKind::LeftParen}, {")", TokenKind::RightParen}, {"[", TokenKind::LeftBracket},
    {"]", TokenKind::RightBracket}, {":", TokenKind::Colon},
}};

// Empty for Number and Identifier, which have no entry in the table.
std::string_view operator_text(TokenKind kind) {
    for (const Operator& op : operators) {
        if (op.kind == kind) return op.text;
    }
    return {};
}

}  // namespace

// The notation of a number is not kept, so $10 is shown as 16.
std::string Token::text() const {
    switch (kind) {
        case TokenKind::Number: return std::to_string(value);
        case TokenKind::Identifier: return std::string(name);
        default: return std::string(operator_text(kind));
    }
}

// Names are views into the text, so the tokens must not outlive it. An empty or blank text gives
// an empty list, not an error.
common::Result<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const auto offset = static_cast<std::uint32_t>(at);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
            continue;
        }

        // Three prefixes set the base, "$" and "0x" for 16 and "0b" for 2; otherwise it is 10. The
        // digits start after the prefix.
        if (c == '$' || is_digit(c)) {
            int base = 10;
            std::size_t digits = at;
            if (c == '$') {
                base = 16;
                digits = at + 1;
            } else if (c == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
                base = 16;
                digits = at + 2;
            } else if (c == '0' && at + 1 < text.size() && (text[at + 1] == 'b' || text[at + 1] == 'B')) {
                base = 2;
                digits = at + 2;
            }
            std::size_t end = digits;
            std::uint64_t value = 0;
            bool too_large = false;
            while (end < text.size() && digit_value(text[end], base) >= 0) {
                value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit_value(text[end], base));
                // Clamping keeps the next multiplication within 64 bits however long the number
                // is. The loop runs on so that the error can quote all the digits.
                if (value > 0xFFFFFFFFu) {
                    too_large = true;
                    value = 0xFFFFFFFFu;
                }
                ++end;
            }
            // Reached by a bare "$", "0x" or "0b" with no digit of its base behind it.
            if (end == digits) return error_at("malformed number", offset);
            if (too_large) {
                return error_at("number out of range: " + std::string(text.substr(digits, end - digits)), offset);
            }
            tokens.push_back({TokenKind::Number, offset, static_cast<std::uint32_t>(value), {}});
            at = end;
            continue;
        }

        // Dots and apostrophes may follow the first character but not start a name, so "af'" and
        // "main.loop" are single tokens.
        if (is_letter(c) || c == '_') {
            std::size_t end = at + 1;
            while (end < text.size() &&
                   (is_letter(text[end]) || is_digit(text[end]) || text[end] == '_' || text[end] == '.' ||
                    text[end] == '\'')) {
                ++end;
            }
            tokens.push_back({TokenKind::Identifier, offset, 0, text.substr(at, end - at)});
            at = end;
            continue;
        }

        const std::string_view rest = text.substr(at);
        // Gives a lone "=" a more helpful message than the general one below. The "=" of "<=" or
        // "!=" does not get here, as it is consumed with its operator.
        if (rest.starts_with("=") && !rest.starts_with("==")) {
            return error_at("'=' is not an operator; '==' compares", offset);
        }
        const Operator* found = nullptr;
        // The first match wins, which is why the table order matters: "<<" would otherwise be read
        // as two "<".
        for (const Operator& op : operators) {
            if (rest.starts_with(op.text)) {
                found = &op;
                break;
            }
        }
        if (found == nullptr) {
            // Quotes the whole UTF-8 character, since its first byte alone would put broken text
            // in the message.
            return error_at("unexpected character '" + std::string(text.substr(at, character_length(text, at))) + "'",
                            offset);
        }
        tokens.push_back({found->kind, offset, 0, {}});
        at += found->text.size();
    }
    return tokens;
}

}  // namespace debugger::condition::lexer
