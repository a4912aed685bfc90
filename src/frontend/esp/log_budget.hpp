#pragma once
// A bound on log lines that a guest can repeat without end (a link retried
// in a loop): a few lines a window; the first line let through after some
// were held back says how many.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace frontend::esp {

class LogBudget {
public:
    using Clock = std::chrono::steady_clock;

    LogBudget(std::uint32_t lines, Clock::duration window) : lines_(lines), window_(window) {}

    // None when this line is held back; else how many lines were held back
    // since the last one let through.
    std::optional<std::uint64_t> take(Clock::time_point now = Clock::now()) {
        std::lock_guard lock(mutex_);
        if (used_ == 0 || now - window_start_ >= window_) {
            window_start_ = now;
            used_ = 0;
        }
        if (used_ == lines_) {
            ++held_;
            return std::nullopt;
        }
        ++used_;
        const std::uint64_t held = held_;
        held_ = 0;
        return held;
    }

private:
    std::mutex mutex_;
    const std::uint32_t lines_;
    const Clock::duration window_;
    Clock::time_point window_start_{};
    std::uint32_t used_ = 0;
    std::uint64_t held_ = 0;
};

}  // namespace frontend::esp
