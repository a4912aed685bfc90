/*
 * Loops over pwrite, which leaves the descriptor's own file position alone; after a failure
 * `offset` still tells how far the bytes got.
 */
#include "capture/file_output.hpp"

#include <cerrno>
#include <unistd.h>

namespace capture {

int write_all_at_errno(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing would leave the span unchanged and the loop endless, so it
        // counts as an I/O error.
        if (written == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

common::Result<void> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t& offset) {
    if (const int error = write_all_at_errno(fd, bytes, offset); error != 0) return common::errno_error(error);
    return {};
}

}  // namespace capture
