#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ChecksAndReplacesInvalidSequences) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
        std::size_t valid_up_to;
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

}  // namespace
