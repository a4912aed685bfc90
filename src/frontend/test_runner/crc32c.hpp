#pragma once
// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and
// final XOR 0xFFFFFFFF.

#include <cstdint>
#include <span>

namespace frontend::test_runner {

// The checksum of bytes given piece by piece.
class Crc32c {
public:
    void add(std::uint8_t byte);
    void add(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) add(byte);
    }
    std::uint32_t value() const { return state_ ^ 0xFFFFFFFFu; }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

}  // namespace frontend::test_runner
