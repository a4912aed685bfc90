/*
 * Turns configuration words into machine kinds and joystick modes by looking them up in two
 * constant tables. Machine words are first trimmed of Unicode white space, one UTF-8 character at
 * a time from each end, and lower-cased; joystick words are looked up as they stand. An unknown
 * machine word gives no value, while an unknown joystick word gives a default mode.
 */
#include "frontend/config/keywords.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace frontend::config {
namespace {

using machines::MachineKind;

// Keys must be lower case and free of outer white space, because the word is folded that way
// before the comparison.
constexpr std::array<std::pair<std::string_view, MachineKind>, 13> kMachineWords{{
    {"16", MachineKind::Spectrum16K},
    {"16k", MachineKind::Spectrum16K},
    {"48", MachineKind::Spectrum48K},
    {"48k", MachineKind::Spectrum48K},
    {"128", MachineKind::Spectrum128K},
    {"128k", MachineKind::Spectrum128K},
    {"2a", MachineKind::SpectrumPlus2A},
    {"+2a", MachineKind::SpectrumPlus2A},
    {"plus2a", MachineKind::SpectrumPlus2A},
    {"3", MachineKind::SpectrumPlus3},
    {"+3", MachineKind::SpectrumPlus3},
    {"plus3", MachineKind::SpectrumPlus3},
    {"next", MachineKind::SpectrumNext},
}};

// The order matters: a word's index becomes its NextJoystickMode, so "md1" at index 5 is
// MegaDrive1.
constexpr std::array<std::string_view, 8> kJoystickWords{
    "sinclair2", "kempston1", "cursor", "sinclair1", "kempston2", "md1", "md2", "io",
};

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of one well-formed UTF-8 character, or none.
std::optional<char32_t> decode(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    }
    switch (bytes.size()) {
        case 1: return byte(0) < 0x80 ? std::optional(byte(0)) : std::nullopt;
        // The bytes C2 A0 give 0x02 << 6 | 0x20 = 0xA0, the no-break space.
        case 2: return (byte(0) & 0xE0) == 0xC0 ? std::optional((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)) : std::nullopt;
        case 3:
            if ((byte(0) & 0xF0) != 0xE0) return std::nullopt;
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return std::nullopt;  // four-byte characters are never white space
    }
}

bool is_white_space(std::string_view character) {
    const auto c = decode(character);
    return c && is_unicode_white_space(*c);
}

// Counts the first byte and the continuation bytes after it. The word must not be empty, since the
// result is at least 1.
std::size_t first_character_length(std::string_view word) {
    std::size_t length = 1;
    while (length < word.size() && (static_cast<unsigned char>(word[length]) & 0xC0) == 0x80) ++length;
    return length;
}

// Counts back over continuation bytes to the lead byte, so a word ending in E3 80 80 gives 3. This
// too needs a word that is not empty.
std::size_t last_character_length(std::string_view word) {
    std::size_t length = 1;
    while (length < word.size() && (static_cast<unsigned char>(word[word.size() - length]) & 0xC0) == 0x80) ++length;
    return length;
}

// Bytes that do not decode are not white space, so trimming stops at malformed text and leaves it
// in place.
std::string_view trim_white_space(std::string_view word) {
    while (!word.empty() && is_white_space(word.substr(0, first_character_length(word)))) {
        word.remove_prefix(first_character_length(word));
    }
    while (!word.empty() && is_white_space(word.substr(word.size() - last_character_length(word)))) {
        word.remove_suffix(last_character_length(word));
    }
    return word;
}

}  // namespace

std::optional<machines::MachineKind> machine_kind_from_word(std::string_view word) {
    std::string folded(trim_white_space(word));
    // Only A to Z change, whatever the locale: " +2A " is looked up as "+2a".
    std::ranges::transform(folded, folded.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    const auto known = std::ranges::find(kMachineWords, std::string_view(folded), &std::pair<std::string_view, MachineKind>::first);
    if (known == kMachineWords.end()) return std::nullopt;
    return known->second;
}

NextJoystickMode parse_joystick_kind(std::string_view word) {
    const auto known = std::ranges::find(kJoystickWords, word);
    if (known == kJoystickWords.end()) return NextJoystickMode::Sinclair2;
    return static_cast<NextJoystickMode>(known - kJoystickWords.begin());
}

}  // namespace frontend::config
