#pragma once
// SIGINT and SIGTERM as a clean stop. Every thread blocks both; one signal
// thread waits for them, sets the stop flag and runs the mode's stop action.
// Once the program has released its machine (SD write-back, WAVE files and
// traces flushed), `finish` raises the signal again with its default action,
// so the caller still sees death by that signal. A second signal kills at
// once.

#include <atomic>
#include <functional>
#include <mutex>

#include <pthread.h>

namespace cli {

// Blocks SIGINT and SIGTERM in the calling thread, which every thread it
// starts afterwards inherits, and ignores SIGPIPE. Called first in main.
void block_stop_signals();

class StopSignals {
public:
    // Starts the signal thread; aborts when it cannot.
    StopSignals();
    // Ends the signal thread without raising anything.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Runs on the signal thread at the first signal, after the flag is set;
    // runs at once when a signal has already come.
    void on_stop(std::function<void()> action);

    // Set by the first signal.
    const std::atomic<bool>& requested() const { return requested_; }

    // Ends the signal thread; when a signal came, raises it again with its
    // default action and does not return.
    void finish();

private:
    static void* thread_main(void* self);
    void wait_for_signals();
    void stop_thread();

    std::atomic<bool> requested_{false};
    std::atomic<int> signal_{0};
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::function<void()> action_;
    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace cli
