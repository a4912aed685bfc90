#pragma once
// Web links open in the user's browser through the desktop's opener.

#include <string_view>

namespace desktop::commands {

// Starts `xdg-open` with the link and does not wait for it. Only http:// and
// https:// links are opened; failures are logged, never returned.
void open_url(std::string_view link);

}  // namespace desktop::commands
