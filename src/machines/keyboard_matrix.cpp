/*
 * Builds active-low key rows: they start at 0xFF and held keys clear bits, so overlapping keys
 * combine in any order. A key with extended bits lands in the extended matrix, shifts included,
 * otherwise in the main one.
 */
#include "machines/keyboard_matrix.hpp"

#include <cstdlib>

namespace machines {

PressedKey spectrum_cursor_key(Arrow arrow) {
    switch (arrow) {
        // Alone, this key gives row 0 = 0xFE and row 3 = 0xEF.
        case Arrow::Left: return PressedKey{3, 4, true};   // 5
        case Arrow::Up: return PressedKey{4, 3, true};     // 7
        case Arrow::Right: return PressedKey{4, 2, true};  // 8
        case Arrow::Down: return PressedKey{4, 4, true};   // 6
    }
    std::abort();
}

KeyboardMatrices build_keyboard_matrix(std::span<const PressedKey> pressed) {
    KeyboardMatrices result;
    result.main.fill(0xFF);
    result.extended.fill(0xFF);
    for (const PressedKey& key : pressed) {
        // Collected before the skip below, so a key without a matrix place still reports its
        // extended bits.
        result.extended_bits |= key.extended;
        if (key.symbol_shift == kNoMatrixKey) continue;
        auto& target = key.extended != 0 ? result.extended : result.main;
        if (key.row > 7) std::abort();  // the key table holds rows 0..7 only
        if (key.caps_shift) target[0] &= static_cast<std::uint8_t>(~0x01);
        if (key.symbol_shift == 1) target[7] &= static_cast<std::uint8_t>(~0x02);
        target[key.row] &= static_cast<std::uint8_t>(~(1u << (key.bit & 7)));
    }
    return result;
}

}  // namespace machines
