/*
 * Checks the UTF-8 helpers: finding where a byte string stops being valid, replacing bad bytes,
 * converting to and from code points, and escaping text for display. Replacement and escaping
 * treat bad input differently: the first puts U+FFFD in its place, while the second spells out
 * each byte as `\xNN` so that none is lost.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ChecksAndReplacesInvalidSequences) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
        std::size_t valid_up_to;
        // Empty both for valid text and for a sequence cut off by the end of the text, so
        // `complete` is needed to tell them apart. Otherwise it is the number of bytes to skip: 2
        // for `E2 82` followed by `z`.
        std::optional<std::size_t> error_length;
        std::string lossy;
    } cases[] = {
        {"ascii and two-byte", "a\xC3\xA9", true, 3, std::nullopt, "a\xC3\xA9"},
        {"stray continuation", "a\x80z", false, 1, 1, "a\xEF\xBF\xBDz"},
        {"overlong slash", "\xC0\xAF", false, 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0, 1, std::string(4 * 3, ' ')},
        {"truncated at end", "ok\xE2\x82", false, 2, std::nullopt, "ok\xEF\xBF\xBD"},
        {"broken in middle", "\xE2\x82z", false, 0, 2, "\xEF\xBF\xBDz"},
    };
    // Replaces the placeholder set in the table, and goes by index, so this case must stay fifth.
    // Each of the four bytes is an error of length 1 and becomes its own U+FFFD.
    cases[4].lossy = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    for (const Case& c : cases) {
        auto check = common::check_utf8({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()});
        EXPECT_EQ(check.complete, c.valid) << c.what;
        EXPECT_EQ(check.valid_up_to, c.valid_up_to) << c.what;
        EXPECT_EQ(check.error_length, c.error_length) << c.what;
        EXPECT_EQ(common::is_utf8(c.bytes), c.valid) << c.what;
        EXPECT_EQ(common::utf8_lossy(c.bytes), c.lossy) << c.what;
    }
}

TEST(Utf8, DecodesAndEncodesCodePoints) {
    EXPECT_EQ(common::utf8_code_points("a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"), U"a\u00E9\u2014\U0001F600");
    EXPECT_EQ(common::utf8_code_points("a\x80z"), U"a\uFFFDz");
    std::string text;
    // The last two are a surrogate and a value above U+10FFFF. Neither has a UTF-8 form, so both
    // are appended as U+FFFD. They are given as numbers because a character literal cannot name
    // them.
    for (const char32_t c : {U'a', U'\u00E9', U'\u2014', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}}) {
        common::append_utf8(text, c);
    }
    EXPECT_EQ(text, "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Outside text in a log line or reply: nothing that drives a terminal, breaks
// a line or reorders the text shown, and nothing that is not UTF-8, passes
// raw; letters of any script do.
TEST(Utf8, EscapesControlsAndBytesThatAreNotUtf8) {
    struct Case {
        const char* what;
        // Some literals are split in two because a hex escape takes in all hex digits after it:
        // `\xA8` directly followed by `b` would be read as one longer escape.
        std::string text;
        std::string escaped;
    } cases[] = {
        {"C0, DEL and tab", std::string("a\0b\x1B[2J\tc\x7F", 10), "a\\x00b\\x1B[2J\tc\\x7F"},
        {"a C1 control as UTF-8", "\xC2\x9B[31m", "\\xC2\\x9B[31m"},
        {"a lone 8-bit CSI", "\x9B[31mevil", "\\x9B[31mevil"},
        {"other bytes that are not UTF-8", "\xFF\xC0\xAFz", "\\xFF\\xC0\\xAFz"},
        {"a sequence cut short", "ok\xE2\x82", "ok\\xE2\\x82"},
        {"letters stay", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c"},
        {"bidirectional overrides, isolates and marks",
         "\xE2\x80\xAE" "1\xE2\x81\xA6" "2\xE2\x81\xA9" "3\xE2\x80\x8F" "4\xD8\x9C" "5",
         "\\xE2\\x80\\xAE1\\xE2\\x81\\xA62\\xE2\\x81\\xA93\\xE2\\x80\\x8F4\\xD8\\x9C5"},
        {"their neighbours stay", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
         "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
    };
    // Tab passes raw. The neighbours case holds characters just outside the escaped ranges, such
    // as U+2027 before the line separator U+2028 and U+206A after the isolates ending at U+2069,
    // so a range one too wide fails here.
    for (const Case& c : cases) EXPECT_EQ(common::escape_controls(c.text), c.escaped) << c.what;
    // The second argument lets line feeds through for text meant to span lines; by default they
    // are escaped.
    EXPECT_EQ(common::escape_controls("a\nb", true), "a\nb");
    EXPECT_EQ(common::escape_controls("a\nb"), "a\\x0Ab");
    // A path in a message: its line feed cannot start a forged log line.
    EXPECT_EQ(common::shown_path("roms\nx/48.rom"), "roms\\x0Ax/48.rom");
}

}  // namespace
