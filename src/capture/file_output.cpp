#include "capture/file_output.hpp"

#include <cerrno>
#include <unistd.h>

namespace capture {

common::Result<void> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return common::errno_error();
        }
        if (written == 0) return common::errno_error(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

}  // namespace capture
