// The loop on the real clock, watched from outside: a 48K on a stand-in ROM
// runs for half a second, then stays paused for a while, under strace. The
// running passes sleep what is left of 20 ms per frame, the paused passes
// 10 ms each. Tolerances are wide: this is a check of the sleeps made, not
// a timing measurement.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/remote/waker.hpp"
#include "frontend/frame_loop/clock.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/run.hpp"
#include "machines/spectrum48k.hpp"
#include "support/child_process.hpp"

namespace frontend::frame_loop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildVariable = "QUORLAN_REAL_CLOCK_CHILD";

void run_until_quit_after(FrameLoop& loop, std::chrono::milliseconds span) {
    loop.shared = std::make_shared<session::SharedState>();
    std::thread quitter([shared = loop.shared, span] {
        std::this_thread::sleep_for(span);
        std::lock_guard lock(shared->mutex);
        shared->quit = true;
    });
    lower_timer_slack();
    MonotonicClock clock;
    run(loop, LoopServices{&clock, [](FrameLoop&) { return false; }, lookup_hit});
    quitter.join();
}

// Run only inside the traced child.
TEST(RealClockChild, RunsThenPauses) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by RealClock.SleepsUnderStrace";
    static const std::array<std::uint8_t, 16384> rom{};  // NOPs all the way
    FrameLoop loop;
    loop.machine = std::make_unique<machines::Spectrum48K>(rom);
    loop.last_debug_activity = std::chrono::steady_clock::now() - 1s;
    run_until_quit_after(loop, 500ms);
    EXPECT_GE(loop.machine->frame_count(), 10u);
    loop.session.pause();
    run_until_quit_after(loop, 300ms);
}

std::vector<std::int64_t> monotonic_sleeps(const std::vector<std::string>& trace) {
    const std::regex call(R"(clock_nanosleep\(CLOCK_MONOTONIC, 0, \{tv_sec=(\d+), tv_nsec=(\d+)\})");
    std::vector<std::int64_t> sleeps;
    for (const std::string& line : trace) {
        std::smatch m;
        if (std::regex_search(line, m, call)) sleeps.push_back(std::stoll(m[1]) * 1'000'000'000 + std::stoll(m[2]));
    }
    return sleeps;
}

TEST(RealClock, AWakerEndsASleepAtOnceAndOnlyWhenSet) {
    auto waker = debugger::remote::Waker::create();
    ASSERT_TRUE(waker);
    MonotonicClock clock;
    const auto start = clock.now();
    EXPECT_FALSE(clock.sleep_for(2ms, &*waker));
    EXPECT_FALSE(clock.sleep_for(2ms, nullptr));
    EXPECT_GE(clock.now() - start, 4ms);
    waker->wake();
    EXPECT_TRUE(clock.sleep_for(10s, &*waker));
    EXPECT_LT(clock.now() - start, 5s);
}

TEST(RealClock, SleepsUnderStrace) {
    if (test_support::under_address_sanitizer() || test_support::under_thread_sanitizer()) {
        GTEST_SKIP() << "frames under the sanitizers run too slowly for real-time pacing";
    }
    const auto trace = test_support::trace_syscalls("RealClockChild.*", kChildVariable, "clock_nanosleep");
    if (!trace.skipped.empty()) GTEST_SKIP() << trace.skipped;
    ASSERT_EQ(trace.status, 0);
    const std::vector<std::int64_t> sleeps = monotonic_sleeps(trace.lines);

    std::vector<std::int64_t> running;
    std::size_t paused = 0;
    for (const std::int64_t ns : sleeps) {
        if (ns == 10'000'000) {
            ++paused;
        } else {
            running.push_back(ns);
        }
    }
    // About 25 frames in 500 ms, 30 paused passes in 300 ms.
    EXPECT_GE(running.size(), 10u);
    EXPECT_LE(running.size(), 40u);
    EXPECT_GE(paused, 10u);
    EXPECT_LE(paused, 40u);
    ASSERT_FALSE(running.empty());
    std::sort(running.begin(), running.end());
    const std::int64_t median = running[running.size() / 2];
    EXPECT_GT(median, 5'000'000);
    EXPECT_LE(median, 20'000'000);
}

}  // namespace
}  // namespace frontend::frame_loop
