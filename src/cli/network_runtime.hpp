#pragma once
// The runtime the debug-server tasks run on: a pool of worker threads. Each
// task runs until the runtime asks it to stop; releasing the runtime stops
// every task and joins the workers.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>

#include "common/result.hpp"
#include "debugger/remote/waker.hpp"

namespace cli {

// Workers when QUORLAN_WORKER_THREADS gives none: one per processor.
std::size_t default_worker_count();

// `variable` when it holds a positive decimal number, else the default.
std::size_t worker_count(std::optional<std::string_view> variable);

class NetworkRuntime {
public:
    // A server task holds a worker for its whole life, so the pool has at
    // least one worker per debug server.
    static constexpr std::size_t kServerTasks = 2;

    explicit NetworkRuntime(std::size_t workers);
    ~NetworkRuntime();
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

    std::size_t workers() const { return workers_; }

    // Runs `task(stop)` on a worker; the task returns once `stop` is woken.
    common::Result<void> spawn(std::function<void(const debugger::remote::Waker& stop)> task);

private:
    std::size_t workers_;
    asio::thread_pool pool_;
    std::vector<std::unique_ptr<debugger::remote::Waker>> stops_;
};

}  // namespace cli
