/*
 * Opens IPv4 listening sockets, accepts connections and moves bytes without waiting. Both the
 * address check and the real bind parse their address with the same helper, so they accept the
 * same texts. An accepted connection carries its peer's text and whether it came over a guest
 * link, which is worked out while the socket is at hand. Reads and writes retry after a signal and
 * treat a socket that is not ready as a normal outcome, apart from failure.
 */
#include "debugger/remote/socket.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/host_addresses.hpp"
#include "common/listening_ports.hpp"

namespace debugger::remote {

namespace {


std::string address_text(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

bool set_option(int socket, int level, int name, int value) {
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

// Whether the peer is one of this host's addresses, or the address the
// connection reached (a self-connection by a route that lists no interface
// address), on a port a guest link connects from.
bool from_guest_link(int socket, const sockaddr_in& peer) {
    // A debugger running on this host also has a host address, so the address alone cannot decide:
    // without the port test, local clients would count as guest links too.
    if (!common::listening_ports::is_guest_link(ntohs(peer.sin_port))) return false;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // The accepted socket names the address the client reached, even when the listener is bound to
    // 0.0.0.0.
    const bool to_itself = ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                           local.ss_family == AF_INET &&
                           reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr == peer.sin_addr.s_addr;
    sockaddr_storage from{};
    std::memcpy(&from, &peer, sizeof peer);
    return to_itself || common::is_host_address(from);
}

}  // namespace

common::Result<Accepted> accept_connection(int listen_fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is asked
    // for here.
    const int socket = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) return common::Error(common::errno_text(errno));
    // Braced initialisers run left to right: the descriptor has an owner before the text is built,
    // so an exception there still closes it.
    return Accepted{Fd(socket), address_text(peer), from_guest_link(socket, peer)};
}

std::uint16_t Listener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Asks the kernel, so a listener bound to port 0 gives the port that was really assigned; 0
    // means the query failed.
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

namespace {

// The IPv4 address parsed into a socket address, or why it cannot be one.
common::Result<sockaddr_in> listen_address(std::string_view address, std::uint16_t port) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    // inet_pton needs a terminated string, hence the copy. It returns 1 only for a full dotted
    // address, so "localhost" and "::1" are rejected.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &bound.sin_addr) != 1) {
        return common::Error(fmt::format("'{}' is not an IPv4 address: the debug servers listen on IPv4 only", address));
    }
    return bound;
}

}  // namespace

common::Result<void> check_listen_address(std::string_view address) {
    // Port 0 lets the kernel pick a free port, so the answer depends on the address and not on
    // whether some port is taken. The trial socket never listens and is closed on return.
    auto bound = listen_address(address, 0);
    if (!bound) return bound.take_error();
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return common::errno_error();
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*bound), sizeof *bound) != 0) {
        if (errno == EADDRNOTAVAIL) return common::Error(fmt::format("{} is not an address of this host", address));
        return common::Error(fmt::format("cannot listen on {}: {}", address, common::errno_text(errno)));
    }
    return {};
}

std::optional<Listener> bind_debug_listener(std::string_view protocol, std::string_view address,
                                            std::uint16_t port) {
    const auto log = common::log::get("quorlan");
    const auto fail = [&](const std::string& error) {
        log->error("{}: cannot listen on {}:{}: {} — this instance has no {} server", protocol, address, port, error,
                   protocol);
        return std::nullopt;
    };
    auto bound = listen_address(address, port);
    if (!bound) return fail(bound.error().to_string());
    // Non-blocking, so a connection that vanishes between poll and accept gives an error instead
    // of blocking the server loop.
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return fail(common::errno_text(errno));
    // Must come before bind. It lets a restarted emulator bind while old connections linger in
    // TIME_WAIT; on Linux a port that another socket listens on is still refused, so the
    // EADDRINUSE branch keeps its meaning.
    set_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*bound), sizeof *bound) != 0) {
        if (errno == EADDRINUSE) {
            log->error("{}: port {} on {} is already in use — another Quorlan is probably running, and this one has "
                       "no {} server. A debugger connecting to {}:{} reaches that other process.",
                       protocol, port, address, protocol, address, port);
            return std::nullopt;
        }
        return fail(common::errno_text(errno));
    }
    if (::listen(socket.get(), SOMAXCONN) != 0) return fail(common::errno_text(errno));
    Listener listener(std::move(socket));
    // Registers the port really bound, which differs from `port` when that is 0.
    common::listening_ports::add(listener.port());
    if ((ntohl(bound->sin_addr.s_addr) >> 24) != 127) {
        log->warn("{}: listening on {}:{} without authentication — any host that reaches it controls the emulator",
                  protocol, address, listener.port());
    }
    return listener;
}

void disable_nagle(int socket, const common::log::Logger& log, std::string_view warning) {
    if (!set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1)) log->warn("{}: {}", warning, common::errno_text(errno));
}

void enable_keepalive(int socket, const common::log::Logger& log, std::string_view protocol) {
    // The chain stops at the first failure, so errno below belongs to that call. With these values
    // a silent peer is given up after about 10 + 3 × 5 = 25 s.
    const bool set = set_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1) &&
                     set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, 10) &&
                     set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, 5) &&
                     set_option(socket, IPPROTO_TCP, TCP_KEEPCNT, 3);
    if (!set) log->warn("{}: could not enable keepalive: {}", protocol, common::errno_text(errno));
}

ReadOutcome read_some(int socket, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t count = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (count > 0) return {ReadOutcome::Kind::Data, static_cast<std::size_t>(count), {}};
        // recv also returns 0 for an empty buffer, so callers must pass room for at least one byte
        // or they will see a false end.
        if (count == 0) return {ReadOutcome::Kind::End, 0, {}};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadOutcome::Kind::WouldBlock, 0, {}};
        return {ReadOutcome::Kind::Failed, 0, common::errno_text(errno)};
    }
}

void OutputBuffer::append(std::span<const std::uint8_t> bytes) {
    data_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void OutputBuffer::append(std::string_view text) { data_.append(text); }

bool OutputBuffer::flush(int socket) {
    while (!empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which by default ends the process. MSG_DONTWAIT keeps the call from blocking whatever
        // the socket's mode.
        const ssize_t count = ::send(socket, data_.data() + sent_, data_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            // Sent bytes stay in place and only the offset moves: after 4 of 10 bytes, the next
            // send starts at offset 4 with 6 left.
            sent_ += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // A full socket is not a failure: the caller gets true while empty() is still false, and
        // should flush again once the socket is writable.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    // The text and the offset are reset together, since empty() compares the two.
    data_.clear();
    sent_ = 0;
    return true;
}

}  // namespace debugger::remote
