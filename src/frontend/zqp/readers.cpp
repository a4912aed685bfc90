/*
 * Turns command words into numbers, byte lists, symbols and comma parts. The number readers strip
 * whatever prefix they accept, pick a base and pass the digits to one bounded integer parser, so a
 * malformed or oversized number gives none. They differ in the base of an unprefixed word and in
 * whether they trim, which makes the choice of reader part of each command's syntax.
 */
#include "frontend/zqp/readers.hpp"

#include <limits>

#include "common/ascii.hpp"
#include "debugger/text.hpp"
#include "frontend/zqp/words.hpp"
#include "machines/machine.hpp"

namespace frontend::zqp {
namespace {

constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Digits of the base with an optional leading "+".
std::optional<std::uint32_t> unsigned_digits(std::string_view digits, int base) {
    auto value = debugger::text::parse_integer(digits, base, 0, kMaxU32);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The digits after a hexadecimal prefix ("0x", "0X" or "$"), or none without one.
std::optional<std::string_view> after_hex_prefix(std::string_view word) {
    if (word.starts_with("0x") || word.starts_with("0X")) return word.substr(2);
    if (word.starts_with('$')) return word.substr(1);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_number(std::string_view word) {
    word = debugger::text::trim(word);
    if (word.starts_with('#')) return unsigned_digits(word.substr(1), 10);
    // Without a prefix the word is still hexadecimal: `10` gives 16, where `#10` gives 10.
    return unsigned_digits(after_hex_prefix(word).value_or(word), 16);
}

std::optional<std::uint32_t> parse_count(std::string_view word) {
    word = debugger::text::trim(word);
    if (const auto hex = after_hex_prefix(word)) return unsigned_digits(*hex, 16);
    return unsigned_digits(word, 10);
}

std::optional<std::uint32_t> parse_decimal(std::string_view word) { return unsigned_digits(word, 10); }

std::optional<std::int32_t> parse_signed(std::string_view word) {
    auto value = debugger::text::parse_integer(debugger::text::trim(word), 10, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<std::uint16_t> parse_address_or_symbol(std::string_view word, const machines::Machine& machine) {
    // A number wins over a symbol, so a symbol called `add` is read as 0x0ADD; higher bits are
    // dropped, and `$12345` gives 0x2345.
    if (const auto number = parse_number(word)) return static_cast<std::uint16_t>(*number);
    return machine.resolve_symbol(debugger::text::trim(word));
}

std::vector<std::uint8_t> parse_hex_bytes(std::span<const std::string> words) {
    std::vector<std::uint8_t> bytes;
    for (std::string_view word : words) {
        if (word.starts_with("0x")) word.remove_prefix(2);
        if (word.starts_with('$')) word.remove_prefix(1);
        // `1FF` exceeds one byte and is skipped, so the result can be shorter than the word list.
        if (auto value = debugger::text::parse_integer(word, 16, 0, 0xFF)) bytes.push_back(static_cast<std::uint8_t>(*value));
    }
    return bytes;
}

bool is_write_word(std::string_view word) { return common::lower_ascii(word) == "write"; }

std::vector<std::string> split_commas(std::string_view word) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t comma = word.find(',');
        // With no comma left, find gives npos and substr takes the rest; `a,,b` gives three parts
        // and an empty word gives one empty part.
        parts.emplace_back(word.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        word.remove_prefix(comma + 1);
    }
}

}  // namespace frontend::zqp
