#include "sdcard/partition_window.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sdcard {

using common::Error;
using common::Result;

namespace {

bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t length) {
    return offset <= length && count <= length - offset;
}

}  // namespace

Result<void> PartitionWindow::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!inside(offset, out.size(), length_)) return Error("failed to fill whole buffer");
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                    static_cast<off_t>(start_ + offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error(std::strerror(errno));
        if (got == 0) return Error("failed to fill whole buffer");
        done += static_cast<std::size_t>(got);
    }
    return common::success();
}

Result<void> PartitionWindow::write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!inside(offset, data.size(), length_)) return Error("failed to write whole buffer");
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::pwrite(fd_, data.data() + done, data.size() - done,
                                     static_cast<off_t>(start_ + offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return Error(std::strerror(errno));
        if (put == 0) return Error("failed to write whole buffer");
        done += static_cast<std::size_t>(put);
    }
    return common::success();
}

}  // namespace sdcard
