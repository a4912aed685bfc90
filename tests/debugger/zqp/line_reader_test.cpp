// ZQP line reading and trimming, without sockets.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/zqp/line_reader.hpp"

namespace debugger::zqp {
namespace {

// Passes the characters as bytes without checking them, so that tests can feed invalid UTF-8.
void feed(LineReader& reader, std::string_view text) {
    reader.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Every line the reader gives, then "error: <message>" if it fails.
std::vector<std::string> lines_of(std::string_view stream, bool end) {
    LineReader reader;
    feed(reader, stream);
    if (end) reader.end();
    std::vector<std::string> lines;
    // next_line has three outcomes: an error, which ends the list; success without a line, when no
    // complete one is buffered; and a line. Hence the two dereferences, first of the result, then
    // of the optional.
    for (;;) {
        auto line = reader.next_line();
        if (!line) {
            lines.push_back("error: " + line.error().message());
            return lines;
        }
        if (!*line) return lines;
        lines.push_back(**line);
    }
}

TEST(LineReader, SplitsAtLineFeedsAndGivesTheLastPartOnlyAtTheEnd) {
    // Line ends stay on the lines; removing them is left to trim_line.
    EXPECT_EQ(lines_of("help\r\nstep\nreg", false), (std::vector<std::string>{"help\r\n", "step\n"}));
    EXPECT_EQ(lines_of("help\r\nstep\nreg", true), (std::vector<std::string>{"help\r\n", "step\n", "reg"}));
    EXPECT_EQ(lines_of("\n\n", true), (std::vector<std::string>{"\n", "\n"}));
    EXPECT_TRUE(lines_of("", true).empty());
}

TEST(LineReader, FailsOnInvalidUtf8AndOnLinesOverOneMebibyte) {
    // The offset counts from 0 within the line, not the stream: "bad " takes bytes 0 to 3, and the
    // line before it does not count.
    EXPECT_EQ(lines_of("ok\nbad \xff\n", true),
              (std::vector<std::string>{"ok\n", "error: invalid UTF-8 at byte 4 of the line"}));
    EXPECT_EQ(lines_of("\xc3\xa9\xc3", true), (std::vector<std::string>{"error: invalid UTF-8 at byte 2 of the line"}))
        << "a character cut by the end of the stream";
    EXPECT_EQ(lines_of("caf\xc3\xa9\n", true), (std::vector<std::string>{"caf\xc3\xa9\n"}));

    const std::string longest(max_line_length, 'a');
    // The limit leaves out the line feed, so a line of max_line_length characters comes back one
    // byte longer.
    EXPECT_EQ(lines_of(longest + "\n", true).front().size(), max_line_length + 1);
    EXPECT_EQ(lines_of(longest + "a\n", true), (std::vector<std::string>{"error: line longer than 1 MiB"}));
    EXPECT_EQ(lines_of(longest + "a", false), (std::vector<std::string>{"error: line longer than 1 MiB"}))
        << "known before the line feed comes";
}

TEST(LineReader, WantsInputOnlyWhileNoCompleteLineIsBuffered) {
    LineReader reader;
    EXPECT_TRUE(reader.needs_input());
    feed(reader, "he");
    // Half a line is no error: the call succeeds without giving a line.
    EXPECT_TRUE(reader.next_line().ok());
    EXPECT_TRUE(reader.needs_input());
    feed(reader, "lp\nmore");
    EXPECT_FALSE(reader.needs_input());
    EXPECT_EQ(**reader.next_line(), "help\n");
    EXPECT_TRUE(reader.needs_input());
    reader.end();
    // Once the input has ended, the unfinished "more" counts as a line to take, so no input is
    // wanted; the reader is finished only after it is taken.
    EXPECT_FALSE(reader.needs_input());
    EXPECT_EQ(**reader.next_line(), "more");
    EXPECT_TRUE(reader.finished());
}

TEST(TrimLine, DropsOneLineEndThenWhiteSpaceAtBothEnds) {
    struct Case {
        const char* line;
        const char* trimmed;
    };
    // White space includes the em space and the no-break space, written here as UTF-8 bytes. That
    // literal is split because the b of bp would otherwise be read as part of the hex escape.
    for (const Case& c : {Case{"help\r\n", "help"}, Case{"help\n", "help"}, Case{"  help \t\n", "help"},
                          Case{"help", "help"}, Case{" \t \r\n", ""}, Case{"\n", ""},
                          Case{"\xe2\x80\x83" "bp add pc $8000\xc2\xa0\n", "bp add pc $8000"},
                          Case{"a b\r\r\n", "a b"}}) {
        EXPECT_EQ(trim_line(c.line), c.trimmed) << c.line;
    }
}

}  // namespace
}  // namespace debugger::zqp
