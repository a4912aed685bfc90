// Listener binding and the shared server loop's accept back-off.

#include <chrono>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/remote/server_fixture.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/remote/socket.hpp"
#include "support/eventually.hpp"

namespace debugger::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BindDebugListener, LoopbackBindsQuietlyAndOtherAddressesWarn) {
    remote_test::LogCapture log{"quorlan"};
    // Port 0 lets the system pick a free port, so the test cannot clash with a running server;
    // port() then gives the one really bound.
    auto loopback = bind_debug_listener("zqp", "127.0.0.1", 0);
    ASSERT_TRUE(loopback);
    EXPECT_NE(loopback->port(), 0);
    EXPECT_TRUE(log.lines().empty());

    auto everywhere = bind_debug_listener("zqp", "0.0.0.0", 0);
    ASSERT_TRUE(everywhere);
    // The warning names the port actually bound, not the 0 that was asked for.
    EXPECT_TRUE(log.has(spdlog::level::warn,
                        fmt::format("zqp: listening on 0.0.0.0:{} without authentication — any host that reaches it "
                                    "controls the emulator",
                                    everywhere->port())));
}

TEST(BindDebugListener, FailuresAreLoggedAndGiveNoListener) {
    remote_test::LogCapture log{"quorlan"};
    // The first listener stays in scope, which keeps its port occupied for the second attempt.
    auto taken = bind_debug_listener("dzrp", "127.0.0.1", 0);
    ASSERT_TRUE(taken);
    const std::uint16_t port = taken->port();
    EXPECT_FALSE(bind_debug_listener("dzrp", "127.0.0.1", port));
    EXPECT_TRUE(log.has(spdlog::level::err,
                        fmt::format("dzrp: port {0} on 127.0.0.1 is already in use — another Quorlan is probably "
                                    "running, and this one has no dzrp server. A debugger connecting to 127.0.0.1:{0} "
                                    "reaches that other process.",
                                    port)));
    // This address fails as text, before any question of binding. The documentation address below
    // is well formed and fails only when the system refuses to bind it, hence the system's own
    // wording in that message.
    EXPECT_FALSE(bind_debug_listener("zqp", "300.1.1.1", 11001));
    EXPECT_TRUE(log.has(spdlog::level::err, "zqp: cannot listen on 300.1.1.1:11001: '300.1.1.1' is not an IPv4 "
                                            "address: the debug servers listen on IPv4 only — this instance has no "
                                            "zqp server"));
    // 192.0.2.1 is a documentation address no host has.
    EXPECT_FALSE(bind_debug_listener("zqp", "192.0.2.1", 0));
    EXPECT_TRUE(log.has(spdlog::level::err, "zqp: cannot listen on 192.0.2.1:0: Cannot assign requested address — "
                                            "this instance has no zqp server"));
}

TEST(CheckListenAddress, OnlyThisHostsIpv4Addresses) {
    struct Case {
        const char* address;
        const char* error;  // empty: a server can listen there
    };
    for (const Case& c : {Case{"127.0.0.1", ""}, Case{"0.0.0.0", ""}, Case{"127.0.0.2", ""},
                          Case{"192.0.2.1", "192.0.2.1 is not an address of this host"},
                          Case{"::1", "'::1' is not an IPv4 address: the debug servers listen on IPv4 only"}}) {
        const auto checked = check_listen_address(c.address);
        // Success is turned into an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(checked ? "" : checked.error().to_string(), c.error) << c.address;
    }
}

// Fails the test if the server loop hands it anything: with an acceptor that only returns errors,
// there is no connection to open or refuse.
class NoClients final : public Server {
public:
    std::unique_ptr<Session> open(Accepted) override {
        ADD_FAILURE() << "no accept succeeds";
        return nullptr;
    }
    void refuse(Accepted) override { ADD_FAILURE() << "no accept succeeds"; }
};

TEST(RunServer, WaitsOneHundredMillisecondsAfterEachAcceptError) {
    remote_test::LogCapture log{"test"};
    // A real listener with a pending connection, so it stays readable, and
    // an acceptor that always fails.
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // sin_port stays zero, so the system chooses the port when the socket is bound; the listener
    // is asked for it further down.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(socket.get(), 4), 0);
    std::mutex mutex;
    std::vector<Clock::time_point> attempts;
    // Runs on the server's thread while the test thread reads the attempts, hence the mutex around
    // the vector.
    Listener listener(std::move(socket), [&](int) -> common::Result<Accepted> {
        std::lock_guard lock(mutex);
        attempts.push_back(Clock::now());
        return common::Error("injected failure");
    });
    const std::uint16_t port = listener.port();
    {
        // The server lives only inside this block, so that it is gone before the counts are
        // compared. An attempt already recorded but not yet logged would make the two differ.
        auto server = ServerThread::start([&](const Waker& stop) {
            auto events = Waker::create();
            NoClients clients;
            run_server(listener, *events, stop, common::log::get("test"), "test", clients);
        });
        ASSERT_TRUE(server.ok());
        const int client = remote_test::connect_loopback(port);
        ASSERT_GE(client, 0);
        // Four attempts, however slowly a busy machine runs the server.
        EXPECT_TRUE(test_support::eventually([&] {
            // The lock is held only for the size check, so that the acceptor can add attempts
            // between polls.
            std::lock_guard lock(mutex);
            return attempts.size() >= 4;
        }));
        ::close(client);
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(attempts.size(), 4u);
    // Only a lower bound is checked, because a busy machine can stretch the gaps at will. 99 ms
    // leaves one millisecond of slack below the nominal hundred.
    for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], 99ms) << i;
    // One log line per failed accept: no error is swallowed during the back-off and none is logged
    // twice.
    EXPECT_EQ(log.count("test: accept error: injected failure"), attempts.size());
}

}  // namespace
}  // namespace debugger::remote
