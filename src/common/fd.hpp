#pragma once
// An owned file descriptor.

#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace common {

// An open descriptor, closed when it goes away; -1 holds none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; the system error if the close fails.
    Result<void> close();

private:
    int fd_ = -1;
};

// Writes every byte, retrying short and interrupted writes.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace common
