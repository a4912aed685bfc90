/*
 * Turns physical page numbers into 8 KB views that point into `ram` and own nothing.
 */
#include "next/memory.hpp"

namespace next {

std::optional<std::span<std::uint8_t, physical::kPageSize>> MemoryNext::page_bytes(std::uint32_t n) {
    // Dividing the size, rather than multiplying n, keeps a huge n from wrapping past the check; 4
    // MB gives pages 0 to 511.
    if (n >= ram.size() / physical::kPageSize) return std::nullopt;
    return std::span<std::uint8_t, physical::kPageSize>(ram.data() + n * physical::kPageSize,
                                                         physical::kPageSize);
}

std::optional<std::span<const std::uint8_t, physical::kPageSize>> MemoryNext::page_bytes(std::uint32_t n) const {
    if (n >= ram.size() / physical::kPageSize) return std::nullopt;
    return std::span<const std::uint8_t, physical::kPageSize>(ram.data() + n * physical::kPageSize,
                                                               physical::kPageSize);
}

}  // namespace next
