#pragma once
// The processor time the calling thread has used, as a chrono clock. Unlike
// the wall clock it does not run while the thread waits for a busy machine's
// processors, so a bound on work done stays a bound on the code under test.

#include <time.h>

#include <chrono>

namespace test_support {

struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;

    static time_point now() {
        timespec spent{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return time_point(std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec));
    }
};

}  // namespace test_support
