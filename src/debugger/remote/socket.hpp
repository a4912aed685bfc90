#pragma once
// TCP plumbing shared by the debug servers: owned descriptors, listeners
// bound at start-up, accepted clients and non-blocking reads and writes.
// Every descriptor is close-on-exec; accepted sockets are non-blocking.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/result.hpp"

namespace debugger::remote {

using common::Fd;

struct Accepted {
    Fd socket;
    std::string peer;  // "<address>:<port>"
    // It comes from a network link of the emulated machine, by whatever
    // address that link reached this host.
    bool from_guest_link = false;
};

// Takes the next connection from a listening socket.
using AcceptFunction = std::function<common::Result<Accepted>(int listen_fd)>;
common::Result<Accepted> accept_connection(int listen_fd);

class Listener {
public:
    Listener(Fd socket, AcceptFunction accept = accept_connection)
        : socket_(std::move(socket)), accept_(std::move(accept)) {}

    int fd() const { return socket_.get(); }
    std::uint16_t port() const;
    common::Result<Accepted> accept() const { return accept_(socket_.get()); }

private:
    Fd socket_;
    AcceptFunction accept_;
};

// Whether a debug server could listen on `address`: an IPv4 address of this
// host (or 0.0.0.0). The error says why not.
common::Result<void> check_listen_address(std::string_view address);

// Binds and listens on an IPv4 address for the server `protocol` ("dzrp",
// "zqp"). Failures are logged under the target "quorlan" and give none; a
// bind to an address outside 127.0.0.0/8 logs a warning, as nothing checks
// who connects.
std::optional<Listener> bind_debug_listener(std::string_view protocol, std::string_view address,
                                            std::uint16_t port);

// TCP_NODELAY, logging `warning` followed by the error when it fails.
void disable_nagle(int socket, const common::log::Logger& log, std::string_view warning);
// Keepalive probes after 10 s idle, every 5 s, 3 of them; a failure is
// logged at warn with the server's `protocol` prefix.
void enable_keepalive(int socket, const common::log::Logger& log, std::string_view protocol);

struct ReadOutcome {
    enum class Kind { Data, WouldBlock, End, Failed };
    Kind kind;
    std::size_t count = 0;
    std::string error;
};
ReadOutcome read_some(int socket, std::span<std::uint8_t> buffer);

// Bytes waiting to go out on a non-blocking socket, written in order.
class OutputBuffer {
public:
    void append(std::span<const std::uint8_t> bytes);
    void append(std::string_view text);
    bool empty() const { return sent_ == data_.size(); }
    // Writes what the socket takes now; false when a write fails or writes
    // nothing.
    bool flush(int socket);

private:
    std::string data_;
    std::size_t sent_ = 0;
};

}  // namespace debugger::remote
