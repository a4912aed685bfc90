/*
 * Runs a BridgeEndpoint against real TCP clients on loopback, with the test in the guest's place:
 * bytes a client sends come out of read_byte, and write_byte carries bytes the other way.
 * Connecting and disconnecting happen beside the test's own thread and show up in the captured
 * log, so the tests wait for the matching log line before they rely on either. One client is
 * served at a time while the next one waits. Bytes towards the guest pass through a queue of
 * limited size, and destroying the endpoint ends the client and releases the port.
 */
#include "frontend/esp/bridge.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/remote/server_fixture.hpp"
#include "support/loopback_port.hpp"
#include "support/paths.hpp"

namespace frontend::esp {
namespace {

using namespace std::chrono_literals;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge = BridgeEndpoint::open(port);
        ASSERT_TRUE(bridge);
        ASSERT_TRUE(log.has(spdlog::level::info, fmt::format("esp bridge: listening on 127.0.0.1:{}", port)));
    }

    // The first bridge line that starts with "esp bridge: 127.0.0.1:" and
    // ends with `tail`, waiting up to 20 seconds (a loaded machine starts
    // python slowly); empty when none came.
    std::string wait_for_client_line(std::string_view tail, std::size_t skip = 0) {
        // 2000 rounds of 10 ms make up the 20 seconds.
        for (int i = 0; i < 2000; ++i) {
            std::size_t seen = 0;
            for (const auto& line : log.lines()) {
                // The counter moves only when both ends of the line match. Each round scans the
                // log from the start, so an older match is found again: a test that wants the
                // second connection passes skip = 1.
                if (line.text.starts_with("esp bridge: 127.0.0.1:") && line.text.ends_with(tail) && seen++ == skip) {
                    return line.text;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    // What the guest receives within `wait`, or until `count` bytes came.
    std::string guest_reads(std::size_t count, std::chrono::milliseconds wait = 20000ms) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // An empty read_byte means nothing has arrived yet. Running out of time returns what came
        // so far, so asking for one byte with a short wait is how the tests check that the guest
        // receives nothing.
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (const auto byte = bridge->read_byte()) received.push_back(static_cast<char>(*byte));
            else std::this_thread::sleep_for(1ms);
        }
        return received;
    }
    void guest_writes(std::string_view bytes) {
        for (const char c : bytes) bridge->write_byte(static_cast<std::uint8_t>(c));
    }

    // The capture is declared before the endpoint and so outlives it, which lets it still record
    // what the endpoint logs while being destroyed. The second target is the one the failed-listen
    // message uses.
    remote_test::LogCapture log{"frontend::esp_bridge", "frontend::run"};
    const test_support::ReservedPort reserved;
    const std::uint16_t port = reserved.number();
    std::unique_ptr<BridgeEndpoint> bridge;
};

TEST_F(BridgeTest, APythonClientTakesTheModulesPlace) {
    // The client below must print exactly "world!", so these earlier bytes may not be kept for it.
    guest_writes("lost");  // nobody connected: dropped
    std::string client_output;
    // run_command returns only when the script has ended, and the script waits for the guest's
    // answer. It therefore needs a thread of its own while the test plays the guest.
    std::thread client([&] {
        const std::string script = fmt::format(
            "import socket, sys\n"
            "s = socket.create_connection(('127.0.0.1', {}))\n"
            "s.sendall(b'hello')\n"
            "data = b''\n"
            "while len(data) < 6:\n"
            "    chunk = s.recv(6 - len(data))\n"
            "    if not chunk: break\n"
            "    data += chunk\n"
            "sys.stdout.write(data.decode())\n"
            "s.close()\n",
            port);
        test_support::run_command("python3 -c \"" + script + "\"", &client_output);
    });
    EXPECT_NE(wait_for_client_line(" connected"), "");
    EXPECT_EQ(guest_reads(5), "hello");
    guest_writes("world!");
    // The join also makes client_output readable here, since the other thread writes it.
    client.join();
    EXPECT_EQ(client_output, "world!");
    EXPECT_NE(wait_for_client_line(" disconnected (peer closed)"), "");
    EXPECT_EQ(guest_reads(1, 50ms), "");
}

TEST_F(BridgeTest, ASecondClientWaitsForTheFirst) {
    const int first = remote_test::connect_loopback(port);
    ASSERT_GE(first, 0);
    EXPECT_NE(wait_for_client_line(" connected"), "");
    // The kernel completes this connection and accepts its bytes while it sits in the listen
    // backlog, so both calls succeed although the bridge is still busy with the first client.
    const int second = remote_test::connect_loopback(port);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(remote_test::send_all(second, "second"));
    EXPECT_EQ(guest_reads(1, 200ms), "");
    ASSERT_TRUE(remote_test::send_all(first, "first"));
    EXPECT_EQ(guest_reads(5), "first");
    guest_writes("to first");
    char buffer[16] = {};
    EXPECT_EQ(::recv(first, buffer, 8, MSG_WAITALL), 8);
    EXPECT_EQ(std::string(buffer, 8), "to first");

    ::close(first);
    EXPECT_NE(wait_for_client_line(" disconnected (peer closed)"), "");
    EXPECT_NE(wait_for_client_line(" connected", 1), "");
    EXPECT_EQ(guest_reads(6), "second");
    ::close(second);
}

TEST_F(BridgeTest, HostBytesBeyondTheQueueAreLostWhileTheGuestDoesNotRead) {
    const int client = remote_test::connect_loopback(port);
    EXPECT_NE(wait_for_client_line(" connected"), "");
    std::string sent(3 * BridgeEndpoint::queue_capacity, '\0');
    // 251 is prime, so the pattern does not line up with blocks of a power of two, and a lost or
    // repeated block would show.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i % 251);
    ASSERT_TRUE(remote_test::send_all(client, sent));
    // The reader takes it all in, to the end, while the guest reads nothing.
    ::shutdown(client, SHUT_WR);
    // Waiting for the end matters: reading earlier would make room in the queue and let later
    // bytes in.
    EXPECT_NE(wait_for_client_line(" disconnected (peer closed)"), "");
    std::string received;
    while (const auto byte = bridge->read_byte()) received.push_back(static_cast<char>(*byte));
    // The queue keeps the oldest bytes and drops what comes after it is full.
    EXPECT_EQ(received, sent.substr(0, BridgeEndpoint::queue_capacity));
    ::close(client);
}

TEST_F(BridgeTest, DroppingTheEndpointEndsTheClientAndFreesThePort) {
    const int client = remote_test::connect_loopback(port);
    ASSERT_GE(client, 0);
    EXPECT_NE(wait_for_client_line(" connected"), "");
    // Descriptors left open across exec would let a child process hold the port or the connection.
    for (const int fd : remote_test::server_descriptors()) EXPECT_TRUE(remote_test::close_on_exec(fd)) << fd;

    bridge.reset();
    EXPECT_NE(wait_for_client_line(" disconnected (the guest endpoint went away)"), "");
    EXPECT_EQ(remote_test::read_to_end(client), "");
    ::close(client);

    bridge = BridgeEndpoint::open(port);
    EXPECT_TRUE(bridge) << "the port is still taken";
    // This endpoint has no client, so its shutdown must not depend on one connecting.
    const auto start = std::chrono::steady_clock::now();
    bridge.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(BridgeTest, APortInUseAttachesNothing) {
    // The endpoint from SetUp still holds the port.
    EXPECT_EQ(BridgeEndpoint::open(port), nullptr);
    const std::string expected =
        fmt::format("esp bridge: cannot listen on port {}: Address already in use; nothing attached", port);
    bool found = false;
    for (const auto& line : log.lines()) {
        found |= line.level == spdlog::level::err && line.target == "frontend::run" && line.text == expected;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace frontend::esp
