#include "cli/stop_signals.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include "common/busy_call.hpp"
#include "common/log.hpp"
#include "common/result.hpp"

namespace cli {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("quorlan");
    return instance;
}

// SIGHUP (a closed terminal or SSH session) only when it is not ignored, as
// under nohup: a blocked signal is kept even when ignored.
sigset_t make_stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hang_up {};
    if (::sigaction(SIGHUP, nullptr, &hang_up) != 0 || hang_up.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
    return set;
}

const sigset_t& stop_set() {
    static const sigset_t set = make_stop_set();
    return set;
}

// The default action of `signal`, delivered to the calling thread.
[[noreturn]] void die_by(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the default action ends the process
}

}  // namespace

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "SIGTERM";
    }
}

void block_stop_signals() {
    ::pthread_sigmask(SIG_BLOCK, &stop_set(), nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit fails with EFBIG, as a full disk fails.
    std::signal(SIGXFSZ, SIG_IGN);
}

StopSignals::StopSignals(std::chrono::milliseconds grace) : grace_(grace) {
    if (const int error = ::pthread_create(&thread_, nullptr, thread_main, this); error != 0) {
        logger()->critical("failed to spawn thread: {}", common::errno_text(error));
        std::abort();
    }
    running_ = true;
}

StopSignals::~StopSignals() {
    disarm_watchdog();
    stop_thread();
}

void* StopSignals::thread_main(void* self) {
    static_cast<StopSignals*>(self)->wait_for_signals();
    return nullptr;
}

void StopSignals::wait_for_signals() {
    const sigset_t& set = stop_set();
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&set, &info);
        if (signal < 0) continue;  // EINTR
        // The wake-up `stop_thread` queues to this thread alone.
        if (closing_.load() && info.si_code == SI_QUEUE && info.si_pid == ::getpid()) return;
        if (requested_.exchange(true)) die_by(signal);
        signal_.store(signal);
        start_watchdog(signal);
        std::lock_guard lock(mutex_);
        if (action_) action_();
    }
}

void StopSignals::on_stop(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
    if (requested_.load() && action_) action_();
}

void StopSignals::on_stuck(std::function<void()> rescue) {
    std::lock_guard lock(watch_->mutex);
    watch_->rescue = std::move(rescue);
}

// The line and the rescue run on threads of their own, so that either
// blocking (a sync to a slow disk, a log stream nobody reads, a lock held by
// the stuck thread) still lets the program end in time. The watchdog itself
// takes no lock and touches no stream once the grace is over.
void StopSignals::start_watchdog(int signal) {
    std::thread([watch = watch_, grace = grace_, signal] {
        std::unique_lock lock(watch->mutex);
        if (watch->finished_changed.wait_for(lock, grace, [&] { return watch->finished; })) return;
        std::function<void()> rescue = watch->rescue;
        lock.unlock();
        auto line_done = std::make_shared<std::promise<void>>();
        std::future<void> line_written = line_done->get_future();
        std::thread([grace, signal, line_done] {
            const std::string call = common::BusyCall::current();
            logger()->error("{} did not return within {} ms of {}: saving what can be saved and exiting without it",
                            call.empty() ? std::string("the emulation") : call, grace.count(),
                            signal_name(signal));
            logger()->flush();
            line_done->set_value();
        }).detach();
        auto rescue_done = std::make_shared<std::promise<void>>();
        std::future<void> rescued = rescue_done->get_future();
        std::thread([rescue = std::move(rescue), line_written = std::move(line_written), rescue_done] {
            // After the line when it comes at once.
            (void)line_written.wait_for(line_wait);
            if (rescue) rescue();
            rescue_done->set_value();
        }).detach();
        (void)rescued.wait_for(rescue_time);
        die_by(signal);
    }).detach();
}

void StopSignals::disarm_watchdog() {
    {
        std::lock_guard lock(watch_->mutex);
        watch_->finished = true;
    }
    watch_->finished_changed.notify_all();
}

void StopSignals::stop_thread() {
    if (!running_) return;
    running_ = false;
    closing_.store(true);
    ::pthread_sigqueue(thread_, SIGTERM, sigval{});
    ::pthread_join(thread_, nullptr);
}

void StopSignals::finish(bool keep_status) {
    stop_thread();
    if (const int signal = signal_.load(); signal != 0 && !keep_status) {
        // Still watched: a stream that blocks the flush cannot hold the exit.
        std::fflush(nullptr);
        die_by(signal);
    }
    disarm_watchdog();
}

}  // namespace cli
