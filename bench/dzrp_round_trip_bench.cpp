// A DZRP GET_REGISTERS round trip on loopback while a 48K runs paced at real
// time: the frame loop sleeps between frames until its deadline or until a
// queued request wakes it. Reports the median and 99th percentile.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "debugger/dzrp/server.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/server_loop.hpp"
#include "frontend/dzrp/host.hpp"
#include "machines/spectrum48k.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// di; loop: jr loop
std::vector<std::uint8_t> busy_rom() {
    std::vector<std::uint8_t> rom(0x4000, 0);
    rom[0] = 0xF3;
    rom[1] = 0x18;
    rom[2] = 0xFE;
    return rom;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool read_exact(int fd, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::recv(fd, bytes, count, 0);
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

void DzrpGetRegistersRoundTrip(benchmark::State& state) {
    auto channels = debugger::remote::make_debug_channels();
    auto listener = debugger::remote::bind_debug_listener("dzrp", "127.0.0.1", 0);
    if (!channels || !listener) {
        state.SkipWithError("cannot set up the server");
        return;
    }
    const std::uint16_t port = listener->port();
    auto server = debugger::remote::ServerThread::start(
        [listener = std::move(*listener), requests = channels->dzrp_requests,
         events = channels->stop_events](const debugger::remote::Waker& stop) mutable {
            debugger::dzrp::serve(std::move(listener), std::move(requests), std::move(events), stop);
        });
    if (!server) {
        state.SkipWithError("cannot start the server");
        return;
    }

    frontend::frame_loop::FrameLoop loop;
    loop.shared = std::make_shared<frontend::session::SharedState>();
    loop.machine = std::make_unique<machines::Spectrum48K>(busy_rom());
    loop.dzrp_requests.emplace(std::move(channels->dzrp_receiver));
    loop.stop_events.emplace(channels->stop_events);
    loop.zqp_requests.emplace(std::move(channels->zqp_receiver));
    loop.zqp_events.emplace(channels->zqp_events);
    loop.last_debug_activity = Clock::now() - std::chrono::seconds(1);
    std::thread emulation([&loop, run = frontend::dzrp::host_start_services(channels->request_waker).run] {
        run(loop);
    });

    const int client = connect_to(port);
    // Length 0, sequence 1, CMD_GET_REGISTERS; the reply is 4 + 1 + 29 bytes.
    const std::uint8_t request[] = {0, 0, 0, 0, 1, 3};
    std::uint8_t reply[34];
    std::vector<double> micros;
    bool failed = client < 0;
    for (auto _ : state) {
        if (failed) break;
        const auto start = Clock::now();
        failed = ::send(client, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
                 !read_exact(client, reply, sizeof reply);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (failed) state.SkipWithError("the round trip failed");
    if (client >= 0) ::close(client);
    {
        std::lock_guard lock(loop.shared->mutex);
        loop.shared->quit = true;
    }
    emulation.join();
    if (!micros.empty()) {
        state.counters["median_us"] = percentile(micros, 0.5);
        state.counters["p99_us"] = percentile(micros, 0.99);
        state.counters["frames"] = loop.machine->frame_count();
    }
}

BENCHMARK(DzrpGetRegistersRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
