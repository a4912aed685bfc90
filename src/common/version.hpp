#pragma once
// The program's release number, shared by the version screen, savestates and
// the debug protocols.

#include <string_view>

namespace common {

inline constexpr std::string_view release = "1.0.0-rc3";

}  // namespace common
