#pragma once
// UTF-8 validation and lossy decoding of outside bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

struct Utf8Check {
    std::size_t valid_up_to;                 // length of the valid prefix
    bool complete;                           // the whole text is valid
    std::optional<std::size_t> error_length; // none when the text ends inside a character
};

Utf8Check check_utf8(std::span<const std::uint8_t> bytes);

inline bool is_utf8(std::string_view text) {
    return check_utf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).complete;
}

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
inline std::string utf8_lossy(std::string_view text) {
    return utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The code points of the text, each invalid sequence read as U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value above
// U+10FFFF is written as U+FFFD.
void append_utf8(std::string& text, char32_t code_point);

// Control characters other than tab (C0, DEL, the UTF-8 C1 controls, the
// line and paragraph separators U+2028 and U+2029, and the bidirectional
// controls) and every byte that is not part of valid UTF-8 as \xNN per byte,
// so that outside text can neither drive a terminal, break a line nor reorder
// what is shown; with `keep_line_feeds` the line feeds of a text of several
// lines stay.
std::string escape_controls(std::string_view text, bool keep_line_feeds = false);

// A path as a message shows it: its bytes read as UTF-8, controls escaped.
std::string shown_path(const std::filesystem::path& path);

}  // namespace common
