/*
 * Carries one TCP or UDP link of the emulated module on a detached thread of its own. The thread
 * resolves the host, refuses addresses where this process listens, connects, and then alternates
 * between the guest's commands and the socket until either side ends the link. It shares no state
 * with the endpoint except two channels: commands come in on one, and connection results, data and
 * the close go out on the other. Dropping the channel ends is itself a signal, which is how each
 * side learns that the other has gone.
 */
#include "frontend/esp/link.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/host_addresses.hpp"
#include "common/listening_ports.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "debugger/remote/socket.hpp"
#include "frontend/esp/log_budget.hpp"

namespace frontend::esp {

namespace {

using debugger::remote::Fd;

// Bounds both a wait for network data and a pause for a slow guest, and so how long a queued
// command may go unnoticed by an idle link.
constexpr auto receive_timeout = std::chrono::milliseconds(10);

// One logger for every link: a link thread, detached, may end after the
// program's main thread has begun to tear the loggers down, so it holds no
// reference of its own to release then.
const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::esp_at");
    return instance;
}


bool set_blocking(int socket, bool blocking) {
    // The current flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connects a TCP socket within `timeout`; the error text on failure.
std::optional<std::string> connect_tcp(int socket, const PeerAddress& peer, std::chrono::milliseconds timeout) {
    // A blocking connect would wait as long as the system likes; non-blocking, the wait moves into
    // poll, where `timeout` applies.
    if (!set_blocking(socket, false)) return common::errno_text(errno);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer.storage), peer.length) != 0) {
        if (errno != EINPROGRESS) return common::errno_text(errno);
        // A fixed deadline, so that a poll interrupted by a signal resumes with the time left
        // instead of the full timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // Also keeps a negative count from poll, which would take it as a wait without end.
            if (left.count() <= 0) return common::errno_text(ETIMEDOUT);
            pollfd waiting{socket, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return common::errno_text(errno);
            if (ready == 0) return common::errno_text(ETIMEDOUT);
            break;
        }
        // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR
        // tells which.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return common::errno_text(errno);
        if (error != 0) return common::errno_text(error);
    }
    // The pump relies on a blocking socket: otherwise recv would return at once and make the loop
    // spin, and send_all would take a full send buffer for a broken link.
    if (!set_blocking(socket, true)) return common::errno_text(errno);
    return std::nullopt;
}

std::uint16_t port_of(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// Binds a socket to any local address of the peer's family, a port chosen
// by the system.
std::optional<std::string> bind_any(int socket, const PeerAddress& peer) {
    // Zeroed, it means the wildcard address and port 0 in either family, and port 0 lets the
    // system choose.
    sockaddr_storage local{};
    local.ss_family = peer.storage.ss_family;
    const socklen_t length = peer.storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), length) != 0) return common::errno_text(errno);
    return std::nullopt;
}

// Binds a UDP socket with bind_any and connects it to the peer.
std::optional<std::string> connect_udp(int socket, const PeerAddress& peer) {
    if (auto failure = bind_any(socket, peer)) return failure;
    // No packet is exchanged here. Connecting fixes the peer, so send needs no address and
    // datagrams from other senders are not delivered to this socket.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer.storage), peer.length) != 0) {
        return common::errno_text(errno);
    }
    return std::nullopt;
}

// Repeats until all bytes are handed over, since send on a stream may take only part: of 2048
// bytes it may accept 1500, and the next turn offers the remaining 548.
bool send_all(int socket, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a SIGPIPE,
        // which would by default end the whole process.
        const ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Whether the address is one of this host's, asked now, on a port this
// process listens on: the guest must not reach the debug servers.
bool reaches_this_process(const PeerAddress& peer) {
    // Both must hold: a listed port on another machine is allowed, and so is an unlisted port on
    // this one.
    return common::listening_ports::contains(port_of(peer.storage)) && common::is_host_address(peer.storage);
}

// The local port a TCP link connects from, known to the listeners of this
// process from before the connect until the link ends.
class GuestPort {
public:
    GuestPort() = default;
    // A copy would withdraw the same port twice, the first time while the link still used it.
    GuestPort(const GuestPort&) = delete;
    GuestPort& operator=(const GuestPort&) = delete;
    ~GuestPort() {
        // Port 0 means nothing was held, as with a UDP link or one whose bind failed.
        if (port_ != 0) common::listening_ports::remove_guest_link(port_);
    }

    // Takes the port the socket is bound to; the error text when it cannot be read.
    std::optional<std::string> hold(int socket) {
        // Needs a socket that is already bound; the port is read back because the system picked
        // it.
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return common::errno_text(errno);
        }
        port_ = port_of(local);
        common::listening_ports::add_guest_link(port_);
        return std::nullopt;
    }

private:
    std::uint16_t port_ = 0;
};

