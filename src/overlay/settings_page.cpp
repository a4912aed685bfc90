/*
 * Draws the list of pages or one page's items and turns the frame's input into an outcome.
 * run_settings_page handles Back first, else passes the direction to show_settings_page, which
 * picks the list or the items by the state's mode. Both loops draw through ListFocus and write the
 * focused index back to the state's cursor, so the position carries over between frames. A cleared
 * focus_applied makes the next list drawn take the focus at that cursor.
 */
#include "overlay/settings_page.hpp"

#include <algorithm>

#include "overlay/pages.hpp"

namespace overlay {
namespace {

using namespace settings;

// The button at the state's cursor takes the focus once per list. In that
// frame the focus the library kept from before is stale: only that button may
// be activated.
class ListFocus {
public:
    // applying_ and wanted_ are fixed here because drawing changes both focus_applied and the
    // cursor. A cursor of 9 in a list of 4 becomes 3; for an empty list count - 1 wraps to the
    // largest number, and no button is drawn to match.
    ListFocus(SettingsPageState& state, std::uint64_t count)
        : state_(state), applying_(!state.focus_applied), wanted_(std::min(state.cursor, count - 1)) {}

    bool button(Ui& ui, std::string_view text, std::uint64_t index) {
        const bool take = !state_.focus_applied && index == wanted_;
        if (take) state_.focus_applied = true;
        const bool activated = ui.button(text, {.take_focus = take});
        return activated && (!applying_ || take);
    }

private:
    SettingsPageState& state_;
    bool applying_;
    std::uint64_t wanted_;
};

SettingsOutcome show_page_list(Ui& ui, SettingsPageState& state, std::span<const SettingsPage> pages) {
    std::optional<std::uint64_t> chosen;
    ListFocus focus(state, pages.size());
    for (std::uint64_t i = 0; i < pages.size(); ++i) {
        if (focus.button(ui, pages[i].title, i)) chosen = i;
        if (ui.focused()) state.cursor = i;
    }
    // Done after the loop, which would otherwise overwrite the cursor of 0 with the chosen
    // button's index. The page's items appear on the next frame.
    if (chosen) {
        state.mode = SettingsMode::InPage;
        state.page = *chosen;
        state.list_cursor = *chosen;
        state.cursor = 0;
        state.focus_applied = false;
    }
    return outcome::Nothing{};
}

SettingsOutcome show_items(Ui& ui, SettingsPageState& state, const SettingsPage& page, std::int32_t direction) {
    SettingsOutcome result = outcome::Nothing{};
    ui.begin_scroll("items");
    ListFocus focus(state, page.items.size());
    for (std::uint64_t i = 0; i < page.items.size(); ++i) {
        const SettingItem& item = page.items[i];
        const bool activated = focus.button(ui, item_text(item), i);
        const bool focused = ui.focused();
        if (focused) state.cursor = i;
        SettingsOutcome produced = item_outcome(item, focused, activated, direction);
        // A Nothing from a later item must not wipe out an outcome found earlier.
        if (!std::holds_alternative<outcome::Nothing>(produced)) result = std::move(produced);
        if (item.help) ui.label(*item.help, TextStyle::Small, Tone::Weak);
    }
    ui.end_scroll();
    return result;
}

}  // namespace

SettingsOutcome show_settings_page(Ui& ui, std::string_view heading, SettingsPageState& state,
                                   std::span<const SettingsPage> pages, std::int32_t direction) {
    // Checked before begin_page, so the early return leaves no page open and pages[state.page]
    // below stays in range.
    if (state.mode == SettingsMode::InPage && state.page >= pages.size()) return outcome::Close{};
    ui.begin_page(kSettingsPageId, kPageWidth);
    ui.heading(heading);
    ui.separator();
    SettingsOutcome result = state.mode == SettingsMode::InPage ? show_items(ui, state, pages[state.page], direction)
                                                                : show_page_list(ui, state, pages);
    ui.end_page();
    return result;
}

SettingsOutcome run_settings_page(Ui& ui, SettingsPageState& state, std::span<const SettingsPage> pages,
                                  const input::FrameInput& input) {
    if (has_code(input.codes, kNavBack)) return settings_back(state);
    // The range check guards the title lookup; show_settings_page then answers a page out of range
    // with Close.
    const bool in_page = state.mode == SettingsMode::InPage && state.page < pages.size();
    const std::string_view heading = in_page ? std::string_view(pages[state.page].title) : "Settings";
    return show_settings_page(ui, heading, state, pages, horizontal_direction(input.codes));
}

}  // namespace overlay
