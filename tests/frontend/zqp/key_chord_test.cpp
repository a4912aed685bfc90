/*
 * Checks how chord text such as "caps+5" becomes a keyboard matrix, one byte per row with a
 * cleared bit for each key held. The same arrow name gives different rows depending on the
 * ArrowKeys mode, which arrow_keys_of picks from the machine kind. Each expected matrix is
 * compared whole, so a stray key in another row fails the test too.
 */
#include "frontend/zqp/key_chord.hpp"

#include <gtest/gtest.h>

namespace frontend::zqp {
namespace {

// The matrix with the given rows changed.
KeyMatrix rows(std::initializer_list<std::pair<int, std::uint8_t>> changed) {
    KeyMatrix matrix = kNoKeys;
    for (const auto& [row, value] : changed) matrix[static_cast<std::size_t>(row)] = value;
    return matrix;
}

TEST(KeyChord, ChordsGiveTheirRows) {
    // Keys in one row clear their bits in the same byte: a+s+d+f+g clears the five low bits, 0xFF
    // - 0x1F = 0xE0. A repeated key, as in y+y, changes nothing more. In this mode an arrow is its
    // bare digit, so "left" equals "5" and row 0 stays untouched.
    const std::pair<const char*, KeyMatrix> cases[] = {
        {"enter", rows({{6, 0xFE}})},
        {"Enter", rows({{6, 0xFE}})},
        {"ENTER", rows({{6, 0xFE}})},
        {"caps+5", rows({{0, 0xFE}, {3, 0xEF}})},
        {"capsshift+5", rows({{0, 0xFE}, {3, 0xEF}})},
        {"left", rows({{3, 0xEF}})},
        {"down", rows({{4, 0xEF}})},
        {"up", rows({{4, 0xF7}})},
        {"right", rows({{4, 0xFB}})},
        {"caps+left", rows({{0, 0xFE}, {3, 0xEF}})},
        {"sym+p", rows({{7, 0xFD}, {5, 0xFE}})},
        {"symshift+P", rows({{7, 0xFD}, {5, 0xFE}})},
        {"space", rows({{7, 0xFE}})},
        {"a+s+d+f+g", rows({{1, 0xE0}})},
        {"y+y", rows({{5, 0xEF}})},
        {"z+0+b+h", rows({{0, 0xFD}, {4, 0xFE}, {7, 0xEF}, {6, 0xEF}})},
    };
    for (const auto& [chord, expected] : cases) {
        const auto parsed = parse_key_chord(chord, ArrowKeys::Digits);
        ASSERT_TRUE(parsed) << chord;
        EXPECT_EQ(*parsed, expected) << chord;
    }
}

// The Spectrum's cursor keys hold CAPS SHIFT with the digit.
TEST(KeyChord, ArrowsAsSpectrumCursorKeys) {
    // An explicit "caps" with an arrow adds nothing, since the arrow already holds it. A digit
    // typed as itself stays bare.
    const std::pair<const char*, KeyMatrix> cases[] = {
        {"left", rows({{0, 0xFE}, {3, 0xEF}})},
        {"down", rows({{0, 0xFE}, {4, 0xEF}})},
        {"UP", rows({{0, 0xFE}, {4, 0xF7}})},
        {"right", rows({{0, 0xFE}, {4, 0xFB}})},
        {"caps+left", rows({{0, 0xFE}, {3, 0xEF}})},
        {"6", rows({{4, 0xEF}})},
    };
    for (const auto& [chord, expected] : cases) {
        EXPECT_EQ(parse_key_chord(chord, ArrowKeys::SpectrumCursor), expected) << chord;
    }
    EXPECT_EQ(arrow_keys_of(machines::MachineKind::Spectrum16K), ArrowKeys::SpectrumCursor);
    EXPECT_EQ(arrow_keys_of(machines::MachineKind::SpectrumPlus3), ArrowKeys::SpectrumCursor);
    EXPECT_EQ(arrow_keys_of(machines::MachineKind::SpectrumNext), ArrowKeys::Digits);
}

TEST(KeyChord, NonChordsGiveNothing) {
    // One empty or unknown part refuses the whole chord; "a+" does not fall back to "a".
    for (const char* chord : {"", "a+", "+a", "a++b", "+", "f1", "esc", "return", "ab", ".", "caps shift", "é"}) {
        EXPECT_FALSE(parse_key_chord(chord, ArrowKeys::Digits)) << chord;
    }
}

}  // namespace
}  // namespace frontend::zqp
