#pragma once
// Strict Base64 (RFC 4648 section 4 alphabet): "=" padding required, the
// unused low bits of the last symbol zero, no other character allowed.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace frontend::test_runner {

// The reason is one of "Invalid symbol B, offset O.", "Invalid input length: N",
// "Invalid last symbol B, offset O." and "Invalid padding".
common::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// decode_base64 with the failure "`<field>` is not base64: <reason>".
common::Result<std::vector<std::uint8_t>> decode_test_bytes(std::string_view field, std::string_view text);

}  // namespace frontend::test_runner
