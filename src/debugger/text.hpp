#pragma once
// Text helpers for the debugger's readers.

#include <string_view>

namespace debugger::text {

// Length in bytes of the Unicode white-space character at the start of
// `text`, or 0 when it does not start with one.
std::size_t leading_space_length(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

}  // namespace debugger::text
