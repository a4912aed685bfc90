#pragma once
// The program's addresses on the web.

#include <string_view>

namespace frontend::commands {

inline constexpr std::string_view documentation_url = "https://quorlan.org/docs/";

}  // namespace frontend::commands
