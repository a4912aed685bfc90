#include "capture/file_output.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace capture {

common::Error system_error(int error) { return common::Error(std::strerror(error)); }

common::Result<void> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (written == 0) return system_error(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

}  // namespace capture
