/*
 * Runs debug-server tasks on a thread pool, with one stored waker per task that the destructor
 * uses to stop it before joining.
 */
#include "cli/network_runtime.hpp"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include <asio/post.hpp>

namespace cli {

std::size_t default_worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t worker_count(std::optional<std::string_view> variable) {
    if (variable && !variable->empty()) {
        std::size_t count = 0;
        const char* end = variable->data() + variable->size();
        const auto [rest, error] = std::from_chars(variable->data(), end, count);
        // The whole text must be a positive number: "4x", "0" and an overflowing value all fall to
        // the default.
        if (error == std::errc() && rest == end && count > 0) return count;
    }
    return default_worker_count();
}

NetworkRuntime::NetworkRuntime(std::size_t workers)
    : workers_(std::max(workers, kServerTasks)), pool_(workers_) {}

NetworkRuntime::~NetworkRuntime() {
    // Waking comes first: join waits for tasks that return only once woken, so the reverse order
    // would hang.
    for (const auto& stop : stops_) stop->wake();
    pool_.join();
}

common::Result<void> NetworkRuntime::spawn(std::function<void(const debugger::remote::Waker& stop)> task) {
    auto stop = debugger::remote::Waker::create();
    if (!stop) return stop.take_error().context("cannot start a debug server task");
    // Held by pointer, so the reference captured below survives growth of the vector.
    stops_.push_back(std::make_unique<debugger::remote::Waker>(std::move(stop).value()));
    asio::post(pool_, [task = std::move(task), &stop = *stops_.back()] { task(stop); });
    return {};
}

}  // namespace cli
