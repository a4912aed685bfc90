/*
 * Decodes bytes as UTF-8 and puts U+FFFD in place of whatever is malformed, so it never fails and
 * empty input gives empty text.
 */
#include "spectrum/utf8.hpp"

#include <string_view>

namespace spectrum {

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        // Stays 0 for bytes that cannot start a character: 0x80 to 0xC1 and 0xF5 to 0xFF.
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // Narrower ranges for the second byte rule out overlong forms (E0, F0), surrogates
            // (ED) and values above U+10FFFF (F4).
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            text += replacement;
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const std::uint8_t next = bytes[i + valid];
            const bool in_range = valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!in_range) break;
            ++valid;
        }
        if (valid == length) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            text += replacement;
        }
        // Skips only the accepted bytes, so the one that broke the sequence is tried again as a
        // lead: E2 82 41 gives one replacement, then A.
        i += valid;
    }
    return text;
}

}  // namespace spectrum
