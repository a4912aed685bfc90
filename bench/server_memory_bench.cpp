// The heap of a 128K running a script's frame hook and serving a text ZQP client, a JSON ZQP client and a DZRP
// client that connect, pause, step, set and clear breakpoints, save a state,
// resume and leave, session after session on loopback while the machine runs
// paced at real time. After a warm-up it reports the bytes in use and their
// growth over each half of the sessions: what is kept per connection,
// command, stop or savestate grows in both halves alike, a one-off (a pool
// reaching its size) in the first only. The argument is the sessions of a
// half; 2 × 18,000 sessions make 108,000 connections, about an hour of a
// client soak reconnecting 30 times a second.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "paced_loopback.hpp"
#include "support/zqp_text_client.hpp"

namespace {

bool send_all(int fd, std::string_view bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A session of ZQP lines; false when the connection ends or a reply is a failure.
bool zqp_session(std::uint16_t port, const std::vector<std::string>& lines) {
    test_support::ZqpTextClient client(port);
    if (!client.connected()) return false;
    for (const std::string& line : lines) {
        const std::string reply = client.run(line);
        if (reply.empty() || reply.starts_with("error") || reply.find(R"("ok":false)") != std::string::npos) {
            return false;
        }
    }
    return true;
}

// Reads DZRP frames up to the reply with `sequence` (notifications carry 0).
// A reply's length counts its sequence byte.
bool dzrp_reply(int fd, std::uint8_t sequence) {
    for (;;) {
        std::uint8_t head[5];
        if (!bench_support::read_exact(fd, head, sizeof head)) return false;
        std::size_t left = (head[0] | (head[1] << 8) | (head[2] << 16) | (std::size_t{head[3]} << 24)) - 1;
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
        {6, 0, 0, 0, 1, 1, 2, 0, 0, 'm', 'e', 0},              // INIT 2.0.0 "me"
        {0, 0, 0, 0, 2, 7},                                    // PAUSE
        {0, 0, 0, 0, 3, 3},                                    // GET_REGISTERS
        {5, 0, 0, 0, 4, 8, 0, 0, 0, 0x10, 0},                  // READ_MEM 16 bytes at 0
        {5, 0, 0, 0, 5, 40, 0x02, 0x00, 0, 0, 0},              // ADD_BREAKPOINT at 0002
        {11, 0, 0, 0, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // CONTINUE
        {0, 0, 0, 0, 7, 2},                                    // CLOSE
    };
    for (const auto& frame : frames) {
        const std::string_view bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
        if (!send_all(fd, bytes) || !dzrp_reply(fd, frame[4])) return false;
    }
    return true;
}

// mallinfo2 counts the main arena only: the bench keeps every thread's
// allocations there.
std::size_t heap_in_use() {
    ::malloc_trim(0);
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void ServerMemoryAcrossSessions(benchmark::State& state) {
    ::mallopt(M_ARENA_MAX, 1);  // before any thread starts
    auto channels = debugger::remote::make_debug_channels();
    auto dzrp = debugger::remote::bind_debug_listener("dzrp", "127.0.0.1", 0);
    auto zqp = debugger::remote::bind_debug_listener("zqp", "127.0.0.1", 0);
    if (!channels || !dzrp || !zqp) {
        state.SkipWithError("cannot set up the servers");
        return;
    }
    const std::uint16_t dzrp_port = dzrp->port();
    const std::uint16_t zqp_port = zqp->port();
    auto dzrp_server = bench_support::serve_dzrp(std::move(*dzrp), *channels);
    auto zqp_server = bench_support::serve_zqp(std::move(*zqp), *channels);
    if (!dzrp_server || !zqp_server) {
        state.SkipWithError("cannot start the servers");
        return;
    }
    const std::filesystem::path files =
        std::filesystem::temp_directory_path() / ("quorlan-server-memory-" + std::to_string(::getpid()));
    const std::filesystem::path savestate = files.string() + ".qlsv";
    const std::filesystem::path script = files.string() + ".lua";
    std::ofstream(script) << "function on_frame(n)\n"
                             "  local text = string.format('frame %d, A=%02X', n, reg('a'))\n"
                             "  if n % 500 == 0 then log(text) end\n"
                             "end\n";
    const std::vector<std::string> text_lines = {
        "pause", "s", "reg", "bp add pc $0002", "bp clear", "savestate " + savestate.string(), "c"};
    const std::vector<std::string> json_lines = {
        R"({"command":"pause"})", R"({"command":"status"})", R"({"command":"mem 4000 32"})",
        R"({"command":"bp add pc $0003"})", R"({"command":"bp clear"})", R"({"command":"c"})"};

    const auto rom = bench_support::busy_rom();
    bench_support::PacedMachine machine(*channels, std::make_unique<machines::Spectrum128K>(rom, rom));
    const auto session = [&] {
        return zqp_session(zqp_port, text_lines) && zqp_session(zqp_port, json_lines) && dzrp_session(dzrp_port);
    };
    constexpr int kWarmUp = 300;  // past the step history's 256 states
    bool failed = !zqp_session(zqp_port, {"script load " + script.string()});
    for (int i = 0; i < kWarmUp && !failed; ++i) failed = !session();
    const std::int64_t half = state.range(0);
    std::int64_t sessions = 0;
    std::vector<std::size_t> heap{heap_in_use()};
    for (auto _ : state) {
        if (failed) break;
        failed = !session();
        if (++sessions % half == 0) heap.push_back(heap_in_use());
    }
    machine.stop();
    std::filesystem::remove(savestate);
    std::filesystem::remove(script);
    if (failed || heap.size() != 3) {
        state.SkipWithError("a session failed");
        return;
    }
    const auto growth = [&](std::size_t from) {
        return static_cast<double>(heap[from + 1]) - static_cast<double>(heap[from]);
    };
    state.counters["heap_bytes"] = static_cast<double>(heap[0]);
    state.counters["first_half_growth_bytes"] = growth(0);
    state.counters["second_half_growth_bytes"] = growth(1);
}

BENCHMARK(ServerMemoryAcrossSessions)->Arg(18000)->Iterations(36000)->Unit(benchmark::kMillisecond);

}  // namespace
