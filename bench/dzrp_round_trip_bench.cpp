// A DZRP GET_REGISTERS round trip on loopback while a 48K runs paced at real
// time: the frame loop sleeps between frames until its deadline or until a
// queued request wakes it. Reports the median and 99th percentile.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "paced_loopback.hpp"

namespace {

using bench_support::Clock;

void DzrpGetRegistersRoundTrip(benchmark::State& state) {
    auto channels = debugger::remote::make_debug_channels();
    auto listener = debugger::remote::bind_debug_listener("dzrp", "127.0.0.1", 0);
    if (!channels || !listener) {
        state.SkipWithError("cannot set up the server");
        return;
    }
    const std::uint16_t port = listener->port();
    auto server = bench_support::serve_dzrp(std::move(*listener), *channels);
    if (!server) {
        state.SkipWithError("cannot start the server");
        return;
    }

    bench_support::PacedMachine machine(*channels);
    const common::Fd connection = bench_support::connect_without_delay(port);
    const int client = connection.get();
    // Length 0, sequence 1, CMD_GET_REGISTERS; the reply is 4 + 1 + 29 bytes.
    const std::uint8_t request[] = {0, 0, 0, 0, 1, 3};
    std::uint8_t reply[34];
    std::vector<double> micros;
    bool failed = client < 0;
    for (auto _ : state) {
        if (failed) break;
        const auto start = Clock::now();
        failed = ::send(client, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
                 !bench_support::read_exact(client, reply, sizeof reply);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("the round trip failed");
    const std::uint32_t frames = machine.stop();
    if (!micros.empty()) {
        state.counters["median_us"] = bench_support::percentile(micros, 0.5);
        state.counters["p99_us"] = bench_support::percentile(micros, 0.99);
        state.counters["frames"] = frames;
    }
}

BENCHMARK(DzrpGetRegistersRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
