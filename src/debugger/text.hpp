#pragma once
// Text helpers for the debugger's readers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace debugger::text {

// Length in bytes of the Unicode white-space character at the start of
// `text`, or 0 when it does not start with one.
std::size_t leading_space_length(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// Standard integer parsing: an optional "+" (or "-" when `min` is below 0),
// then at least one digit of the base; the value must lie in [min, max].
// Errors read "cannot parse integer from empty string", "invalid digit found
// in string", "number too large to fit in target type" or "number too small
// to fit in target type".
common::Result<std::int64_t> parse_integer(std::string_view text, int base, std::int64_t min, std::int64_t max);

// A regular UTF-8 text file of at most 64 MiB, whole.
common::Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Calls `line(number, text)` for each line, numbered from 1; lines end with
// LF and a CR before the LF is dropped. Stops at the first error.
template <typename LineFunction>
common::Result<void> for_each_line(std::string_view text, LineFunction line) {
    std::uint32_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && current.ends_with('\r')) current.remove_suffix(1);
        if (auto result = line(++number, current); !result) return result;
    }
    return {};
}

}  // namespace debugger::text
