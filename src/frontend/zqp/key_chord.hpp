#pragma once
// Spectrum keys pressed by name: "enter", "caps+5", "sym+p".

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "machines/machine_kind.hpp"

namespace frontend::zqp {

// One byte per keyboard half-row, active low (row r is read with address line
// A(8 + r) low); 0xFF is a row with no key down.
using KeyMatrix = std::array<std::uint8_t, 8>;

inline constexpr KeyMatrix kNoKeys{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What "left", "up", "right" and "down" press: the digits 5, 7, 8 and 6
// alone (the Sinclair cursor keys), or those with CAPS SHIFT (the Spectrum's
// cursor keys).
enum class ArrowKeys { Digits, SpectrumCursor };

// The classic machines' arrows are the Spectrum's cursor keys.
ArrowKeys arrow_keys_of(machines::MachineKind kind);

// Key words joined by "+", compared after ASCII lower-casing: "a"-"z",
// "0"-"9", "enter", "space", "caps"/"capsshift", "sym"/"symshift", and
// "left", "down", "up", "right". None for an empty text, an empty part or an
// unknown word.
std::optional<KeyMatrix> parse_key_chord(std::string_view chord, ArrowKeys arrows);

}  // namespace frontend::zqp
