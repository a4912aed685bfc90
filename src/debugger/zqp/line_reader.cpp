/*
 * Cuts a byte stream into checked lines. feed appends raw bytes to one buffer, next_line removes a
 * line from its front, and end lets leftover bytes without a line feed count as the last line. A
 * caller feeds while needs_input is true, then takes a line.
 */
#include "debugger/zqp/line_reader.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "debugger/text.hpp"

namespace debugger::zqp {

void LineReader::feed(std::span<const std::uint8_t> bytes) {
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool LineReader::needs_input() const {
    return !ended_ && buffer_.find('\n', scanned_) == std::string::npos && buffer_.size() <= max_line_length;
}

common::Result<std::optional<std::string>> LineReader::next_line() {
    const std::size_t feed_at = buffer_.find('\n', scanned_);
    std::size_t length = 0;
    if (feed_at != std::string::npos) {
        length = feed_at + 1;
    } else if (buffer_.size() > max_line_length) {
        return common::Error(std::string(line_too_long));
    } else if (ended_) {
        length = buffer_.size();
    } else {
        // Remembering the searched length keeps a long line that arrives in pieces from being
        // searched from its start each time.
        scanned_ = buffer_.size();
        return std::optional<std::string>{};
    }
    // A line feed can arrive in the same chunk that crosses the limit, so its offset is checked
    // too; an offset of exactly 1048576 still passes.
    if (feed_at != std::string::npos && feed_at > max_line_length) return common::Error(std::string(line_too_long));
    std::string line = buffer_.substr(0, length);
    buffer_.erase(0, length);
    scanned_ = 0;
    const common::Utf8Check check =
        common::check_utf8({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    if (!check.complete) return common::Error(fmt::format("{} {} of the line", invalid_utf8, check.valid_up_to));
    if (line.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(line));
}

std::string_view trim_line(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return text::trim(line);
}

}  // namespace debugger::zqp
