#pragma once
// TAP file fixtures built by the tests.

#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Appends one TAP block: length, flag, data, XOR checksum.
inline void append_tap_block(std::vector<std::uint8_t>& tap, std::uint8_t flag, std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint16_t>(data.size() + 2);
    tap.push_back(static_cast<std::uint8_t>(length));
    tap.push_back(static_cast<std::uint8_t>(length >> 8));
    tap.push_back(flag);
    std::uint8_t sum = flag;
    for (const auto byte : data) {
        tap.push_back(byte);
        sum ^= byte;
    }
    tap.push_back(sum);
}

}  // namespace test_support
