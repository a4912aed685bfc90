#pragma once
// Composing the Spectrum keyboard matrix from the host keys held down.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace machines {

// Where one held host key lands in the matrix.
struct PressedKey {
    std::size_t row = 0;         // half-row 0..7
    std::uint8_t bit = 0;        // 0..4 within the row
    bool caps_shift = false;     // also holds CAPS SHIFT (row 0 bit 0)
    std::uint8_t symbol_shift = 0;  // 1: also SYMBOL SHIFT (row 7 bit 1); 2: no place in the matrix
    std::uint16_t extended = 0;  // the Next's extended-key bits it sets
};

inline constexpr std::uint8_t kNoMatrixKey = 2;

enum class Arrow : std::uint8_t { Left, Up, Right, Down };

// The Spectrum's cursor keys: CAPS SHIFT with 5, 7, 8 or 6.
PressedKey spectrum_cursor_key(Arrow arrow);

struct KeyboardMatrices {
    std::array<std::uint8_t, 8> main{};      // for set_keyboard
    std::array<std::uint8_t, 8> extended{};  // for set_extended_key_matrix
    std::uint16_t extended_bits = 0;         // for set_extended_keys
};

// Rebuilds all three from every held key, so a matrix key held by two host
// keys stays down until both are released.
KeyboardMatrices build_keyboard_matrix(std::span<const PressedKey> pressed);

}  // namespace machines
