// The heap of a 48K serving DZRP and ZQP clients that connect, pause, step,
// save a state, resume and leave, session after session on loopback while
// the machine runs paced at real time. Reports the bytes in use after a
// warm-up and how much they grew over the sessions after it: a server that
// keeps something per connection, command, stop or savestate grows with
// them.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/dzrp/server.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/zqp/server.hpp"
#include "paced_loopback.hpp"

namespace {

bool send_all(int fd, std::string_view bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads up to the empty line that ends a ZQP reply; pushed lines ("*…")
// before it are skipped.
bool zqp_reply(int fd, std::string& pending) {
    char buffer[4096];
    for (;;) {
        const auto end = pending.find("\n\n");
        if (end != std::string::npos) {
            const bool pushed = pending.starts_with('*');
            pending.erase(0, end + 2);
            if (pushed) continue;
            return true;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

bool zqp_session(std::uint16_t port, const std::string& savestate) {
    const common::Fd connection = bench_support::connect_without_delay(port);
    if (!connection) return false;
    const int fd = connection.get();
    std::string pending;
    if (!zqp_reply(fd, pending)) return false;  // the greeting
    for (const std::string& line : {std::string("pause"), std::string("s"), std::string("reg"),
                                    std::string("bp add pc $0002"), std::string("bp clear"), "savestate " + savestate,
                                    std::string("c")}) {
        if (!send_all(fd, line + "\n") || !zqp_reply(fd, pending)) return false;
    }
    return true;
}

// Reads DZRP frames up to the reply with `sequence` (notifications carry 0).
bool dzrp_reply(int fd, std::uint8_t sequence) {
    for (;;) {
        std::uint8_t head[5];
        std::size_t have = 0;
        while (have < sizeof head) {
            const ssize_t got = ::recv(fd, head + have, sizeof head - have, 0);
            if (got <= 0) return false;
            have += static_cast<std::size_t>(got);
        }
        std::size_t left = head[0] | (head[1] << 8) | (head[2] << 16) | (std::size_t{head[3]} << 24);
        std::uint8_t skip[256];
        while (left > 0) {
            const ssize_t got = ::recv(fd, skip, std::min(left, sizeof skip), 0);
            if (got <= 0) return false;
            left -= static_cast<std::size_t>(got);
        }
        if (head[4] == sequence) return true;
    }
}

bool dzrp_session(std::uint16_t port) {
    const common::Fd connection = bench_support::connect_without_delay(port);
    if (!connection) return false;
    const int fd = connection.get();
    // Each frame: payload length (4 bytes), sequence, command, payload.
    const std::vector<std::vector<std::uint8_t>> frames = {
        {6, 0, 0, 0, 1, 1, 2, 0, 0, 'm', 'e', 0},  // INIT 2.0.0 "me"
        {0, 0, 0, 0, 2, 7},                        // PAUSE
        {0, 0, 0, 0, 3, 3},                        // GET_REGISTERS
        {5, 0, 0, 0, 4, 8, 0, 0, 0, 0x10, 0},      // READ_MEM 16 bytes at 0
        {11, 0, 0, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // CONTINUE
        {0, 0, 0, 0, 6, 2},                                    // CLOSE
    };
    for (const auto& frame : frames) {
        const std::string_view bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
        if (!send_all(fd, bytes) || !dzrp_reply(fd, frame[4])) return false;
    }
    return true;
}

std::size_t heap_in_use() {
    ::malloc_trim(0);
    return ::mallinfo2().uordblks;
}

void ServerMemoryAcrossSessions(benchmark::State& state) {
    auto channels = debugger::remote::make_debug_channels();
    auto dzrp = debugger::remote::bind_debug_listener("dzrp", "127.0.0.1", 0);
    auto zqp = debugger::remote::bind_debug_listener("zqp", "127.0.0.1", 0);
    if (!channels || !dzrp || !zqp) {
        state.SkipWithError("cannot set up the servers");
        return;
    }
    const std::uint16_t dzrp_port = dzrp->port();
    const std::uint16_t zqp_port = zqp->port();
    auto dzrp_server = debugger::remote::ServerThread::start(
        [listener = std::move(*dzrp), requests = channels->dzrp_requests,
         events = channels->stop_events](const debugger::remote::Waker& stop) mutable {
            debugger::dzrp::serve(std::move(listener), std::move(requests), std::move(events), stop);
        });
    auto zqp_server = debugger::remote::ServerThread::start(
        [listener = std::move(*zqp), requests = channels->zqp_requests, events = channels->zqp_events,
         log = channels->script_log](const debugger::remote::Waker& stop) mutable {
            debugger::zqp::serve(std::move(listener), std::move(requests), std::move(events), std::move(log), stop);
        });
    if (!dzrp_server || !zqp_server) {
        state.SkipWithError("cannot start the servers");
        return;
    }
    const std::filesystem::path savestate =
        std::filesystem::temp_directory_path() / ("quorlan-server-memory-" + std::to_string(::getpid()) + ".qlsv");

    bench_support::PacedMachine machine(*channels);
    const auto session = [&] { return zqp_session(zqp_port, savestate.string()) && dzrp_session(dzrp_port); };
    constexpr int kWarmUp = 300;  // past the step history's 256 states
    bool failed = false;
    for (int i = 0; i < kWarmUp && !failed; ++i) failed = !session();
    const std::size_t before = heap_in_use();
    std::int64_t sessions = 0;
    for (auto _ : state) {
        if (failed) break;
        failed = !session();
        ++sessions;
    }
    const std::size_t after = heap_in_use();
    machine.stop();
    std::filesystem::remove(savestate);
    if (failed) {
        state.SkipWithError("a session failed");
        return;
    }
    state.counters["heap_bytes"] = static_cast<double>(before);
    state.counters["growth_bytes"] = static_cast<double>(after) - static_cast<double>(before);
    state.counters["growth_per_session"] =
        (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(sessions);
}

BENCHMARK(ServerMemoryAcrossSessions)->Iterations(5000)->Unit(benchmark::kMillisecond);

}  // namespace
