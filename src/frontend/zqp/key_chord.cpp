#include "frontend/zqp/key_chord.hpp"

#include <string>

#include "common/ascii.hpp"
#include "frontend/zqp/words.hpp"

namespace frontend::zqp {
namespace {

struct Key {
    std::uint8_t row;
    std::uint8_t bit;
};

// Each half-row's five keys from bit 0 up; "." marks a key with a name of
// its own (CAPS SHIFT, ENTER, SPACE, SYMBOL SHIFT).
constexpr std::array<std::string_view, 8> kRowKeys{".zxcv", "asdfg", "qwert", "12345",
                                                   "09876", "poiuy", ".lkjh", "..mnb"};

struct NamedKey {
    std::string_view word;
    Key key;
};

constexpr std::array<NamedKey, 10> kNamedKeys{{
    {"enter", {6, 0}},
    {"space", {7, 0}},
    {"caps", {0, 0}},
    {"capsshift", {0, 0}},
    {"sym", {7, 1}},
    {"symshift", {7, 1}},
    {"left", {3, 4}},
    {"down", {4, 4}},
    {"up", {4, 3}},
    {"right", {4, 2}},
}};

std::optional<Key> key_for(std::string_view word) {
    const std::string lower = common::lower_ascii(word);
    if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9'))) {
        for (std::uint8_t row = 0; row < kRowKeys.size(); ++row) {
            const auto bit = kRowKeys[row].find(lower[0]);
            if (bit != std::string_view::npos) return Key{row, static_cast<std::uint8_t>(bit)};
        }
    }
    for (const NamedKey& named : kNamedKeys) {
        if (named.word == lower) return named.key;
    }
    return std::nullopt;
}

}  // namespace

std::optional<KeyMatrix> parse_key_chord(std::string_view chord) {
    KeyMatrix rows = kNoKeys;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = chord.find('+', start);
        const std::string_view word = chord.substr(start, plus == std::string_view::npos ? plus : plus - start);
        const auto key = key_for(word);
        if (!key) return std::nullopt;
        rows[key->row] &= static_cast<std::uint8_t>(~(1u << key->bit));
        if (plus == std::string_view::npos) return rows;
        start = plus + 1;
    }
}

}  // namespace frontend::zqp
