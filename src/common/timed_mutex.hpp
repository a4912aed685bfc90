#pragma once
// A mutex that measures, per thread, the longest wait for it and the longest
// hold of it, and prints both to stderr when the thread ends. Used in place
// of std::mutex by the lock-timing build (-DQUORLAN_LOCK_TIMING=ON) only.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace common {

class TimedMutex {
public:
    void lock() {
        const Clock::time_point asked = Clock::now();
        mutex_.lock();
        locked_at_ = Clock::now();
        Record& r = record();
        r.wait = std::max(r.wait, locked_at_ - asked);
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        locked_at_ = Clock::now();
        return true;
    }
    void unlock() {
        const Clock::duration held = Clock::now() - locked_at_;
        mutex_.unlock();
        Record& r = record();
        r.hold = std::max(r.hold, held);
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Record {
        Clock::duration wait{};
        Clock::duration hold{};
        ~Record() {
            char name[16] = "?";
            pthread_getname_np(pthread_self(), name, sizeof name);
            const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
            std::fprintf(stderr, "lock timing: thread %d (%s%s) longest wait %.3f ms, longest hold %.3f ms\n",
                         static_cast<int>(gettid()), name, gettid() == getpid() ? ", main" : "", ms(wait), ms(hold));
        }
    };
    static Record& record() {
        thread_local Record r;
        return r;
    }

    std::mutex mutex_;
    Clock::time_point locked_at_;
};

}  // namespace common
