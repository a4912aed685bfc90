#pragma once
// The overlay's input: navigation codes (the gamepad's, queued by the frame
// loop) and typed input (Unicode scalar values, and edit keys from 0x110000).

#include <algorithm>
#include <cstdint>
#include <span>

namespace overlay::input {

inline constexpr std::uint8_t kNavUp = 0;
inline constexpr std::uint8_t kNavDown = 1;
inline constexpr std::uint8_t kNavLeft = 2;
inline constexpr std::uint8_t kNavRight = 3;
inline constexpr std::uint8_t kNavActivate = 4;
inline constexpr std::uint8_t kNavBack = 5;

inline constexpr std::uint32_t kEditKey = 0x110000;
inline constexpr std::uint32_t kKeyBackspace = kEditKey + 0;
inline constexpr std::uint32_t kKeyDelete = kEditKey + 1;
inline constexpr std::uint32_t kKeyEnter = kEditKey + 2;
inline constexpr std::uint32_t kKeyEscape = kEditKey + 3;
inline constexpr std::uint32_t kKeyLeft = kEditKey + 4;
inline constexpr std::uint32_t kKeyRight = kEditKey + 5;
inline constexpr std::uint32_t kKeyUp = kEditKey + 6;
inline constexpr std::uint32_t kKeyDown = kEditKey + 7;
inline constexpr std::uint32_t kKeyHome = kEditKey + 8;
inline constexpr std::uint32_t kKeyEnd = kEditKey + 9;

// One frame's input, each list in arrival order.
struct FrameInput {
    std::span<const std::uint8_t> codes;
    std::span<const std::uint32_t> typed;
};

// Whether a frame's codes hold `code`.
inline bool has_code(std::span<const std::uint8_t> codes, std::uint8_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// +1 with Right and no Left, −1 with Left and no Right, else 0.
inline std::int32_t horizontal_direction(std::span<const std::uint8_t> codes) {
    const bool left = has_code(codes, kNavLeft);
    const bool right = has_code(codes, kNavRight);
    return right == left ? 0 : (right ? 1 : -1);
}

}  // namespace overlay::input
