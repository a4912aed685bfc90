/*
 * Implements a signal on an eventfd counter, which is non-zero while the signal is set. Waking
 * adds one and clearing reads the counter back to zero, so several wakes before a clear count as
 * one. The object owns its descriptor, and a moved-from one holds -1.
 */
#include "debugger/remote/waker.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace debugger::remote {

common::Result<Waker> Waker::create() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return common::errno_error().context("cannot create an eventfd");
    return Waker(fd);
}

Waker::Waker(Waker&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Waker& Waker::operator=(Waker&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Waker::~Waker() {
    if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() const {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is already at its maximum: still set.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

bool Waker::clear() const {
    std::uint64_t count = 0;
    // With the counter at zero the non-blocking read fails, which gives false.
    return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool Waker::wait_until(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        // Tried before the deadline, so a signal already set wins even when the deadline has
        // passed.
        if (clear()) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // The result of ppoll is not needed: after a wake, a timeout or an interruption, the loop
        // checks the signal and the time again.
        pollfd watched{fd_, POLLIN, 0};
        ::ppoll(&watched, 1, &timeout, nullptr);
    }
}

}  // namespace debugger::remote
