#pragma once
// Host time taken by the most recent emulated frames, and its summary.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace debugger {

using FrameDuration = std::chrono::nanoseconds;

struct FrameTimeSummary {
    std::uint32_t frames = 0;  // durations summarized, 1 to 300
    std::uint64_t seen = 0;    // frames recorded since the last clear
    std::uint32_t over = 0;    // durations strictly longer than the budget
    FrameDuration mean{};
    FrameDuration p99{};
    FrameDuration worst{};
};

class FrameTimes {
public:
    static constexpr std::size_t capacity = 300;

    void record(FrameDuration duration);
    void clear();

    // Oldest first.
    const std::vector<FrameDuration>& ring() const { return ring_; }
    std::uint64_t seen() const { return seen_; }

private:
    std::vector<FrameDuration> ring_;  // reserved once: a full ring records without allocating
    std::uint64_t seen_ = 0;
};

namespace frame_times {
// None while no frame is recorded.
std::optional<FrameTimeSummary> summarize(const FrameTimes& times, FrameDuration budget);
}  // namespace frame_times

}  // namespace debugger
