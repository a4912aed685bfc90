/*
 * Keeps a sliding window of frame durations and reduces it to a mean, a 99th percentile, a worst
 * case and a count over budget.
 */
#include "debugger/frame_times.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace debugger {

void FrameTimes::record(FrameDuration duration) {
    if (ring_.size() == capacity) {
        // Shifting by one keeps the oldest first, at the cost of 299 moves per frame once full.
        std::move(ring_.begin() + 1, ring_.end(), ring_.begin());
        ring_.back() = duration;
    } else {
        if (ring_.empty()) ring_.reserve(capacity);
        ring_.push_back(duration);
    }
    ++seen_;
}

void FrameTimes::clear() {
    ring_.clear();
    seen_ = 0;
}

namespace frame_times {

std::optional<FrameTimeSummary> summarize(const FrameTimes& times, FrameDuration budget) {
    // Also guards the division by `n` and sorted.back() below.
    if (times.ring().empty()) return std::nullopt;
    std::vector<FrameDuration> sorted(times.ring().begin(), times.ring().end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();

    FrameDuration::rep total = 0;
    for (const FrameDuration d : sorted) {
        if (__builtin_add_overflow(total, d.count(), &total)) std::abort();
    }
    // Nearest rank, counted from 1: 300 durations give 297, so p99 is sorted[296]; 50 give 49.5,
    // rounded up to 50, so p99 equals the worst.
    const auto k = std::min(static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))), n);

    FrameTimeSummary summary;
    summary.frames = static_cast<std::uint32_t>(n);
    summary.seen = times.seen();
    summary.over = static_cast<std::uint32_t>(std::count_if(sorted.begin(), sorted.end(),
                                                            [budget](FrameDuration d) { return d > budget; }));
    summary.mean = FrameDuration(total / static_cast<FrameDuration::rep>(n));
    summary.p99 = sorted[std::max<std::size_t>(k, 1) - 1];
    summary.worst = sorted.back();
    return summary;
}

}  // namespace frame_times
}  // namespace debugger
