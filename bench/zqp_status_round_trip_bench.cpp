// A ZQP structured `status` round trip on loopback while a 48K runs paced at
// real time: the frame loop sleeps between frames until its deadline or until
// a queued request wakes it. Reports the median and 99th percentile.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "paced_loopback.hpp"

namespace {

using bench_support::Clock;

// Reads up to the empty line that ends a reply; true when `text` holds one.
bool read_reply(int fd, std::string& text) {
    text.clear();
    char buffer[8192];
    while (!text.ends_with("\n\n")) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void ZqpStructuredStatusRoundTrip(benchmark::State& state) {
    auto channels = debugger::remote::make_debug_channels();
    auto listener = debugger::remote::bind_debug_listener("zqp", "127.0.0.1", 0);
    if (!channels || !listener) {
        state.SkipWithError("cannot set up the server");
        return;
    }
    const std::uint16_t port = listener->port();
    auto server = bench_support::serve_zqp(std::move(*listener), *channels);
    if (!server) {
        state.SkipWithError("cannot start the server");
        return;
    }

    bench_support::PacedMachine machine(*channels);
    const common::Fd connection = bench_support::connect_without_delay(port);
    const int client = connection.get();
    const std::string request = R"({"id":7,"command":"status","controller":"bench"})" "\n";
    std::string reply;
    bool failed = client < 0 || !read_reply(client, reply);  // the greeting
    std::vector<double> micros;
    for (auto _ : state) {
        if (failed) break;
        const auto start = Clock::now();
        failed = ::send(client, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
                 !read_reply(client, reply) || !reply.starts_with(R"({"id":7,"result":)");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("the round trip failed");
    machine.stop();
    if (!micros.empty()) {
        state.counters["median_us"] = bench_support::percentile(micros, 0.5);
        state.counters["p99_us"] = bench_support::percentile(micros, 0.99);
    }
}

BENCHMARK(ZqpStructuredStatusRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
