/*
 * Computes the checksum byte by byte with a lookup table built at compile time, for data given in
 * pieces or at once.
 */
#include "frontend/test_runner/crc32c.hpp"

#include <array>

namespace frontend::test_runner {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        // Eight single-bit steps, lowest bit first, worked out beforehand so that add needs one
        // lookup.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

void Crc32c::add(std::uint8_t byte) { state_ = kTable[(state_ ^ byte) & 0xFF] ^ (state_ >> 8); }

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
    Crc32c crc;
    crc.add(bytes);
    return crc.value();
}

}  // namespace frontend::test_runner
