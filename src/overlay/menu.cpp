/*
 * Builds the main menu from the command table and runs it as a list with two levels. Commands are
 * sorted into groups by id and turned into items carrying their current state; show draws such
 * groups and reports what was pressed. Between frames the menu remembers the open group, a cursor
 * for each level and whether the focus has been placed. Pressing a group changes the list from the
 * next frame on, and Back undoes that or closes the menu.
 */
#include "overlay/menu.hpp"

#include <algorithm>

#include "frontend/commands/command.hpp"

namespace overlay {

std::string_view menu_group_name(std::uint8_t group) {
    static constexpr std::string_view names[kMenuGroupCount] = {"File",    "Machine", "Tape",  "Disk", "SD Card",
                                                                "Input",   "View",    "Debug", "Help"};
    // Any number past the last group, kTopLevel included, gives an empty name.
    return group < kMenuGroupCount ? names[group] : std::string_view();
}

// The tests depend on their order, since a bound such as 53 covers just what the earlier lines let
// through: id 40 stops at group 1, id 45 reaches group 6, and 54 or more falls to group 4.
std::uint8_t menu_group_of(std::uint32_t id) {
    if (id <= 6) return 0;
    if (id <= 12 || (id >= 37 && id <= 43)) return 1;
    if (id <= 18) return 2;
    if (id <= 23) return 3;
    if (id <= 28) return 5;
    if (id <= 33) return 7;
    if (id <= 36) return 8;
    if (id <= 53) return 6;
    return 4;
}

std::string menu_item_text(const OverlayMenuItem& item) {
    std::string text = item.checked == 1 ? "\u2714 " : item.checked == 0 ? "    " : "";
    return text += item.label;
}

std::vector<OverlayMenuItem> overlay_menu_items(const frontend::session::SharedState& state, std::uint8_t group) {
    std::vector<OverlayMenuItem> items;
    for (const frontend::commands::Command& command : frontend::commands::all_commands()) {
        const auto id = static_cast<std::uint32_t>(command.id());
        if (menu_group_of(id) != group) continue;
        std::string label(command.label());
        // Removes every "&", so a doubled one disappears as well.
        std::erase(label, '&');
        items.push_back({std::move(label), id, command.enabled(state),
                         static_cast<std::uint8_t>(command.checked(state))});
    }
    // The command table need not be in id order; equal ids would keep their table order.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return items;
}

OverlayMenuGroups overlay_menu_groups(const frontend::session::SharedState& state) {
    OverlayMenuGroups groups;
    for (std::uint8_t g = 0; g < kMenuGroupCount; ++g) {
        groups[g].items = overlay_menu_items(state, g);
        groups[g].any_enabled = std::any_of(groups[g].items.begin(), groups[g].items.end(),
                                            [](const OverlayMenuItem& item) { return item.enabled; });
        groups[g].group = g;
    }
    return groups;
}

std::int32_t OverlayMenu::show(Ui& ui, std::span<const OverlayMenuGroup> groups,
                               std::span<const frontend::session::DebugEndpoint> endpoints, bool back) {
    // Back is handled before begin_page, so no page is left half drawn. Clearing focus_applied
    // lets the next list shown place its focus anew.
    if (back) {
        focus_applied = false;
        if (open_group == kTopLevel) {
            // Closing forgets both positions, so the menu opens on its first group next time.
            cursor = top_cursor = 0;
            return kMenuClose;
        }
        open_group = kTopLevel;
        // Puts the focus back on the group just left: one opened from position 3 is focused again
        // at 3.
        cursor = top_cursor;
        return kMenuNothing;
    }

    std::int32_t result = kMenuNothing;
    ui.begin_page(kMenuPageId, kMenuWidth);
    if (open_group == kTopLevel) {
        ui.heading("Quorlan");
        ui.separator();
        // The clamp keeps the position on an existing button if the list has become shorter.
        const std::uint64_t focus = groups.empty() ? 0 : std::min<std::uint64_t>(cursor, groups.size() - 1);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const OverlayMenuGroup& group = groups[i];
            // The focus is requested just once per list; asking on every frame would pull it back
            // and stop the user moving away.
            if (ui.button(menu_group_name(group.group),
                          {.enabled = group.any_enabled, .take_focus = !focus_applied && i == focus})) {
                // The loop still draws the other groups in this frame, and the chosen group's
                // items appear in the next.
                open_group = group.group;
                top_cursor = i;
                cursor = 0;
            }
        }
        // Stays false when a group was just opened, so that its first item takes the focus next
        // frame.
        focus_applied = open_group == kTopLevel;
        if (!endpoints.empty()) {
            ui.separator();
            for (const frontend::session::DebugEndpoint& endpoint : endpoints) {
                ui.label(endpoint.server + " " + endpoint.address, TextStyle::Small, Tone::Weak);
            }
        }
    } else {
        ui.heading(menu_group_name(open_group));
        ui.separator();
        // Looked up by number, not position, so the span may be partial or in another order; a
        // group that is not there shows an empty list.
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [this](const OverlayMenuGroup& g) { return g.group == open_group; });
        std::span<const OverlayMenuItem> items;
        if (found != groups.end()) items = found->items;
        const std::uint64_t focus = items.empty() ? 0 : std::min<std::uint64_t>(cursor, items.size() - 1);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const OverlayMenuItem& item = items[i];
            if (ui.button(menu_item_text(item), {.enabled = item.enabled, .selected = item.checked == 1,
                                 .take_focus = !focus_applied && i == focus})) {
                // The group stays open after a choice, as nothing here changes open_group.
                result = static_cast<std::int32_t>(item.id);
            }
        }
        focus_applied = true;
    }
    ui.end_page();
    return result;
}

float measure_menu_top_level(std::span<const OverlayMenuGroup> groups,
                             std::span<const frontend::session::DebugEndpoint> endpoints) {
    Ui ui;
    ui.set_zoom_factor(1.0f);
    // A fresh menu starts at the top level, so measuring leaves the state of the menu in use
    // alone.
    OverlayMenu menu;
    // A screen tall enough that the page is never clipped; the area takes its
    // size on the second run.
    for (int run = 0; run < 2; ++run) {
        ui.run_frame(4096, 65536, {}, {}, [&] { menu.show(ui, groups, endpoints, false); });
    }
    return ui.page_height(kMenuPageId);
}

}  // namespace overlay
