/*
 * Gives bounded access to one stretch of an image file: offsets count from the window's start, and
 * a request that leaves the window fails before the file is touched.
 */
#include "sdcard/partition_window.hpp"

namespace sdcard {

using common::Error;
using common::Result;

namespace {

bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t length) {
    // Subtracting avoids overflow in offset + count; offset 100 and count 20 fail for length 110.
    return offset <= length && count <= length - offset;
}

}  // namespace

Result<void> PartitionWindow::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!inside(offset, out.size(), length_) || !file_->read_at(start_ + offset, out)) {
        return Error("failed to fill whole buffer");
    }
    return common::success();
}

Result<void> PartitionWindow::write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!inside(offset, data.size(), length_)) return Error("failed to write whole buffer");
    if (auto failed = file_->write_at(start_ + offset, data)) return os_error(failed);
    return common::success();
}

}  // namespace sdcard
