#include "common/fd.hpp"

#include <cerrno>
#include <cstring>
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
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Error(std::strerror(errno));
    return success();
}

}  // namespace common
