/*
 * Translates a chord such as "sym+p" into the eight active-low row bytes of the Spectrum keyboard.
 * The chord is split at each "+", every part is looked up as a row and bit, and that bit is
 * cleared in a matrix that starts with no key down. One unknown part rejects the whole chord. The
 * machine kind decides only whether arrow words bring CAPS SHIFT along.
 */
#include "frontend/zqp/key_chord.hpp"

#include <string>

#include "common/ascii.hpp"
#include "frontend/zqp/words.hpp"
#include "machines/keyboard_matrix.hpp"

namespace frontend::zqp {
namespace {

struct Key {
    std::uint8_t row;
    std::uint8_t bit;
    bool caps = false;
};

// Each half-row's five keys from bit 0 up; "." marks a key with a name of
// its own (CAPS SHIFT, ENTER, SPACE, SYMBOL SHIFT).
constexpr std::array<std::string_view, 8> kRowKeys{".zxcv", "asdfg", "qwert", "12345",
                                                   "09876", "poiuy", ".lkjh", "..mnb"};

struct NamedKey {
    std::string_view word;
    Key key;
};

constexpr std::array<NamedKey, 6> kNamedKeys{{
    {"enter", {6, 0}},
    {"space", {7, 0}},
    {"caps", {0, 0}},
    {"capsshift", {0, 0}},
    {"sym", {7, 1}},
    {"symshift", {7, 1}},
}};

struct ArrowWord {
    std::string_view word;
    machines::Arrow arrow;
};

constexpr std::array<ArrowWord, 4> kArrowWords{{
    {"left", machines::Arrow::Left},
    {"up", machines::Arrow::Up},
    {"right", machines::Arrow::Right},
    {"down", machines::Arrow::Down},
}};

std::optional<Key> key_for(std::string_view word, ArrowKeys arrows) {
    const std::string lower = common::lower_ascii(word);
    // Limiting this search to letters and digits keeps a typed "." from matching a placeholder in
    // the table.
    if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9'))) {
        for (std::uint8_t row = 0; row < kRowKeys.size(); ++row) {
            const auto bit = kRowKeys[row].find(lower[0]);
            if (bit != std::string_view::npos) return Key{row, static_cast<std::uint8_t>(bit)};
        }
    }
    for (const NamedKey& named : kNamedKeys) {
        if (named.word == lower) return named.key;
    }
    for (const ArrowWord& named : kArrowWords) {
        if (named.word != lower) continue;
        const machines::PressedKey key = machines::spectrum_cursor_key(named.arrow);
        // The row and bit are the same digit key in both modes; only the added CAPS SHIFT differs.
        return Key{static_cast<std::uint8_t>(key.row), key.bit, arrows == ArrowKeys::SpectrumCursor};
    }
    return std::nullopt;
}

}  // namespace

ArrowKeys arrow_keys_of(machines::MachineKind kind) {
    return kind == machines::MachineKind::SpectrumNext ? ArrowKeys::Digits : ArrowKeys::SpectrumCursor;
}

std::optional<KeyMatrix> parse_key_chord(std::string_view chord, ArrowKeys arrows) {
    KeyMatrix rows = kNoKeys;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = chord.find('+', start);
        const std::string_view word = chord.substr(start, plus == std::string_view::npos ? plus : plus - start);
        const auto key = key_for(word, arrows);
        if (!key) return std::nullopt;
        // Clearing a bit marks the key as down, and a repeated key changes nothing. For "sym+p",
        // row 7 becomes 0xFD and row 5 becomes 0xFE.
        rows[key->row] &= static_cast<std::uint8_t>(~(1u << key->bit));
        if (key->caps) rows[0] &= 0xFE;
        if (plus == std::string_view::npos) return rows;
        start = plus + 1;
    }
}

}  // namespace frontend::zqp
