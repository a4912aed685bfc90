#pragma once
// UTF-8 text from bytes of outside input.

#include <cstdint>
#include <span>
#include <string>

namespace spectrum {

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace spectrum
