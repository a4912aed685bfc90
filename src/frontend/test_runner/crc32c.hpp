#pragma once
// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and
// final XOR 0xFFFFFFFF.

#include <cstdint>
#include <span>

namespace frontend::test_runner {

std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

}  // namespace frontend::test_runner
