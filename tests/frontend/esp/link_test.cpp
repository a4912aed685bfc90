// Real link threads against test servers on 127.0.0.1 and ::1. Names resolve
// through an injected resolver, never through DNS.

#include "frontend/esp/link.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/listening_ports.hpp"
#include "debugger/remote/server_fixture.hpp"
#include "debugger/remote/socket.hpp"
#include "frontend/esp/esp_at.hpp"
#include "frontend/esp/fake_links.hpp"
#include "support/eventually.hpp"

namespace frontend::esp {
namespace {

using namespace std::chrono_literals;
using esp_test::drain;
using esp_test::feed;
using esp_test::talk;

// "echo.test" stands for 127.0.0.1; numeric addresses go to the system
// resolver, which parses them without a lookup; every other name fails.
LinkSettings test_settings(std::chrono::milliseconds connect_timeout = 8000ms) {
    return {[](std::string_view host, std::uint16_t port, bool udp) -> std::vector<PeerAddress> {
                if (host == "echo.test") return system_resolve("127.0.0.1", port, udp);
                if (host == "127.0.0.1" || host == "::1" || host == "[::1]") return system_resolve(host, port, udp);
                return {};
            },
            connect_timeout};
}

// What the module's firmware answers to a connection that fails: the
// command's ERROR, then the link's end. No CONNECT, and no second reply for
// the guest's next command to take as its own.
const std::string connect_failure = "\r\nERROR\r\nCLOSED\r\n";

// Reads from the engine until its output ends with the ERROR of a failed
// command, for at most 20 seconds, then whatever the engine has at once.
std::string failure_reply(EspAtEndpoint& from) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!output.ends_with("ERROR\r\n") && std::chrono::steady_clock::now() < deadline) {
        if (const auto byte = from.read_byte()) {
            output.push_back(static_cast<char>(*byte));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return output + drain(from);
}

// A socket bound to the loopback address of a family, port chosen by the system.
int bound_socket(int family, int type, std::uint16_t& port) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

class LinkTest : public ::testing::Test {
protected:
    // Reads from the engine until the output so far ends with `tail`, for
    // at most 20 seconds.
    std::string read_until(std::string_view tail) { return read_until(engine, tail); }
    static std::string read_until(EspAtEndpoint& from, std::string_view tail) {
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!output.ends_with(tail) && std::chrono::steady_clock::now() < deadline) {
            if (const auto byte = from.read_byte()) {
                output.push_back(static_cast<char>(*byte));
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return output;
    }
    // Waits until `text` has been logged `times` times.
    bool logged(std::string_view text, std::size_t times = 1) {
        test_support::eventually([&] { return log.count(text) >= times; });
        return log.count(text) == times;
    }

    remote_test::LogCapture log{"frontend::esp_at"};
    EspAtEndpoint engine{thread_link_starter(test_settings())};
};

TEST_F(LinkTest, TcpEchoDeliversDataAfterPendingOutput) {
    std::uint16_t port = 0;
    const int listener = bound_socket(AF_INET, SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread server([listener] {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[256];
        ssize_t count;
        while ((count = ::recv(client, buffer, sizeof buffer, 0)) > 0) ::send(client, buffer, count, MSG_NOSIGNAL);
        ::close(client);
    });

    feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"echo.test\",{}\r\n", port));
    EXPECT_EQ(read_until("CONNECT\r\n\r\nOK\r\n"), "CONNECT\r\n\r\nOK\r\n");
    EXPECT_TRUE(log.has(spdlog::level::info, fmt::format("esp: connect echo.test:{} -> 127.0.0.1:{}", port, port)));

    // Two sends queued back to back go out in order; the echo waits behind
    // the replies the guest has not read.
    feed(engine, "AT+CIPSEND=3\r\nabcAT+CIPSEND=3\r\ndef");
    std::this_thread::sleep_for(200ms);
    feed(engine, "AT\r\n");
    const std::string replies = "\r\nOK\r\n> \r\nRecv 3 bytes\r\n\r\nSEND OK\r\n";
    std::string output = read_until(replies + replies + "\r\nOK\r\n");
    EXPECT_EQ(output, replies + replies + "\r\nOK\r\n");
    output = read_until("def");
    EXPECT_TRUE(output == "\r\n+IPD,6:abcdef" || output == "\r\n+IPD,3:abc\r\n+IPD,3:def") << output;

    EXPECT_EQ(talk(engine, "AT+CIPCLOSE\r\n"), "CLOSED\r\n\r\nOK\r\n");
    EXPECT_TRUE(logged("esp: 6 bytes in, 6 out, closed by guest"));
    EXPECT_EQ(drain(engine), "") << "no event follows a close by the guest";
    server.join();
    ::close(listener);
}

TEST_F(LinkTest, PeerCloseReportsClosedAndStatusFour) {
    std::uint16_t port = 0;
    const int listener = bound_socket(AF_INET, SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread server([listener] {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::send(client, "bye", 3, MSG_NOSIGNAL);
        ::close(client);
    });
    feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", port));
    EXPECT_EQ(read_until("CLOSED\r\n"), "CONNECT\r\n\r\nOK\r\n\r\n+IPD,3:byeCLOSED\r\n");
    EXPECT_TRUE(logged("esp: 3 bytes in, 0 out, closed by peer"));
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPCLOSE\r\n"), "\r\nERROR\r\n");
    server.join();
    ::close(listener);
}

// A debug server of this process on loopback: the guest gets the ordinary
// connect failure, and each refusal is logged.
TEST_F(LinkTest, TheEmulatorsOwnListeningPortsAreRefused) {
    const std::optional<::debugger::remote::Listener> server =
        ::debugger::remote::bind_debug_listener("zqp", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    const std::string refusal =
        fmt::format("esp: refused a link to 127.0.0.1:{}: the emulator itself listens there", server->port());
    for (int attempt = 0; attempt < 2; ++attempt) {
        feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", server->port()));
        EXPECT_EQ(failure_reply(engine), connect_failure);
    }
    EXPECT_EQ(log.count(refusal), 2u);
}

// Every address the system lists for this host's interfaces with the port
// set, each IPv4 one also in its IPv4-mapped IPv6 form.
std::vector<PeerAddress> interface_addresses(std::uint16_t port) {
    std::vector<PeerAddress> found;
    ifaddrs* list = nullptr;
    EXPECT_EQ(::getifaddrs(&list), 0);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        PeerAddress peer;
        if (entry->ifa_addr->sa_family == AF_INET) {
            auto v4 = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            v4.sin_port = htons(port);
            std::memcpy(&peer.storage, &v4, sizeof v4);
            peer.length = sizeof v4;
            found.push_back(peer);
            sockaddr_in6 mapped{};
            mapped.sin6_family = AF_INET6;
            mapped.sin6_port = htons(port);
            mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xFF;
            std::memcpy(&mapped.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
            std::memcpy(&peer.storage, &mapped, sizeof mapped);
            peer.length = sizeof mapped;
            found.push_back(peer);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            auto v6 = *reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            v6.sin6_port = htons(port);
            std::memcpy(&peer.storage, &v6, sizeof v6);
            peer.length = sizeof v6;
            found.push_back(peer);
        }
    }
    ::freeifaddrs(list);
    return found;
}

// A debug server listening on every address: a link to any of this host's
// addresses on its port is refused before it connects, and the server sees
// no connection.
TEST(LinkToThisHost, EveryAddressOfThisHostIsRefusedOnTheEmulatorsPorts) {
    remote_test::LogCapture log{"frontend::esp_at"};
    const std::optional<::debugger::remote::Listener> server =
        ::debugger::remote::bind_debug_listener("zqp", "0.0.0.0", 0);
    ASSERT_TRUE(server);
    const std::vector<PeerAddress> addresses = interface_addresses(server->port());
    ASSERT_GE(addresses.size(), 2u) << "loopback at least";
    const LinkSettings settings{[&](std::string_view host, std::uint16_t, bool) -> std::vector<PeerAddress> {
                                    return {addresses.at(std::stoul(std::string(host.substr(5))))};
                                },
                                2000ms};
    EspAtEndpoint engine{thread_link_starter(settings)};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"host.{}\",{}\r\n", i, server->port()));
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!output.ends_with("\r\n\r\nOK\r\n") && !output.ends_with("ERROR\r\n") &&
               std::chrono::steady_clock::now() < deadline) {
            if (const auto byte = engine.read_byte()) {
                output.push_back(static_cast<char>(*byte));
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        output += drain(engine);
        EXPECT_EQ(output, connect_failure) << peer_text(addresses[i]);
        if (output.ends_with("OK\r\n")) talk(engine, "AT+CIPCLOSE\r\n");
    }
    EXPECT_TRUE(log.matching("esp: connect host.").empty()) << "refused before connecting";
    EXPECT_FALSE(::debugger::remote::accept_connection(server->fd()).ok()) << "nothing reached the server";
}

// While a TCP link is open the listeners of this process know the port it
// connects from, and forget it once the link has ended.
TEST_F(LinkTest, AnOpenLinksLocalPortIsKnownAsTheGuests) {
    std::uint16_t port = 0;
    const int listener = bound_socket(AF_INET, SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener, 1), 0);
    feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", port));
    EXPECT_EQ(read_until("CONNECT\r\n\r\nOK\r\n"), "CONNECT\r\n\r\nOK\r\n");
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int accepted = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(common::listening_ports::is_guest_link(ntohs(peer.sin_port)));
    EXPECT_EQ(talk(engine, "AT+CIPCLOSE\r\n"), "CLOSED\r\n\r\nOK\r\n");
    EXPECT_TRUE(logged("esp: 0 bytes in, 0 out, closed by guest"));
    EXPECT_TRUE(test_support::eventually(
        [&] { return !common::listening_ports::is_guest_link(ntohs(peer.sin_port)); }));
    ::close(accepted);
    ::close(listener);
}

TEST_F(LinkTest, UdpOnBothFamiliesCutsLongDatagramsAndPassesEmptyOnes) {
    const struct {
        int family;
        const char* host;
        const char* peer;
    } cases[] = {{AF_INET, "127.0.0.1", "127.0.0.1"}, {AF_INET6, "[::1]", "[::1]"}, {AF_INET6, "::1", "[::1]"}};
    std::size_t closed = 0;
    for (const auto& c : cases) {
        std::uint16_t port = 0;
        const int server = bound_socket(c.family, SOCK_DGRAM, port);
        feed(engine, fmt::format("AT+CIPSTART=\"UDP\",\"{}\",{}\r\n", c.host, port));
        EXPECT_EQ(read_until("CONNECT\r\n\r\nOK\r\n"), "CONNECT\r\n\r\nOK\r\n") << c.host;
        EXPECT_TRUE(log.has(spdlog::level::info, fmt::format("esp: connect {}:{} -> {}:{}", c.host, port, c.peer, port)));
        EXPECT_EQ(talk(engine, "AT+CIPSEND=4\r\nping"), "\r\nOK\r\n> \r\nRecv 4 bytes\r\n\r\nSEND OK\r\n");

        char buffer[4096];
        sockaddr_storage client{};
        socklen_t length = sizeof client;
        const ssize_t count = ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length);
        EXPECT_EQ(std::string(buffer, count > 0 ? count : 0), "ping") << c.host;
        EXPECT_EQ(client.ss_family, c.family);

        std::string datagram(3000, '\0');
        for (std::size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<char>('a' + i % 26);
        ::sendto(server, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
        ::sendto(server, "", 0, 0, reinterpret_cast<sockaddr*>(&client), length);
        EXPECT_EQ(read_until("\r\n+IPD,0:"), "\r\n+IPD,2048:" + datagram.substr(0, 2048) + "\r\n+IPD,0:") << c.host;
        EXPECT_EQ(talk(engine, "AT+CIPCLOSE\r\n"), "CLOSED\r\n\r\nOK\r\n");
        // Each case's thread has logged its end before the next case (or test) starts.
        EXPECT_TRUE(logged("esp: 2048 bytes in, 4 out, closed by guest", ++closed)) << c.host;
        ::close(server);
    }
}

TEST_F(LinkTest, NameThatDoesNotResolve) {
    feed(engine, "AT+CIPSTART=\"TCP\",\"nowhere.test\",80\r\n");
    EXPECT_EQ(read_until("ERROR\r\n"), "+CIPSTART:DNS Fail\r\n\r\nERROR\r\n");
    EXPECT_TRUE(log.has(spdlog::level::info, "esp: nowhere.test:80 did not resolve"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(drain(engine), "");
}

TEST_F(LinkTest, RefusedConnection) {
    std::uint16_t port = 0;
    const int unused = bound_socket(AF_INET, SOCK_STREAM, port);  // bound, never listening
    feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", port));
    const std::string reply = failure_reply(engine);
    EXPECT_EQ(reply, connect_failure);
    EXPECT_EQ(reply.find("CONNECT"), std::string::npos) << "a tool reading CO... takes it for connected";
    EXPECT_TRUE(log.has(spdlog::level::info,
                        fmt::format("esp: connect 127.0.0.1:{} -> 127.0.0.1:{}: Connection refused", port, port)));
    // The next command's reply is its own.
    EXPECT_EQ(talk(engine, "ATE0\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
    ::close(unused);
}

// Every failed link, whatever failed, spends one budget of log lines; the
// name the guest gave reaches the log escaped.
TEST_F(LinkTest, FailuresShareOneLogBudgetAndNamesAreEscaped) {
    LinkSettings settings = test_settings();
    settings.failure_log = std::make_shared<LogBudget>(2, 24h);
    EspAtEndpoint budgeted{thread_link_starter(settings)};
    std::uint16_t port = 0;
    const int unused = bound_socket(AF_INET, SOCK_STREAM, port);  // bound, never listening
    feed(budgeted, "AT+CIPSTART=\"TCP\",\"\x1B[2J\x9B[31mevil\x07\xFF\",80\r\n");
    EXPECT_EQ(read_until(budgeted, "ERROR\r\n"), "+CIPSTART:DNS Fail\r\n\r\nERROR\r\n");
    for (int i = 0; i < 2; ++i) {
        feed(budgeted, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", port));
        EXPECT_EQ(failure_reply(budgeted), connect_failure);
    }
    // The command line reads bytes that are not UTF-8 as U+FFFD.
    EXPECT_TRUE(log.has(spdlog::level::info,
                        "esp: \\x1B[2J\xEF\xBF\xBD[31mevil\\x07\xEF\xBF\xBD:80 did not resolve"));
    EXPECT_EQ(log.matching(fmt::format("-> 127.0.0.1:{}: Connection refused", port)).size(), 1u)
        << "the third failure is held back";
    ::close(unused);
}

TEST(LinkTimeout, ConnectGivesUpAfterTheTimeoutOnAFullBacklog) {
    remote_test::LogCapture log{"frontend::esp_at"};
    std::uint16_t port = 0;
    const int listener = bound_socket(AF_INET, SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener, 0), 0);
    // Connect until one connection hangs: the accept queue is full.
    std::vector<int> fillers;
    bool hanging = false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 16 && !hanging; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd waiting{fd, POLLOUT, 0};
        hanging = ::poll(&waiting, 1, 1000) == 0;
    }
    ASSERT_TRUE(hanging);

    EspAtEndpoint engine{thread_link_starter(test_settings(300ms))};
    const auto start = std::chrono::steady_clock::now();
    feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", port));
    const std::string reply = failure_reply(engine);
    EXPECT_EQ(reply, connect_failure);
    EXPECT_EQ(reply.find("CONNECT"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(log.has(spdlog::level::info,
                        fmt::format("esp: connect 127.0.0.1:{} -> 127.0.0.1:{}: Connection timed out", port, port)));
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

// Strips the "\r\n+IPD,n:" headers from the engine's output.
class IpdReader {
public:
    void take(char c) {
        if (left_ > 0) {
            data += c;
            --left_;
            return;
        }
        header_ += c;
        if (c != ':') return;
        const std::size_t comma = header_.find(',');
        left_ = std::stoul(header_.substr(comma + 1));
        header_.clear();
    }
    std::string data;

private:
    std::string header_;
    std::size_t left_ = 0;
};

TEST_F(LinkTest, APeerFloodingAGuestThatDoesNotReadIsHeldBack) {
    constexpr std::size_t total = 10 * 1024 * 1024;
    std::string payload(total, '\0');
    for (std::size_t i = 0; i < total; ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);

    std::uint16_t port = 0;
    const int listener = bound_socket(AF_INET, SOCK_STREAM, port);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::atomic<std::size_t> sent{0};
    std::thread server([&] {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        while (sent.load() < total) {
            const ssize_t count = ::send(client, payload.data() + sent.load(), std::min<std::size_t>(65536, total - sent.load()),
                                         MSG_NOSIGNAL);
            if (count <= 0) break;
            sent.fetch_add(static_cast<std::size_t>(count));
        }
        ::close(client);
    });

    feed(engine, fmt::format("AT+CIPSTART=\"TCP\",\"127.0.0.1\",{}\r\n", port));
    EXPECT_EQ(read_until("CONNECT\r\n\r\nOK\r\n"), "CONNECT\r\n\r\nOK\r\n");
    const std::uint64_t resident_before = remote_test::resident_bytes();
    // The guest reads nothing: the peer stalls once the queue and the
    // socket buffers are full.
    std::size_t previous = 0;
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(100ms);
        quiet = sent.load() == previous ? quiet + 1 : 0;
        previous = sent.load();
    }
    EXPECT_LT(sent.load(), total);
    EXPECT_LT(remote_test::resident_bytes(), resident_before + 4 * 1024 * 1024);

    // A bound against a hang only: reading 10 MB a byte at a time takes tens
    // of seconds under the sanitizers on a loaded machine.
    IpdReader reader;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (reader.data.size() < total && std::chrono::steady_clock::now() < deadline) {
        if (const auto byte = engine.read_byte()) reader.take(static_cast<char>(*byte));
        else std::this_thread::sleep_for(100us);
    }
    EXPECT_TRUE(reader.data == payload) << "received " << reader.data.size() << " bytes";
    EXPECT_EQ(read_until("CLOSED\r\n"), "CLOSED\r\n");
    server.join();
    ::close(listener);
}

}  // namespace
}  // namespace frontend::esp
