#pragma once
// Spectrum keys pressed by name: "enter", "caps+5", "sym+p".

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace frontend::zqp {

// One byte per keyboard half-row, active low (row r is read with address line
// A(8 + r) low); 0xFF is a row with no key down.
using KeyMatrix = std::array<std::uint8_t, 8>;

inline constexpr KeyMatrix kNoKeys{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Key words joined by "+", compared after ASCII lower-casing: "a"-"z",
// "0"-"9", "enter", "space", "caps"/"capsshift", "sym"/"symshift", and
// "left", "down", "up", "right" (the digits 5, 6, 7, 8 alone). None for an
// empty text, an empty part or an unknown word.
std::optional<KeyMatrix> parse_key_chord(std::string_view chord);

}  // namespace frontend::zqp
