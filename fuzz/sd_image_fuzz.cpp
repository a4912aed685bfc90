// Compressed SD images: the first byte picks the container, the rest is the
// packed file. The cap is lowered to keep memory small.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdcard/compressed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const sdcard::ContainerKind kinds[] = {sdcard::ContainerKind::zstd, sdcard::ContainerKind::gzip,
                                           sdcard::ContainerKind::zip};
    const auto kind = kinds[data[0] % 3];
    auto result = sdcard::decompress_image(kind, std::span(data + 1, size - 1), std::uint64_t{1} << 24);
    if (result.ok() && result->size() > (std::uint64_t{1} << 24)) __builtin_trap();
    return 0;
}
