#pragma once
// Reading the process environment.

#include <cstdlib>
#include <optional>
#include <string_view>

namespace common {

// The variable's value, none when it is unset.
inline std::optional<std::string_view> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return value;
}

}  // namespace common
