/*
 * Runs syncs on a background thread, driven by two counters under one mutex. request_flush()
 * raises `requested`, the loop syncs and raises `completed` to the value it saw beforehand, and a
 * flush is pending while the two differ. One condition variable carries requests, completions and
 * the stop signal.
 */
#include "sdcard/writeback.hpp"

#include <pthread.h>

#include "common/log.hpp"

namespace sdcard {

common::Result<std::unique_ptr<WritebackWorker>> WritebackWorker::start(SyncFunction sync) {
    std::unique_ptr<WritebackWorker> worker(new WritebackWorker());
    // The thread's lambda copies this pointer, so the state must exist before the thread starts.
    worker->shared_ = std::make_shared<Shared>();
    try {
        worker->thread_ = std::thread([shared = worker->shared_, sync = std::move(sync)] {
            pthread_setname_np(pthread_self(), "sd-writeback");
            writeback_loop(shared, sync);
        });
    } catch (const std::system_error& e) {
        return common::Error(e.code().message());
    }
    return worker;
}

WritebackWorker::~WritebackWorker() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.stop = true;
    }
    shared_->changed.notify_all();
    thread_.join();
}

void WritebackWorker::request_flush() {
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->state.requested;
    }
    // The loop and wait_flushed() callers sleep on the same variable, so notify_one could wake a
    // waiter and leave the loop asleep.
    shared_->changed.notify_all();
}

bool WritebackWorker::flush_pending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.completed < shared_->state.requested;
}

void WritebackWorker::wait_flushed() const {
    std::unique_lock lock(shared_->mutex);
    // The predicate rereads `requested` on each wake, so requests made by other threads meanwhile
    // prolong the wait.
    shared_->changed.wait(lock, [&] { return shared_->state.completed >= shared_->state.requested; });
}

bool WritebackWorker::sync_failed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state.sync_failed;
}

WritebackState WritebackWorker::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

void WritebackWorker::writeback_loop(const std::shared_ptr<Shared>& shared, const SyncFunction& sync) {
    static const auto log = common::log::get("sdcard::writeback");
    std::unique_lock lock(shared->mutex);
    WritebackState& state = shared->state;
    for (;;) {
        shared->changed.wait(lock, [&] { return state.stop || state.requested != state.completed; });
        // With nothing outstanding, only `stop` can have ended the wait. A stop that arrives with
        // a request open still gets its sync first.
        if (state.requested == state.completed) return;
        // Taken before unlocking, since later writes may miss this sync. If `requested` goes from
        // 3 to 5 during it, `completed` becomes 3 and one more sync covers both 4 and 5.
        const std::uint64_t target = state.requested;
        lock.unlock();
        const std::error_code error = sync();
        if (error) log->error("[sdcard] sync_data failed: {}", error.message());
        lock.lock();
        // Advances even after a failure, so waiters do not hang; they learn of it from
        // `sync_failed`, set under the same lock.
        state.completed = target;
        if (error) state.sync_failed = true;
        shared->changed.notify_all();
    }
}

}  // namespace sdcard
