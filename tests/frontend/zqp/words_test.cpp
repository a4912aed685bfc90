#include "frontend/zqp/words.hpp"

#include <gtest/gtest.h>

namespace frontend::zqp {
namespace {

TEST(SplitWords, QuotesBackslashesAndSpaces) {
    const std::pair<std::string_view, Words> cases[] = {
        {"bp add pc 8000", {"bp", "add", "pc", "8000"}},
        {"  help  ", {"help"}},
        {"", {}},
        {" \t ", {}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"(x "" y)", {"x", "", "y"}},
        {R"(savestate "/tmp/my save.qlsv")", {"savestate", "/tmp/my save.qlsv"}},
        // Inside quotes a backslash takes the next character, quote and backslash included.
        {R"("say \"hi\"")", {R"(say "hi")"}},
        {R"("a\\b")", {R"(a\b)"}},
        {R"("a\ b")", {"a b"}},
        {"\"\\\xC3\xA9\"", {"\xC3\xA9"}},
        // Outside quotes it is an ordinary character, also at the end.
        {R"(a\b c\)", {R"(a\b)", R"(c\)"}},
        {R"(a\"b c")", {R"(a\b c)"}},
        // Inside quotes a backslash ending the line is dropped.
        {R"("abc\)", {"abc"}},
        // An unterminated quote runs to the end of the line.
        {R"(load "my file  )", {"load", "my file  "}},
        {"\"", {""}},
        // Tabs, line ends and Unicode spaces split; other multi-byte characters do not.
        {"a\tb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80" "d", {"a", "b", "c", "d"}},
        {"\"a\xE2\x80\x83" "b\"", {"a\xE2\x80\x83" "b"}},
        {"caf\xC3\xA9 \xE2\x80\xA6", {"caf\xC3\xA9", "\xE2\x80\xA6"}},
        // Bytes that are not UTF-8 stay as they are.
        {"\xFF\xC3 x", {"\xFF\xC3", "x"}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(split_words(line), words) << line;
}

}  // namespace
}  // namespace frontend::zqp
