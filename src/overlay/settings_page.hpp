#pragma once
// The settings page as the overlay draws it (the logic is overlay/settings).

#include <cstdint>
#include <span>
#include <string_view>

#include "overlay/input/input.hpp"
#include "overlay/settings/settings_page.hpp"
#include "overlay/ui.hpp"

namespace overlay {

// Draws the page and reports what the user did. The heading is "Settings" at
// the list and the page's title inside a page; `direction` comes from the
// frame's Left and Right.
settings::SettingsOutcome show_settings_page(Ui& ui, std::string_view heading, settings::SettingsPageState& state,
                                             std::span<const settings::SettingsPage> pages, std::int32_t direction);

// One frame: Back (nothing drawn), else the page with the frame's direction.
settings::SettingsOutcome run_settings_page(Ui& ui, settings::SettingsPageState& state,
                                            std::span<const settings::SettingsPage> pages,
                                            const input::FrameInput& input);

}  // namespace overlay
