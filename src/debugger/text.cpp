/*
 * Provides the text handling that the debugger's file readers share: trimming of Unicode white
 * space, strict integer parsing and loading of UTF-8 files. Trimming works on bytes but decodes
 * whole characters, so it never cuts one in half.
 */
#include "debugger/text.hpp"

#include <cstdint>
#include <utility>

#include "common/file.hpp"
#include "common/utf8.hpp"

namespace debugger::text {
namespace {

bool is_space(std::uint32_t code) {
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

// The code point at the start of `text` and its length; a malformed
// sequence reads as one byte that is not white space.
std::pair<std::uint32_t, std::size_t> decode(std::string_view text) {
    // Reads the first byte unchecked, so `text` must not be empty; leading_space_length makes sure
    // of that.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xF0) {
        length = 4;
        code = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    } else {
        return {lead, 1};
    }
    if (length > text.size()) return {0xFFFFFFFFu, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0xFFFFFFFFu, 1};
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    return {code, length};
}

}  // namespace

// Zero means "no white space here", which also ends the loop in trim.
std::size_t leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto [code, length] = decode(text);
    return is_space(code) ? length : 0;
}

std::string_view trim(std::string_view text) {
    while (const std::size_t length = leading_space_length(text)) text.remove_prefix(length);
    while (!text.empty()) {
        // Step back to the start of the last character.
        std::size_t start = text.size() - 1;
        // Continuation bytes have the form 10xxxxxx, and a character has at most four bytes. For a
        // trailing C2 A0 this steps from A0 back to C2, which decodes to the space 0xA0 with
        // length 2, and both bytes are removed.
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::string_view last = text.substr(start);
        if (leading_space_length(last) != last.size()) break;
        text.remove_suffix(last.size());
    }
    return text;
}

}  // namespace debugger::text

namespace debugger::text {
namespace {

constexpr std::uint64_t max_file_size = std::uint64_t{64} << 20;

}  // namespace

// Accepts digits of `base` in either case, with an optional sign. White space and prefixes such as
// '$' are errors, so callers strip them first.
common::Result<std::int64_t> parse_integer(std::string_view text, int base, std::int64_t min, std::int64_t max) {
    if (text.empty()) return common::Error("cannot parse integer from empty string");
    bool negative = false;
    // When `min` is not negative a '-' stays in the text and fails below as an invalid digit.
    if (text[0] == '+' || (text[0] == '-' && min < 0)) {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty()) return common::Error("invalid digit found in string");
    }
    // Accumulate the magnitude; anything past 2^64 - 1 is out of every range.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (const char c : text) {
        int digit = 99;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
        if (digit >= base) return common::Error("invalid digit found in string");
        const auto b = static_cast<std::uint64_t>(base);
        // Tests before multiplying, because unsigned arithmetic would wrap unnoticed. The loop
        // goes on after an overflow, so a bad digit further along is still reported as such.
        if (magnitude > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / b) overflow = true;
        else magnitude = magnitude * b + static_cast<std::uint64_t>(digit);
    }
    if (negative) {
        // Negating the lowest 64-bit value directly would overflow, so one is added first and
        // restored after the cast: a `min` of -128 gives 127 + 1 = 128.
        const auto limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
        if (overflow || magnitude > limit) return common::Error("number too small to fit in target type");
        // A magnitude of 2^63 has no positive signed form to negate, so the limit itself returns
        // `min`.
        return magnitude == limit ? min : -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > static_cast<std::uint64_t>(max)) {
        return common::Error("number too large to fit in target type");
    }
    return static_cast<std::int64_t>(magnitude);
}

// Passes the 64 MiB limit to the read and refuses bytes that are not valid UTF-8.
common::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = common::read_file(path, max_file_size);
    if (!bytes) return bytes.take_error();
    std::string text(bytes.value().begin(), bytes.value().end());
    if (!common::is_utf8(text)) return common::Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace debugger::text
