// Partition diagnostics and the FAT partition rule over an image in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdcard/mbr.hpp"

// Serves the input as a disk image through a read callback that refuses any sector not wholly
// inside it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    const auto read = [image](std::uint64_t offset, std::span<std::uint8_t, 512> buffer) {
        // Subtracting after the first test cannot wrap, whereas offset + 512 could for offsets
        // near the 64-bit limit.
        if (offset > image.size() || image.size() - offset < buffer.size()) return false;
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
        return true;
    };
    (void)sdcard::partition_diagnostics(read, size);
    if (size >= 512) (void)sdcard::has_fat_partition(std::span<const std::uint8_t, 512>(data, 512), size);
    return 0;
}
