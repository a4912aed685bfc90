#pragma once
// A byte range of an open image file seen as a FAT block device: offset 0 is
// `start` in the file, and nothing outside `length` bytes is read or written.

#include <cstdint>

#include "sdcard/fat.hpp"
#include "sdcard/image_file.hpp"

namespace sdcard {

class PartitionWindow final : public fat::BlockDevice {
public:
    // The file stays owned by the caller and must outlive the window.
    PartitionWindow(const ImageFile& file, std::uint64_t start, std::uint64_t length)
        : file_(&file), start_(start), length_(length) {}

    std::uint64_t size() const override { return length_; }
    common::Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) override;
    common::Result<void> write(std::uint64_t offset, std::span<const std::uint8_t> data) override;

private:
    const ImageFile* file_;
    std::uint64_t start_;
    std::uint64_t length_;
};

}  // namespace sdcard
