/*
 * Closes a descriptor once per owner, with -1 left behind by a move or a close, and writes whole
 * spans to a raw descriptor.
 */
#include "common/fd.hpp"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace common {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> Fd::close() {
    // Given up before the call, so that the destructor cannot close the same number again, even
    // when this close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errno_error();
    return success();
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error();
        if (n == 0) return Error("write accepted no bytes");
        // After a short write the rest follows: 4 of 10 bytes taken leaves 6 for the next round.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return success();
}

}  // namespace common
