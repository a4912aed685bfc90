#pragma once
// ZQP input lines from a byte stream: each line ends with a line feed (or
// the end of the stream), must be UTF-8 and may hold at most 1 MiB before
// its line feed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace debugger::zqp {

inline constexpr std::size_t max_line_length = 1024 * 1024;
inline constexpr std::string_view line_too_long = "line longer than 1 MiB";
// Begins the error of a line that is not UTF-8, which goes on with the
// offset of its first invalid byte: "… at byte 4 of the line".
inline constexpr std::string_view invalid_utf8 = "invalid UTF-8 at byte";

class LineReader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The stream has ended; what is buffered is the last line.
    void end() { ended_ = true; }

    // True while the buffer holds no complete line and more input may come.
    bool needs_input() const;
    // The next line with its line end, none when no complete line is
    // buffered. Errors: `invalid_utf8` with the offset, `line_too_long`.
    common::Result<std::optional<std::string>> next_line();
    // The stream has ended and every line has been taken.
    bool finished() const { return ended_ && buffer_.empty(); }

private:
    std::string buffer_;
    std::size_t scanned_ = 0;  // no line feed before this offset
    bool ended_ = false;
};

// The line without one trailing line feed, then one trailing carriage
// return, then white space (Unicode) at both ends.
std::string_view trim_line(std::string_view line);

}  // namespace debugger::zqp
