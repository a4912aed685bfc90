#pragma once
// The write-back worker: one thread per writable raw image that makes its
// writes durable. The card's thread asks for a flush and goes on; flush
// requests that arrive while a sync runs are covered by the next one.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/result.hpp"

namespace sdcard {

struct WritebackState {
    std::uint64_t requested = 0;  // generation of the latest flush request
    std::uint64_t completed = 0;  // generation the latest finished sync covers
    bool stop = false;
    bool sync_failed = false;     // a sync has failed; stays set
};

class WritebackWorker {
public:
    // Makes the file's data durable (fdatasync for a real image).
    using SyncFunction = std::function<std::error_code()>;

    // Spawns the thread "sd-writeback"; a spawn failure is returned.
    static common::Result<std::unique_ptr<WritebackWorker>> start(SyncFunction sync);

    // Stops the thread after it has finished any pending flush, and joins it.
    ~WritebackWorker();
    WritebackWorker(const WritebackWorker&) = delete;
    WritebackWorker& operator=(const WritebackWorker&) = delete;

    void request_flush();
    bool flush_pending() const;
    // Blocks until every flush requested so far has finished.
    void wait_flushed() const;
    bool sync_failed() const;
    WritebackState state() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        WritebackState state;
    };

    WritebackWorker() = default;
    static void writeback_loop(const std::shared_ptr<Shared>& shared, const SyncFunction& sync);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace sdcard
