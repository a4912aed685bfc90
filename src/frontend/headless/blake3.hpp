#pragma once
// BLAKE3 hash (unkeyed, 32-byte output).

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace frontend::headless {

std::array<std::uint8_t, 32> blake3(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal digits.
std::string blake3_hex(std::span<const std::uint8_t> bytes);

}  // namespace frontend::headless
