#pragma once
// The overlay's main menu: the commands in nine groups, a list of the groups
// at the top level and one group's commands inside it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/session/shared_state.hpp"
#include "overlay/ui.hpp"

namespace overlay {

struct OverlayMenuItem {
    std::string label;  // the command's label without "&"
    std::uint32_t id = 0;
    bool enabled = true;
    std::uint8_t checked = 2;  // 0 not checked, 1 checked, 2 not checkable

    bool operator==(const OverlayMenuItem&) const = default;
};

struct OverlayMenuGroup {
    std::vector<OverlayMenuItem> items;  // by ascending id
    bool any_enabled = false;
    std::uint8_t group = 0;

    bool operator==(const OverlayMenuGroup&) const = default;
};

inline constexpr std::size_t kMenuGroupCount = 9;
using OverlayMenuGroups = std::array<OverlayMenuGroup, kMenuGroupCount>;

// "File", "Machine", "Tape", "Disk", "SD Card", "Input", "View", "Debug", "Help".
std::string_view menu_group_name(std::uint8_t group);
// The group a command id belongs to; every id 0–61 has one.
std::uint8_t menu_group_of(std::uint32_t id);

// Menu results besides a command id 0–61.
inline constexpr std::int32_t kMenuNothing = 62;
inline constexpr std::int32_t kMenuClose = 64;

inline constexpr std::uint8_t kTopLevel = 255;

class OverlayMenu {
public:
    // Draws the menu (nothing on Back) and gives a command id, kMenuNothing or
    // kMenuClose.
    std::int32_t show(Ui& ui, std::span<const OverlayMenuGroup> groups,
                      std::span<const frontend::session::DebugEndpoint> endpoints, bool back);

    std::uint64_t cursor = 0;      // the button that takes the focus when the list shows
    std::uint64_t top_cursor = 0;  // the top-level position to return to
    std::uint8_t open_group = kTopLevel;
    bool focus_applied = false;
};

// An item's button text: "✔ " before a checked label, four spaces before an
// unchecked one, the label alone when it cannot be checked.
std::string menu_item_text(const OverlayMenuItem& item);

// The items of one group for the locked state, by ascending id.
std::vector<OverlayMenuItem> overlay_menu_items(const frontend::session::SharedState& state, std::uint8_t group);
// The nine groups in group order.
OverlayMenuGroups overlay_menu_groups(const frontend::session::SharedState& state);

// The height in points of the menu's top level, laid out on a context of its
// own that is never painted; 0 when it cannot be measured.
float measure_menu_top_level(std::span<const OverlayMenuGroup> groups,
                             std::span<const frontend::session::DebugEndpoint> endpoints);

// The menu page's identity and width.
inline constexpr std::string_view kMenuPageId = "overlay_menu";
inline constexpr float kMenuWidth = 260.0f;

}  // namespace overlay
