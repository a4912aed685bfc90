#pragma once
// What the round-trip benches share: a 48K running paced at real time on its
// own frame-loop thread with the debug channels attached, a loopback client
// socket, and percentiles of the measured times.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/fd.hpp"
#include "debugger/dzrp/server.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/dzrp/host.hpp"
#include "machines/spectrum48k.hpp"
#include "support/loopback_port.hpp"

namespace bench_support {

using Clock = std::chrono::steady_clock;

// di; loop: jr loop
inline std::vector<std::uint8_t> busy_rom() {
    std::vector<std::uint8_t> rom(0x4000, 0);
    rom[0] = 0xF3;
    rom[1] = 0x18;
    rom[2] = 0xFE;
    return rom;
}

// A connected loopback socket without Nagle's delay; none when nothing
// accepts on the port.
inline common::Fd connect_without_delay(std::uint16_t port) {
    common::Fd fd = test_support::connect_to(port);
    const int on = 1;
    if (fd) ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Reads exactly `count` bytes; false when the connection ends first.
inline bool read_exact(int fd, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::recv(fd, bytes, count, 0);
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// The DZRP and the ZQP server, each on its own thread serving `listener`
// with the channels' queues.
inline common::Result<std::unique_ptr<debugger::remote::ServerThread>> serve_dzrp(
    debugger::remote::Listener listener, const debugger::remote::DebugChannels& channels) {
    return debugger::remote::ServerThread::start(
        [listener = std::move(listener), requests = channels.dzrp_requests,
         events = channels.stop_events](const debugger::remote::Waker& stop) mutable {
            debugger::dzrp::serve(std::move(listener), std::move(requests), std::move(events), stop);
        });
}

inline common::Result<std::unique_ptr<debugger::remote::ServerThread>> serve_zqp(
    debugger::remote::Listener listener, const debugger::remote::DebugChannels& channels) {
    return debugger::remote::ServerThread::start(
        [listener = std::move(listener), requests = channels.zqp_requests, events = channels.zqp_events,
         log = channels.script_log](const debugger::remote::Waker& stop) mutable {
            debugger::zqp::serve(std::move(listener), std::move(requests), std::move(events), std::move(log), stop);
        });
}

inline double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

// The frame loop of a machine (a 48K unless given) serving the channels'
// requests until stopped.
class PacedMachine {
public:
    explicit PacedMachine(debugger::remote::DebugChannels& channels,
                          std::unique_ptr<machines::Machine> machine = std::make_unique<machines::Spectrum48K>(busy_rom())) {
        loop_.shared = std::make_shared<frontend::session::SharedState>();
        loop_.machine = std::move(machine);
        loop_.dzrp_requests.emplace(std::move(channels.dzrp_receiver));
        loop_.stop_events.emplace(channels.stop_events);
        loop_.zqp_requests.emplace(std::move(channels.zqp_receiver));
        loop_.zqp_events.emplace(channels.zqp_events);
        loop_.last_debug_activity = Clock::now() - std::chrono::seconds(1);
        thread_ = std::thread([this, run = frontend::dzrp::host_start_services(channels.request_waker).run] {
            run(loop_);
        });
    }
    ~PacedMachine() { stop(); }
    PacedMachine(const PacedMachine&) = delete;
    PacedMachine& operator=(const PacedMachine&) = delete;

    // Ends the loop; the frames the machine ran.
    std::uint32_t stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(loop_.shared->mutex);
                loop_.shared->quit = true;
            }
            thread_.join();
        }
        return loop_.machine->frame_count();
    }

private:
    frontend::frame_loop::FrameLoop loop_;
    std::thread thread_;
};

}  // namespace bench_support
