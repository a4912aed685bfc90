#pragma once
// Values that several savestate records share: eight-flag arrays, 16 KB
// pages, optional bytes, and optional texts and paths.
//
// Every decoder here and in the device records returns its value or the
// reader's first error; the error also stays in the reader, so a record
// decoder may read all its fields and check `StateReader::ok()` once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/state_encoding.hpp"

namespace common {

// The value decoded, or the reader's first error.
template <typename T>
Result<T> decoded(const StateReader& in, T value) {
    if (!in.ok()) return in.error();
    return value;
}

// Eight booleans, one byte each.
using Flags8 = std::array<bool, 8>;
void encode_flags8(const Flags8& flags, StateWriter& out);
Result<Flags8> decode_flags8(StateReader& in);

// A memory page written as a byte vector that must hold exactly 16384 bytes.
inline constexpr std::size_t kPageBytes = 16384;
using Page16K = std::array<std::uint8_t, kPageBytes>;
Result<Page16K> decode_fixed_array(StateReader& in);

void encode_option_u8(std::optional<std::uint8_t> value, StateWriter& out);
Result<std::optional<std::uint8_t>> decode_option_u8(StateReader& in);

// Counted UTF-8 text.
Result<std::string> decode_string(StateReader& in);
void encode_option_string(const std::optional<std::string>& text, StateWriter& out);
Result<std::optional<std::string>> decode_option_string(StateReader& in);
// Fails when the path is not valid UTF-8; the output is then unusable.
Result<void> encode_option_path(const std::optional<std::filesystem::path>& path, StateWriter& out);
Result<std::optional<std::filesystem::path>> decode_option_path(StateReader& in);

}  // namespace common
