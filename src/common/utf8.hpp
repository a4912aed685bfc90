#pragma once
// UTF-8 validation and lossy decoding of outside bytes.

#include <cstdint>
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

}  // namespace common
