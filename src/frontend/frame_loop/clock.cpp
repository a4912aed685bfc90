/*
 * Lets the frame loop wait out a duration, either on a waker that can cut the wait short or in a
 * plain relative sleep that signals do not shorten. A separate function asks the kernel for finer
 * timer wake-ups on the calling thread.
 */
#include "frontend/frame_loop/clock.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <sys/prctl.h>

#include "common/log.hpp"

namespace frontend::frame_loop {

bool MonotonicClock::sleep_for(Duration duration, const debugger::remote::Waker* waker) {
    if (duration <= Duration::zero()) return false;
    if (waker != nullptr) return waker->wait_until(now() + duration);
    const auto ns = duration.count();
    // The nanosecond field has to stay below one second, so the count is split: 1'500'000'000 ns
    // becomes 1 s and 500'000'000 ns.
    timespec left{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    for (;;) {
        // The same timespec goes in and out: on EINTR the kernel writes the time left into it, so
        // the next pass sleeps only the rest.
        const int error = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left);
        if (error == 0) return false;
        if (error != EINTR) {
            common::log::get("frontend::frame_loop")->critical("clock_nanosleep failed with error {}", error);
            std::abort();
        }
    }
}

void lower_timer_slack() {
    // The value is in nanoseconds, and 0 would restore the default slack instead of asking for
    // none, so 1 is the finest setting.
    if (::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) {
        common::log::get("frontend::frame_loop")->debug("timer slack left at its default");
    }
}

}  // namespace frontend::frame_loop
