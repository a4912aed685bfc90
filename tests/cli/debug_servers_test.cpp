// The debug servers on a real runtime: listeners on loopback, the bind
// address and its warning, a port held by another process, endpoints, and
// the channels that stay open without a server.

#include "cli/debug_servers.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/paths.hpp"

namespace cli {
namespace {

using spdlog::level::level_enum;
using frontend::session::DebugEndpoint;
using namespace std::chrono_literals;

// ZQP runs when it has a port.
frontend::run::Args servers_args(bool dzrp, std::optional<std::uint16_t> zqp_port,
                                 std::optional<std::string> bind = std::nullopt) {
    frontend::run::Args args;
    args.dzrp_enabled = dzrp;
    args.zqp_enabled = zqp_port.has_value();
    args.zqp_port = zqp_port.value_or(0);
    // Without a bind argument zqp_bind keeps the default of Args, which the tests that pass none
    // expect to be 127.0.0.1.
    if (bind) args.zqp_bind = frontend::run::IpAddress{*bind};
    return args;
}

std::string listening_sockets() {
    std::string out;
    test_support::run_command("ss -ltnH", &out);
    return out;
}

bool listens_on(const std::string& address) {
    return listening_sockets().find(" " + address + " ") != std::string::npos;
}

// The copy is made before the lock is released, so the caller compares a snapshot and needs no
// lock of its own.
std::vector<DebugEndpoint> endpoints(frontend::session::SharedState& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.debug_endpoints;
}

// One read of at most 256 bytes, so a longer reply comes back cut. End of stream and a failed read
// both give an empty string.
std::string read_some(int fd) {
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

TEST(DebugServers, BothListenOnLoopbackAndServe) {
    const test_support::FixedPortTurn dzrp_port(kDzrpPort);
    // servers_args has no way to move DZRP to another port, so a turn that reports a holder skips
    // the test and shows the holder's text as the reason.
    if (!dzrp_port.holder().empty()) GTEST_SKIP() << dzrp_port.holder();
    const test_support::ReservedPort zqp_port;
    const std::string zqp = fmt::format("127.0.0.1:{}", zqp_port.number());
    test_support::LogCapture log({"quorlan"});
    // The log and the shared state are declared before the runtime and outside its block, so both
    // outlive the server tasks that run on it.
    frontend::session::SharedState shared;
    {
        NetworkRuntime runtime(1);
        // One worker is asked for and kServerTasks are expected: the runtime raises a count too
        // small for its server tasks.
        EXPECT_EQ(runtime.workers(), NetworkRuntime::kServerTasks);
        DebugServers servers = start_debug_servers(runtime, servers_args(true, zqp_port.number()), shared);
        EXPECT_EQ(servers.started, 2u);
        EXPECT_FALSE(servers.zqp_sender);
        EXPECT_TRUE(listens_on("127.0.0.1:11000")) << listening_sockets();
        EXPECT_TRUE(listens_on(zqp)) << listening_sockets();
        // The vectors compare in order, so DZRP has to be recorded before ZQP.
        EXPECT_EQ(endpoints(shared), (std::vector<DebugEndpoint>{{"DZRP", "127.0.0.1:11000"}, {"ZQP", zqp}}));
        // The whole list is compared: both listening lines come before the two client lines, and
        // one more info line from the start-up would fail the test.
        EXPECT_EQ(log.texts(level_enum::info),
                  (std::vector<std::string>{"dzrp: listening on port 11000",
                                            fmt::format("zqp: listening on port {}", zqp_port.number()),
                                            "debug: a client connects to DZRP 127.0.0.1:11000",
                                            "debug: a client connects to ZQP " + zqp}));
        EXPECT_TRUE(log.texts(level_enum::warn).empty());
        // The ZQP task runs on the runtime: it greets a client.
        const common::Fd client = test_support::connect_to(zqp_port.number());
        ASSERT_TRUE(client);
        EXPECT_EQ(read_some(client.get()), "Quorlan debug protocol (ZQP) -- type 'help'\n\n");
    }
    // Releasing the runtime stops the servers.
    EXPECT_FALSE(listens_on("127.0.0.1:11000"));
    EXPECT_FALSE(listens_on(zqp));
}

// The ZQP port given is the one it listens on, whatever the address.
TEST(DebugServers, BindAddressDecidesTheEndpointAndTheWarning) {
    // Both blocks use this port, so the second start also needs the first runtime to have let go
    // of it.
    const test_support::ReservedPort port;
    {
        test_support::LogCapture log({"quorlan"});
        frontend::session::SharedState shared;
        NetworkRuntime runtime(2);
        DebugServers servers = start_debug_servers(runtime, servers_args(false, port.number(), "0.0.0.0"), shared);
        EXPECT_EQ(servers.started, 1u);
        EXPECT_TRUE(listens_on(fmt::format("0.0.0.0:{}", port.number()))) << listening_sockets();
        EXPECT_TRUE(log.has(level_enum::warn, fmt::format("zqp: listening on 0.0.0.0:{} without authentication — any "
                                                          "host that reaches it controls the emulator",
                                                          port.number())));
        EXPECT_EQ(endpoints(shared),
                  (std::vector<DebugEndpoint>{{"ZQP", endpoint_text(discovered_address(), port.number())}}));
    }
    {
        // Only this block starts DZRP, so the turn is taken here, after the checks of the first
        // block have already run.
        const test_support::FixedPortTurn dzrp_port(kDzrpPort);
        if (!dzrp_port.holder().empty()) GTEST_SKIP() << dzrp_port.holder();
        test_support::LogCapture log({"quorlan"});
        frontend::session::SharedState shared;
        NetworkRuntime runtime(2);
        DebugServers servers = start_debug_servers(runtime, servers_args(true, port.number(), "127.0.0.1"), shared);
        EXPECT_EQ(servers.started, 2u);
        EXPECT_TRUE(log.has(level_enum::info, fmt::format("zqp: listening on port {}", port.number())));
        EXPECT_EQ(endpoints(shared), (std::vector<DebugEndpoint>{{"DZRP", "127.0.0.1:11000"},
                                                                 {"ZQP", fmt::format("127.0.0.1:{}", port.number())}}));
        EXPECT_TRUE(log.texts(level_enum::warn).empty());
    }
}

TEST(DebugServers, PortHeldByAnotherProcess) {
    const test_support::FixedPortTurn dzrp_port(kDzrpPort);
    if (!dzrp_port.holder().empty()) GTEST_SKIP() << dzrp_port.holder();
    const test_support::ReservedPort zqp_port;
    const pid_t nc = ::fork();
    // A failed fork gives -1, and the kill at the end would then signal every process this user
    // may signal, so the test has to stop here.
    ASSERT_GE(nc, 0);
    // The child goes straight to exec, or to _exit when nc cannot be run, so it runs none of the
    // parent's destructors or later checks.
    if (nc == 0) {
        ::execlp("nc", "nc", "-l", "127.0.0.1", "11000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // nc needs a moment to bind. Without this wait the DZRP server could take the port first and
    // the conflict would not occur.
    ASSERT_TRUE(test_support::eventually([] { return listens_on("127.0.0.1:11000"); }));
    {
        test_support::LogCapture log({"quorlan"});
        frontend::session::SharedState shared;
        NetworkRuntime runtime(2);
        DebugServers servers = start_debug_servers(runtime, servers_args(true, zqp_port.number()), shared);
        EXPECT_EQ(servers.started, 1u);
        EXPECT_TRUE(log.has(level_enum::err,
                            "dzrp: port 11000 on 127.0.0.1 is already in use — another Quorlan is probably running, "
                            "and this one has no dzrp server. A debugger connecting to 127.0.0.1:11000 reaches that "
                            "other process."));
        // A server that failed to bind leaves no endpoint, and ZQP is still started and recorded
        // after the DZRP failure.
        EXPECT_EQ(endpoints(shared),
                  (std::vector<DebugEndpoint>{{"ZQP", fmt::format("127.0.0.1:{}", zqp_port.number())}}));
        // Empty means that no request is waiting. The receiver can still be polled although no
        // DZRP server was started.
        EXPECT_TRUE(std::holds_alternative<debugger::remote::Empty>(servers.dzrp_requests.try_receive()));
    }
    ::kill(nc, SIGKILL);
    ::waitpid(nc, nullptr, 0);
}

TEST(DebugServers, NoneListensButTheChannelsStayOpen) {
    test_support::LogCapture log({"quorlan"});
    frontend::session::SharedState shared;
    // A leftover entry shows that the start replaces the list, even when there is nothing to put
    // in it.
    shared.debug_endpoints = {{"DZRP", "stale"}};
    NetworkRuntime runtime(2);
    DebugServers servers = start_debug_servers(runtime, servers_args(false, std::nullopt), shared);
    EXPECT_EQ(servers.started, 0u);
    EXPECT_TRUE(endpoints(shared).empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(std::holds_alternative<debugger::remote::Empty>(servers.dzrp_requests.try_receive()));
    EXPECT_TRUE(std::holds_alternative<debugger::remote::Empty>(servers.zqp_requests.try_receive()));
}

TEST(DebugServers, WorkerCountFromTheEnvironment) {
    // The fallback is taken from the function because it may differ between machines; the test
    // only requires at least one worker.
    const std::size_t fallback = default_worker_count();
    EXPECT_GE(fallback, 1u);
    // The whole text has to be a positive number: "6" gives 6, while "3x" is not read as 3, and
    // "0", "-2" and the empty string give the fallback just as an unset variable does.
    struct Case {
        std::optional<std::string_view> variable;
        std::size_t workers;
    } cases[] = {{std::nullopt, fallback}, {"6", 6}, {"0", fallback}, {"", fallback}, {"3x", fallback}, {"-2", fallback}};
    for (const Case& c : cases) EXPECT_EQ(worker_count(c.variable), c.workers) << c.variable.value_or("(unset)");
}

}  // namespace
}  // namespace cli
