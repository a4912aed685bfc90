#pragma once
// A wake-up signal another thread can wait for: an eventfd that a poll loop
// watches, or that a sleeping loop waits on with a deadline.

#include <chrono>

#include "common/result.hpp"

namespace debugger::remote {

class Waker {
public:
    static common::Result<Waker> create();

    Waker(Waker&& other) noexcept;
    Waker& operator=(Waker&& other) noexcept;
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    ~Waker();

    // Sets the signal; never blocks.
    void wake() const;
    // Clears the signal; true when it was set.
    bool clear() const;
    // Sleeps until the signal is set or the deadline passes; true (and the
    // signal cleared) when woken.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

    int fd() const { return fd_; }

private:
    explicit Waker(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace debugger::remote
