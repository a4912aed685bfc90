#pragma once
// ASCII case folding for keywords, extensions and URL schemes.

#include <string>
#include <string_view>

namespace common {

// The text with ASCII capitals made small; other bytes unchanged.
inline std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace common
