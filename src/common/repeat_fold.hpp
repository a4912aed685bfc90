#pragma once
// Folds a log line repeated without end into a few: the first is logged,
// then the count so far at 10, 100, 1000 … repeats, and the run's last count
// once it ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class RepeatFold {
public:
    // The lines to log for `line`, in order: none while a run only counts.
    std::vector<std::string> add(std::string_view line);
    // Ends the run: its count, when one is not logged yet.
    std::optional<std::string> end_run();

private:
    std::string summary() const;

    std::string last_;
    bool started_ = false;
    std::uint64_t repeats_ = 0;      // of `last_` after its first
    std::uint64_t shown_ = 0;        // the count last logged
    std::uint64_t next_shown_ = 10;  // the count logged next while the run lasts
};

}  // namespace common
