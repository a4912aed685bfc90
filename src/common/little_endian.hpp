/*
 * Reads and writes 16-bit and 32-bit numbers byte by byte, so neither alignment nor the host's
 * byte order matters.
 */
#pragma once
// Little-endian field access in byte buffers; callers check bounds first.

#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

inline std::uint16_t read_u16le(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t read_u32le(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Widened before the shift: as an int, a byte of 0x80 or more shifted by 24 would reach the
    // sign bit.
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

inline void write_u16le(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void write_u32le(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace common
