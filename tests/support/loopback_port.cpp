/*
 * Gives tests TCP ports to listen on without meeting each other, and a client socket to reach a
 * listener. A reserved port is chosen by the kernel and kept bound but not listening; a fixed one
 * is first locked through a file, then probed with a real bind and listen. Both bind through the
 * same SO_REUSEADDR helper, because Linux lets a second socket bind a held port when both have set
 * that option and neither listens.
 */
#include "support/loopback_port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/result.hpp"
#include "support/paths.hpp"

namespace test_support {
namespace {

sockaddr_in loopback(std::uint16_t port, in_addr_t address = INADDR_LOOPBACK) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address);
    bound.sin_port = htons(port);
    return bound;
}

common::Fd reusing_socket() {
    common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int reuse = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    return fd;
}

// The lock file of `port`, readable by every user, so that each user's tests
// can lock it; in /tmp, not $TMPDIR, so that every tree finds the same one.
common::Fd open_lock_file(std::uint16_t port) {
    const std::string path = fmt::format("/tmp/quorlan-test-port-{}.lock", port);
    // A file another user made is opened without O_CREAT, which a sticky
    // folder may refuse for it.
    common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Only a missing file is created; any other error goes to the failure below. Read-only access
    // is enough, since flock needs no writable descriptor.
    if (!fd && errno == ENOENT) fd = common::Fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) ADD_FAILURE() << "cannot open " << path << ": " << common::errno_text();
    return fd;
}

}  // namespace

ReservedPort::ReservedPort() : socket_(reusing_socket()) {
    sockaddr_in address = loopback(0, INADDR_ANY);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose, and getsockname then overwrites the zero in address with the
    // port chosen. If either call fails, number_ stays 0.
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot reserve a port: " << common::errno_text();
        return;
    }
    number_ = ntohs(address.sin_port);
}

FixedPortTurn::FixedPortTurn(std::uint16_t port) : lock_(open_lock_file(port)) {
    if (lock_) {
        int locked = 0;
        // flock blocks until the holder lets go, and a signal can interrupt that wait, so EINTR
        // starts it again.
        do locked = ::flock(lock_.get(), LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) ADD_FAILURE() << "cannot lock port " << port << ": " << common::errno_text();
    }
    // Listening as the program does tells whether it could.
    const common::Fd probe = reusing_socket();
    const sockaddr_in address = loopback(port);
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(probe.get(), 1) == 0) {
        return;
    }
    // Taken before ss runs, since starting a command may change errno.
    const std::string error = common::errno_text();
    std::string listeners;
    run_command(fmt::format("ss -Hltnp 'sport = :{}'", port), &listeners);
    while (!listeners.empty() && listeners.back() == '\n') listeners.pop_back();
    holder_ = fmt::format("port {} is not free for the tests ({}); a program outside them holds it: {}", port, error,
                          listeners.empty() ? std::string("(ss shows no listener)") : listeners);
}

common::Fd connect_to(std::uint16_t port) {
    common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    // A refused connection and any other error look the same to the caller: an empty Fd.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return common::Fd();
    return fd;
}

}  // namespace test_support
