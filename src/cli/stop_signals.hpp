#pragma once
// SIGINT, SIGTERM and SIGHUP as a clean stop. Every thread blocks them; one
// signal thread waits for them, sets the stop flag and runs the mode's stop
// action. Once the program has released its machine (SD write-back, WAVE
// files and traces flushed), `finish` raises the signal again with its
// default action, so the caller still sees death by that signal. A second signal kills at
// once. When the program has not finished within a grace after the first
// signal (a call that never returns), a watchdog logs the call it is stuck
// in, runs the rescue that saves what can be saved without the stuck
// thread, and ends the program by the signal anyway, waiting on no lock or
// stream of the program (the stuck thread may hold one).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <pthread.h>

namespace cli {

// Blocks SIGINT, SIGTERM and SIGHUP (unless ignored, as under nohup) in the
// calling thread, which every thread it starts afterwards inherits, and
// ignores SIGPIPE and SIGXFSZ. Called first in main.
void block_stop_signals();

// "SIGINT", "SIGHUP" or "SIGTERM".
const char* signal_name(int signal);

// How long after the first signal the program may take to finish before the
// watchdog ends it; what is left of two seconds is the rescue's.
inline constexpr std::chrono::milliseconds stop_grace{1500};
inline constexpr std::chrono::milliseconds rescue_time{400};
// How long the rescue waits for the watchdog's line, which may block.
inline constexpr std::chrono::milliseconds line_wait{100};

class StopSignals {
public:
    // Starts the signal thread; aborts when it cannot.
    explicit StopSignals(std::chrono::milliseconds grace = stop_grace);
    // Ends the signal thread without raising anything.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Runs on the signal thread at the first signal, after the flag is set;
    // runs at once when a signal has already come.
    void on_stop(std::function<void()> action);

    // Runs on a thread of its own when the program has not finished within
    // the grace; the program ends `rescue_time` later even if it has not returned.
    void on_stuck(std::function<void()> rescue);

    // Set by the first signal.
    const std::atomic<bool>& requested() const { return requested_; }
    // That signal's number; 0 before it came.
    int signal() const { return signal_.load(); }

    // Ends the signal thread; when a signal came, flushes the standard
    // streams (the watchdog still armed) and raises the signal again with its
    // default action, and does not return, unless `keep_status`: then the
    // caller's failing status is the program's.
    void finish(bool keep_status = false);

private:
    static void* thread_main(void* self);
    void wait_for_signals();
    // Starts the thread that ends the program when it has not finished
    // within the grace; it needs nothing the signal thread holds.
    void start_watchdog(int signal);
    void disarm_watchdog();
    void stop_thread();

    // What the watchdog shares, kept alive by it after this object is gone.
    struct Watch {
        std::mutex mutex;
        std::condition_variable finished_changed;
        bool finished = false;
        std::function<void()> rescue;
    };

    std::atomic<bool> requested_{false};
    std::atomic<int> signal_{0};
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::function<void()> action_;
    std::chrono::milliseconds grace_;
    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace cli
