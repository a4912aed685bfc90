#pragma once
// Tokens of the condition language.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace debugger::condition::lexer {

enum class TokenKind : std::uint8_t {
    Number, Identifier,
    Plus, Minus, Star, Slash, Percent, ShiftLeft, ShiftRight,
    Ampersand, Pipe, Caret, Tilde, Bang, AndAnd, OrOr,
    EqualEqual, BangEqual, Less, LessEqual, Greater, GreaterEqual,
    LeftParen, RightParen, LeftBracket, RightBracket, Colon,
};

struct Token {
    TokenKind kind = TokenKind::Number;
    std::uint32_t offset = 0;  // byte offset of the first byte in the text
    std::uint32_t value = 0;   // numbers
    std::string_view name;     // identifiers, as written

    // The token as a message shows it: a number in decimal, a name as written.
    std::string text() const;
};

// The whole text as tokens, or the first lexical error as
// "<message> at byte <offset>".
common::Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace debugger::condition::lexer
