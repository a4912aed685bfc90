#pragma once
// The monotonic clock the frame loop paces by, behind an interface so that
// tests can drive the loop with a clock of their own.

#include <chrono>

#include "debugger/remote/waker.hpp"

namespace frontend::frame_loop {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    // Sleeps for the whole duration, or until `waker` (when given) is set;
    // true when woken early. A sleep interrupted by a signal goes on with the
    // time left.
    virtual bool sleep_for(Duration duration, const debugger::remote::Waker* waker) = 0;
};

// CLOCK_MONOTONIC with relative sleeps; any failure but EINTR aborts.
class MonotonicClock final : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    bool sleep_for(Duration duration, const debugger::remote::Waker* waker) override;
};

// Makes the calling thread's timer wake-ups precise (the default slack is 50 µs).
void lower_timer_slack();

}  // namespace frontend::frame_loop
