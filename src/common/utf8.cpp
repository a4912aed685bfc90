/*
 * Scans text one UTF-8 sequence at a time: classify judges the lead byte, valid_run measures how
 * much of the sequence holds, and code_point_at decodes a complete one. The scanning functions
 * differ in how they treat a broken sequence: check_utf8 stops and reports it, utf8_lossy
 * substitutes U+FFFD, and escape_controls prints its bytes in hex. append_utf8 goes the other way,
 * from code point to bytes.
 */
#include "common/utf8.hpp"

namespace common {
namespace {

// The length of the sequence `lead` starts (0 when it cannot start one) and
// the allowed range of its second byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
struct Lead {
    std::size_t length;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

// C0 and C1 could only start overlong forms of ASCII, and F5 upwards would pass U+10FFFF, so both
// fall through to length 0, as do the continuation bytes 80 to BF. The narrowed second bytes
// follow the limits: E0 A0 80 is U+0800, ED 9F BF is U+D7FF, F0 90 80 80 is U+10000 and F4 8F BF
// BF is U+10FFFF.
Lead classify(std::uint8_t lead) {
    if (lead < 0x80) return {1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead >= 0xE0 && lead <= 0xEF) {
        return {3, static_cast<std::uint8_t>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<std::uint8_t>(lead == 0xED ? 0x9F : 0xBF)};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return {4, static_cast<std::uint8_t>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<std::uint8_t>(lead == 0xF4 ? 0x8F : 0xBF)};
    }
    return {0};
}

// How many bytes from `at` belong to a valid prefix of the sequence there.
std::size_t valid_run(std::span<const std::uint8_t> bytes, std::size_t at, const Lead& lead) {
    // The lead counts as the first valid byte, so callers must have ruled out length 0. The result
    // is at least 1, which lets a scan that advances by it make progress.
    std::size_t valid = 1;
    while (valid < lead.length && at + valid < bytes.size()) {
        std::uint8_t next = bytes[at + valid];
        // Only the second byte has a range that depends on the lead. E0 80 therefore stops at 1,
        // since 80 is below A0.
        bool in_range = valid == 1 ? (next >= lead.low && next <= lead.high) : (next >= 0x80 && next <= 0xBF);
        if (!in_range) break;
        ++valid;
    }
    return valid;
}

// The code point of the valid sequence of `length` bytes at `at`.
char32_t code_point_at(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t length) {
    // The shift leaves the payload bits of the lead: 1F for two bytes, 0F for three, 07 for four.
    // E2 82 AC gives 2, then 82, then 20AC in hex.
    char32_t point = length == 1 ? bytes[at] : bytes[at] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (bytes[at + k] & 0x3F);
    return point;
}

// Controls outside C0 and C1 that a log reader's terminal or viewer obeys:
// the line and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates, which reorder the text shown around them.
bool is_format_control(char32_t point) {
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x2028 && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

Utf8Check check_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        Lead lead = classify(bytes[i]);
        if (lead.length == 0) return {i, false, 1};
        std::size_t valid = valid_run(bytes, i, lead);
        if (valid < lead.length) {
            // A run cut off by the end of the input could still be completed by more bytes, so it
            // has no error length. E2 82 alone ends this way, while E2 82 41 reports length 2.
            if (i + valid == bytes.size()) return {i, false, std::nullopt};
            return {i, false, valid};
        }
        i += lead.length;
    }
    return {bytes.size(), true, std::nullopt};
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        Lead lead = classify(bytes[i]);
        if (lead.length == 0) {
            text += replacement;
            ++i;
            continue;
        }
        std::size_t valid = valid_run(bytes, i, lead);
        if (valid == lead.length) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), valid);
        } else {
            text += replacement;
        }
        // The byte that broke the sequence is not skipped but classified afresh, so E2 82 41
        // becomes one U+FFFD followed by A.
        i += valid;
    }
    return text;
}

std::u32string utf8_code_points(std::string_view text) {
    // Repairing the text first guarantees complete sequences below. Without it a bad lead would
    // have length 0 and the loop would never advance.
    const std::string valid = utf8_lossy(text);
    std::u32string points;
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto lead = static_cast<std::uint8_t>(valid[i]);
        const std::size_t length = classify(lead).length;
        points.push_back(code_point_at({reinterpret_cast<const std::uint8_t*>(valid.data()), valid.size()}, i, length));
        i += length;
    }
    return points;
}

void append_utf8(std::string& text, char32_t code_point) {
    // The substitution comes first so that the branches below see only encodable values; U+FFFD
    // itself takes three bytes.
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
    const auto byte = [&text](std::uint32_t value) { text.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xC0 | (code_point >> 6));
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // U+20AC splits into 2, 02 and 2C in hex, giving the bytes E2 82 AC.
        byte(0xE0 | (code_point >> 12));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    } else {
        byte(0xF0 | (code_point >> 18));
        byte(0x80 | ((code_point >> 12) & 0x3F));
        byte(0x80 | ((code_point >> 6) & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    }
}

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string escaped;
    escaped.reserve(text.size());
    // Escapes the original bytes rather than the code point, so U+0085 appears as \xC2\x85.
    const auto hex = [&](std::size_t at, std::size_t count) {
        for (std::size_t k = at; k < at + count; ++k) {
            escaped += "\\x";
            escaped += digits[bytes[k] >> 4];
            escaped += digits[bytes[k] & 0xF];
        }
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t byte = bytes[i];
        const Lead lead = classify(byte);
        if (lead.length == 0) {
            hex(i++, 1);
            continue;
        }
        const std::size_t valid = valid_run(bytes, i, lead);
        if (valid < lead.length) {
            hex(i, valid);  // not UTF-8: each byte of the broken sequence
            i += valid;
            continue;
        }
        const char32_t point = code_point_at(bytes, i, lead.length);
        const bool kept = point == '\t' || (point == '\n' && keep_line_feeds);
        // The middle range covers DEL and the C1 controls, tested on the decoded code point
        // because their bytes also occur inside ordinary characters.
        if ((point < 0x20 && !kept) || (point >= 0x7F && point < 0xA0) || is_format_control(point)) {
            hex(i, lead.length);
        } else {
            escaped.append(text.substr(i, lead.length));
        }
        i += lead.length;
    }
    return escaped;
}

// The lossy pass runs first, so invalid bytes appear as U+FFFD and not as hex; line feeds are
// escaped, since the default does not keep them.
std::string shown_path(const std::filesystem::path& path) { return escape_controls(utf8_lossy(path.native())); }

}  // namespace common
