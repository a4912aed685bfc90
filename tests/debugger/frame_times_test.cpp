/*
 * Checks the ring of recent frame durations and the summary worked out from it. Each test records
 * known durations into its own FrameTimes and compares the results with figures worked out by
 * hand, so the tests share no state.
 */
#include "debugger/frame_times.hpp"

#include <gtest/gtest.h>

namespace debugger {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(FrameTimes, EmptyRingHasNoSummary) {
    FrameTimes times;
    EXPECT_FALSE(frame_times::summarize(times, milliseconds(20)));
}

TEST(FrameTimes, RingKeepsTheLast300AndClearRestarts) {
    FrameTimes times;
    // One more than the ring holds: the 1 µs entry is pushed out and 2 to 301 remain, while seen()
    // still counts all 301.
    for (int i = 1; i <= 301; ++i) times.record(microseconds(i));
    EXPECT_EQ(times.ring().size(), 300u);
    EXPECT_EQ(times.seen(), 301u);
    EXPECT_EQ(times.ring().front(), microseconds(2));
    EXPECT_EQ(times.ring().back(), microseconds(301));
    times.clear();
    EXPECT_TRUE(times.ring().empty());
    EXPECT_EQ(times.seen(), 0u);
    times.record(microseconds(5));
    EXPECT_EQ(frame_times::summarize(times, milliseconds(20))->seen, 1u);
}

TEST(FrameTimes, Summary) {
    struct Case {
        int frames;  // durations 1..n ms, recorded in reverse
        milliseconds budget;
        std::uint32_t over;
        FrameDuration mean;
        milliseconds p99;
    };
    const Case cases[] = {
        {1, milliseconds(20), 0, milliseconds(1), milliseconds(1)},
        {100, milliseconds(20), 80, microseconds(50500), milliseconds(99)},
        {300, milliseconds(300), 0, microseconds(150500), milliseconds(297)},  // exactly the budget is not over
        {300, milliseconds(299), 1, microseconds(150500), milliseconds(297)},
        {3, milliseconds(1), 2, milliseconds(2), milliseconds(3)},
    };
    for (const Case& c : cases) {
        FrameTimes times;
        // Recording the longest first means that p99 cannot be read off by position in the ring.
        // For 100 frames against 20 ms, frames 21 to 100 are over (80), the mean is 5050 / 100 =
        // 50.5 ms and p99 is the 99th smallest.
        for (int i = c.frames; i >= 1; --i) times.record(milliseconds(i));
        const auto summary = frame_times::summarize(times, c.budget);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->frames, static_cast<std::uint32_t>(c.frames));
        EXPECT_EQ(summary->over, c.over) << c.frames;
        EXPECT_EQ(summary->mean, c.mean) << c.frames;
        EXPECT_EQ(summary->p99, c.p99) << c.frames;
        EXPECT_EQ(summary->worst, milliseconds(c.frames));
    }
}

TEST(FrameTimes, MeanDividesTheExactSum) {
    FrameTimes times;
    times.record(FrameDuration(1));
    times.record(FrameDuration(2));
    // Three ticks over two frames are 1.5, and the fraction is dropped rather than rounded up to
    // 2.
    EXPECT_EQ(frame_times::summarize(times, FrameDuration(0))->mean, FrameDuration(1));
}

}  // namespace
}  // namespace debugger
