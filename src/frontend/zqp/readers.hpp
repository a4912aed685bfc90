#pragma once
// Reading ZQP argument words. Addresses and values are hexadecimal unless
// written "#" and decimal; counts are decimal unless written "$" or "0x" and
// hexadecimal; a word that reads as a number is never a symbol.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace machines {
class Machine;
}

namespace frontend::zqp {

// Trimmed; "#" and decimal digits, "0x", "0X" or "$" and hexadecimal digits,
// or hexadecimal digits alone; a "+" may lead the digits. None for no digits,
// a sign "-", any other character or a value above 0xFFFFFFFF.
std::optional<std::uint32_t> parse_number(std::string_view word);

// Trimmed; "0x", "0X" or "$" and hexadecimal digits, else decimal digits; a
// "+" may lead the digits; "#" is not accepted.
std::optional<std::uint32_t> parse_count(std::string_view word);

// Decimal digits with an optional leading "+", nothing else (not trimmed).
std::optional<std::uint32_t> parse_decimal(std::string_view word);

// Trimmed; decimal digits with an optional "+" or "-".
std::optional<std::int32_t> parse_signed(std::string_view word);

// The low 16 bits of `parse_number`, else the machine's symbol of the trimmed word.
std::optional<std::uint16_t> parse_address_or_symbol(std::string_view word, const machines::Machine& machine);

// Each word as it stands, less a leading "0x" and then a leading "$", read as
// one hexadecimal byte; words that do not read are skipped.
std::vector<std::uint8_t> parse_hex_bytes(std::span<const std::string> words);

// "write" in any ASCII case.
bool is_write_word(std::string_view word);

// The parts between commas, empty ones included.
std::vector<std::string> split_commas(std::string_view word);

}  // namespace frontend::zqp
