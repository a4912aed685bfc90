// The loop on the real clock, watched from outside: a 48K on a stand-in ROM
// runs until it has slept a number of times, then stays paused for a number
// of sleeps, under strace. The sleeps made are checked, in order: each
// running pass sleeps what is left of its frame, each paused pass 10 ms.
// The loop ends after the sleeps it decided on, not after a span of real
// time, so a busy machine changes no count.

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger/remote/waker.hpp"
#include "frontend/frame_loop/clock.hpp"
#include "frontend/frame_loop/frame_loop.hpp"
#include "frontend/frame_loop/run.hpp"
#include "machines/spectrum48k.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"

namespace frontend::frame_loop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildVariable = "QUORLAN_REAL_CLOCK_CHILD";
constexpr std::size_t kRunningSleeps = 10;
constexpr std::size_t kPausedSleeps = 5;
// A loop that stops sleeping still ends, after this many passes.
constexpr std::size_t kMostPasses = 1000;

// The real clock, which asks the loop to quit once it has made `sleeps`
// sleeps.
class QuitAfterSleeps final : public Clock {
public:
    QuitAfterSleeps(session::SharedState& shared, std::size_t sleeps) : shared_(shared), sleeps_left_(sleeps) {}
    Instant now() override { return real_.now(); }
    bool sleep_for(Duration duration, const debugger::remote::Waker* waker) override {
        const bool woken = real_.sleep_for(duration, waker);
        if (sleeps_left_ > 0 && --sleeps_left_ == 0) {
            std::lock_guard lock(shared_.mutex);
            shared_.quit = true;
        }
        return woken;
    }

private:
    MonotonicClock real_;
    session::SharedState& shared_;
    std::size_t sleeps_left_;
};

void run_for_sleeps(FrameLoop& loop, std::size_t sleeps) {
    loop.shared = std::make_shared<session::SharedState>();
    QuitAfterSleeps clock(*loop.shared, sleeps);
    std::size_t passes = 0;
    const auto count_pass = [&](FrameLoop& served) {
        if (++passes == kMostPasses) {
            std::lock_guard lock(served.shared->mutex);
            served.shared->quit = true;
        }
        return false;
    };
    run(loop, LoopServices{&clock, count_pass, lookup_hit});
}

// Run only inside the traced child.
TEST(RealClockChild, RunsThenPauses) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by RealClock.SleepsUnderStrace";
    static const std::array<std::uint8_t, 16384> rom{};  // NOPs all the way
    FrameLoop loop;
    loop.machine = std::make_unique<machines::Spectrum48K>(rom);
    loop.last_debug_activity = std::chrono::steady_clock::now() - 1s;
    lower_timer_slack();
    run_for_sleeps(loop, kRunningSleeps);
    EXPECT_GE(loop.machine->frame_count(), kRunningSleeps);
    loop.session.pause();
    run_for_sleeps(loop, kPausedSleeps);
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
    // Woken long before the time asked, however slowly the thread is run.
    EXPECT_TRUE(clock.sleep_for(test_support::kPatience, &*waker));
    EXPECT_LT(clock.now() - start, test_support::kPatience);
}

TEST(RealClock, SleepsUnderStrace) {
    if (test_support::under_address_sanitizer() || test_support::under_thread_sanitizer()) {
        GTEST_SKIP() << "frames under the sanitizers outlast their time, so the loop makes few sleeps";
    }
    const auto trace = test_support::trace_syscalls("RealClockChild.*", kChildVariable, "clock_nanosleep");
    if (!trace.skipped.empty()) GTEST_SKIP() << trace.skipped;
    ASSERT_EQ(trace.status, 0);
    const std::vector<std::int64_t> sleeps = monotonic_sleeps(trace.lines);

    // Every sleep the child decided on was made, as a relative sleep on the
    // monotonic clock: first the running passes', each shorter than a frame
    // by the frame's own work, then the paused passes' 10 ms.
    const std::int64_t frame = std::chrono::nanoseconds(20ms).count();
    ASSERT_EQ(sleeps.size(), kRunningSleeps + kPausedSleeps);
    for (std::size_t i = 0; i < kRunningSleeps; ++i) {
        EXPECT_GT(sleeps[i], 0) << i;
        EXPECT_LT(sleeps[i], frame) << i;
    }
    for (std::size_t i = kRunningSleeps; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 10'000'000) << i;
}

}  // namespace
}  // namespace frontend::frame_loop
