/*
 * Counts consecutive equal lines in add, which on a different line closes the old run through
 * end_run before starting another.
 */
#include "common/repeat_fold.hpp"

#include <fmt/format.h>

namespace common {

std::vector<std::string> RepeatFold::add(std::string_view line) {
    std::vector<std::string> lines;
    if (started_ && line == last_) {
        ++repeats_;
        if (repeats_ == next_shown_) {
            lines.push_back(summary());
            shown_ = repeats_;
            // Saturates where multiplying by 10 would overflow.
            next_shown_ = repeats_ > UINT64_MAX / 10 ? UINT64_MAX : repeats_ * 10;
        }
        return lines;
    }
    // Must come before last_ changes, since the summary quotes the old line.
    if (auto ended = end_run()) lines.push_back(std::move(*ended));
    last_ = line;
    started_ = true;
    lines.emplace_back(line);
    return lines;
}

std::optional<std::string> RepeatFold::end_run() {
    std::optional<std::string> ended;
    // After 12 repeats shown_ is 10, so 12 is reported; after exactly 10, nothing is.
    if (started_ && repeats_ != shown_) ended = summary();
    started_ = false;
    repeats_ = 0;
    shown_ = 0;
    next_shown_ = 10;
    return ended;
}

std::string RepeatFold::summary() const {
    return fmt::format("{} (repeated {} time{})", last_, repeats_, repeats_ == 1 ? "" : "s");
}

}  // namespace common
