#pragma once
// The identities and width of the overlay's pages other than the menu.

#include <string_view>

namespace overlay {

inline constexpr float kPageWidth = 420.0f;

inline constexpr std::string_view kMessagePageId = "overlay_message";
inline constexpr std::string_view kBrowserPageId = "overlay_browser";
inline constexpr std::string_view kKeyboardPageId = "overlay_keyboard";
inline constexpr std::string_view kSetupPageId = "overlay_setup";
inline constexpr std::string_view kSettingsPageId = "overlay_settings";

}  // namespace overlay