// One link from resolving to closing, living on the link thread's stack. Its destruction drops the
// thread's channel ends, so the endpoint sees the link as gone even if no closing event was sent.
class Link {
public:
    // address_ is built from request_, not from the parameter, whose host has been moved away by
    // then; request_ must therefore stay declared before address_. The host is the guest's own
    // text, so control characters are escaped before it reaches the log.
    Link(LinkRequest request, const LinkSettings& settings)
        : request_(std::move(request)),
          settings_(settings),
          address_(fmt::format("{}:{}", common::escape_controls(request_.host), request_.port)) {}

    void run() {
        if (connect()) pump();
    }

private:
    bool connect() {
        const std::vector<PeerAddress> peers = settings_.resolve(request_.host, request_.port, request_.udp);
        if (peers.empty()) {
            fail(spdlog::level::info, fmt::format("esp: {} did not resolve", address_), EspLinkEvent::Kind::DnsFail);
            return false;
        }
        // Only the first address is tried; a failure there is final for this link.
        const PeerAddress& peer = peers.front();
        const std::string peer_name = peer_text(peer);
        // Tested on the resolved address, not the name, so a name that leads back to this host is
        // caught too. The connect below uses this same address without a second lookup.
        if (reaches_this_process(peer)) {
            fail(spdlog::level::warn,
                 fmt::format("esp: refused a link to {}: the emulator itself listens there", peer_name));
            return false;
        }
        socket_ = Fd(::socket(peer.storage.ss_family, (request_.udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
        std::optional<std::string> failure;
        if (!socket_) {
            failure = common::errno_text(errno);
        } else if (request_.udp) {
            failure = connect_udp(socket_.get(), peer);
        } else {
            // The explicit bind gives the socket its port before the connect, so that the port is
            // already registered when a listener of this process could see the connection arrive.
            failure = bind_any(socket_.get(), peer);
            if (!failure) failure = guest_port_.hold(socket_.get());
            if (!failure) failure = connect_tcp(socket_.get(), peer, settings_.connect_timeout);
        }
        if (failure) {
            fail(spdlog::level::info, fmt::format("esp: connect {} -> {}: {}", address_, peer_name, *failure));
            return false;
        }
        logger()->info("esp: connect {} -> {}", address_, peer_name);
        // 10 ms become 10,000 microseconds. With this limit recv gives up regularly and pump gets
        // to look at the commands again.
        const timeval timeout{0, static_cast<suseconds_t>(receive_timeout.count() * 1000)};
        if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            report(EspLinkEvent::Kind::ConnectFail);
            return false;
        }
        // Reported only after the last step that can fail, so CONNECT is not followed by a connect
        // failure.
        report(EspLinkEvent::Kind::Connected);
        return true;
    }

    void pump() {
        for (;;) {
            // Commands go before incoming data: each one handled restarts the loop, and the socket
            // is read only when none is waiting.
            if (std::optional<EspLinkCommand> command = request_.commands.try_receive()) {
                if (command->kind == EspLinkCommand::Kind::Close) return closed_by_guest();
                if (!transmit(command->bytes)) return;
                continue;
            }
            if (request_.commands.senders_gone()) return closed_by_guest();
            // The event channel itself has no bound, so the limit is kept here. While it is
            // reached the socket is left unread, but commands are still served on each turn.
            if (request_.events.pending_units() >= unread_event_limit) {
                // The engine has not read what came before: let the peer wait.
                std::this_thread::sleep_for(receive_timeout);
                continue;
            }
            if (!receive()) return;
        }
    }

    bool transmit(const std::vector<std::uint8_t>& bytes) {
        bytes_out_ += bytes.size();
        // A UDP payload goes out in a single send because each call makes one datagram; a stream
        // may be sent in parts.
        const bool sent = request_.udp ? ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0
                                       : send_all(socket_.get(), bytes);
        if (!sent) report(EspLinkEvent::Kind::Closed);
        return sent;
    }

    // False when the link has ended.
    bool receive() {
        const ssize_t count = ::recv(socket_.get(), buffer_.data(), buffer_.size(), 0);
        // Zero bytes is an empty datagram on UDP and is passed on as data of length 0; on TCP it
        // means the peer has closed.
        if (count > 0 || (count == 0 && request_.udp)) {
            bytes_in_ += static_cast<std::uint64_t>(count);
            EspLinkEvent data{EspLinkEvent::Kind::Data, {buffer_.begin(), buffer_.begin() + count}};
            // Disconnected means the endpoint has dropped the link, so there is nobody left to
            // read for and the pump ends.
            return request_.events.try_send(std::move(data)) != SendResult::Disconnected;
        }
        if (count == 0) {
            logger()->info("esp: {} bytes in, {} out, closed by peer", bytes_in_, bytes_out_);
            report(EspLinkEvent::Kind::Closed);
            return false;
        }
        // The receive timeout ran out without data: the link is still up.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        report(EspLinkEvent::Kind::Closed);
        return false;
    }

    // The result is ignored because it can only fail when the endpoint has already dropped its
    // receiver.
    void report(EspLinkEvent::Kind kind) { request_.events.try_send({kind, {}}); }

    // A link that could not be made: reported to the guest, and logged
    // within the failure budget.
    void fail(spdlog::level::level_enum level, const std::string& line,
              EspLinkEvent::Kind kind = EspLinkEvent::Kind::ConnectFail) {
        // No value means the budget is spent and the line is left out. Otherwise the value counts
        // the failures held back, and 3 adds " (3 more failed, not logged)". The guest gets its
        // event either way.
        if (const std::optional<std::uint64_t> held = settings_.failure_log->take()) {
            logger()->log(level, "{}{}", line, *held == 0 ? "" : fmt::format(" ({} more failed, not logged)", *held));
        }
        report(kind);
    }

    void closed_by_guest() { logger()->info("esp: {} bytes in, {} out, closed by guest", bytes_in_, bytes_out_); }

    LinkRequest request_;
    // A reference, so the settings must outlive the link; the thread's closure holds them for that
    // long.
    const LinkSettings& settings_;
    const std::string address_;
    // Must stay declared before socket_, since members are destroyed in reverse order.
    GuestPort guest_port_;  // released after the socket closes
    Fd socket_;
    std::array<std::uint8_t, receive_chunk> buffer_{};
    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;
};

}  // namespace

std::string peer_text(const PeerAddress& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.storage.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(peer.storage);
        ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
        return fmt::format("[{}]:{}", text, ntohs(address.sin6_port));
    }
    const auto& address = reinterpret_cast<const sockaddr_in&>(peer.storage);
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

std::vector<PeerAddress> system_resolve(std::string_view host, std::uint16_t port, bool udp) {
    // Accepts an IPv6 literal in URL form: "[::1]" is looked up as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    // The service is always a number here, so no lookup by service name is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The view need not end in a null character, hence the string copy. A failed lookup gives an
    // empty list, which the link reports as a DNS failure.
    if (::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found) != 0) return {};
    std::vector<PeerAddress> peers;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Keeps the copy below within the storage.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        PeerAddress peer;
        std::memcpy(&peer.storage, entry->ai_addr, entry->ai_addrlen);
        peer.length = entry->ai_addrlen;
        peers.push_back(peer);
    }
    ::freeaddrinfo(found);
    // The entries are copies, so they stay valid after the system's list has been freed.
    return peers;
}

// Returns only when the link has ended or could not be made, so it belongs on a thread of its own.
void esp_link_thread(LinkRequest request, const LinkSettings& settings) { Link(std::move(request), settings).run(); }

LinkStarter thread_link_starter(LinkSettings settings) {
    return [settings = std::move(settings)](LinkRequest request) -> common::Result<void> {
        try {
            // The thread takes its own copy of the settings, because Link keeps a reference and
            // may outlive the starter. Nobody joins it: it ends when the link fails or closes, or
            // once the endpoint drops its channel ends.
            std::thread([request = std::move(request), settings]() mutable {
                esp_link_thread(std::move(request), settings);
            }).detach();
        } catch (const std::system_error& error) {
            // Turns the failed start into a result, which open_link answers like a failed connect.
            return common::Error(fmt::format("cannot start a link thread: {}", error.what()));
        }
        return common::success();
    };
}

}  // namespace frontend::esp
