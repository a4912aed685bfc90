/*
 * Decodes Base64 text strictly, giving either the bytes or the reason for refusal. Length, symbols
 * and padding are checked before any decoding, so the decoding loop can rely on valid symbols.
 * decode_test_bytes adds the field's name to a failure.
 */
#include "frontend/test_runner/base64.hpp"

#include <string>

namespace frontend::test_runner {
namespace {

using common::Error;

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The cast to an unsigned byte keeps characters above 127 from printing as negative numbers.
std::string byte_text(char c) { return std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(c))); }

}  // namespace

common::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    const std::size_t length = text.size();
    if (length % 4 != 0) return Error("Invalid input length: " + std::to_string(length));

    std::size_t padding = 0;
    while (padding < length && text[length - 1 - padding] == '=') ++padding;
    const std::size_t data_end = length - padding;
    // Only trailing "=" was counted as padding, so one in the middle fails here: "AB=C" reports
    // symbol 61, offset 2.
    for (std::size_t i = 0; i < data_end; ++i) {
        if (symbol_value(text[i]) < 0) return Error("Invalid symbol " + byte_text(text[i]) + ", offset " + std::to_string(i) + ".");
    }
    if (padding > 2) return Error("Invalid padding");

    std::vector<std::uint8_t> bytes;
    bytes.reserve(data_end / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        // For "TQ==", 19 and 16 join to 1232 in 12 bits; the top eight give 77 and the four left
        // over are 0.
        bits = bits << 6 | static_cast<std::uint32_t>(symbol_value(text[i]));
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    // With padding, the last symbol's leftover 2 or 4 bits carry no data.
    if (bits != 0) return Error("Invalid last symbol " + byte_text(text[data_end - 1]) + ", offset " + std::to_string(data_end - 1) + ".");
    return bytes;
}

common::Result<std::vector<std::uint8_t>> decode_test_bytes(std::string_view field, std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes) return Error("`" + std::string(field) + "` is not base64: " + bytes.error().message());
    return bytes;
}

}  // namespace frontend::test_runner
