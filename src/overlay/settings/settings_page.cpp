#include "overlay/settings/settings_page.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

namespace overlay::settings {
namespace {

using namespace widgets;
using frontend::settings::Choice;
using frontend::settings::Number;
using frontend::settings::Path;
using frontend::settings::Toggle;

template <typename... Ts>
struct Visitor : Ts... {
    using Ts::operator()...;
};

// The last component when it is a name (trailing separators aside), else
// the whole path.
std::string path_text(const std::string& path) {
    std::string_view trimmed(path);
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::string name = std::filesystem::path(trimmed).filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/") return path;
    return name;
}

// The items' scroll area: as tall as its buttons, at most what is left of
// the window.
void begin_item_area(std::span<const SettingItem> items) {
    float height = 0.0f;
    for (const SettingItem& item : items) {
        height += ImGui::GetFrameHeightWithSpacing();
        if (item.help) height += ImGui::GetTextLineHeightWithSpacing();
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float room = viewport->Size.y - ImGui::GetCursorScreenPos().y + viewport->Pos.y -
                       ImGui::GetStyle().WindowPadding.y * 2.0f;
    ImGui::BeginChild("##items", ImVec2(0.0f, std::max(ImGui::GetFrameHeight(), std::min(height, room))), false,
                      ImGuiWindowFlags_NoNav);
}

SettingsOutcome show_page_list(SettingsPageState& state, std::span<const SettingsPage> pages, FocusKeys keys) {
    const std::optional<std::uint64_t> focus =
        resolve_focus(pages.size(), state.cursor, state.focus_applied, state.cursor, keys.moves);
    std::optional<std::uint64_t> chosen;
    for (std::uint64_t i = 0; i < pages.size(); ++i) {
        if (page_button(pages[i].title, focus == i, keys.activate)) chosen = i;
    }
    if (chosen) {
        state.mode = SettingsMode::InPage;
        state.page = *chosen;
        state.list_cursor = *chosen;
        state.cursor = 0;
        state.focus_applied = false;
    }
    return outcome::Nothing{};
}

SettingsOutcome show_items(SettingsPageState& state, const SettingsPage& page, std::int32_t direction,
                           FocusKeys keys) {
    const std::optional<std::uint64_t> focus =
        resolve_focus(page.items.size(), state.cursor, state.focus_applied, state.cursor, keys.moves);
    SettingsOutcome result = outcome::Nothing{};
    begin_item_area(page.items);
    for (std::uint64_t i = 0; i < page.items.size(); ++i) {
        const SettingItem& item = page.items[i];
        const bool focused = focus == i;
        const bool activated = page_button(item_text(item), focused, keys.activate);
        SettingsOutcome produced = item_outcome(item, focused, activated, direction);
        if (!std::holds_alternative<outcome::Nothing>(produced)) result = std::move(produced);
        if (item.help) weak_label(*item.help);
    }
    ImGui::EndChild();
    return result;
}

}  // namespace

std::string value_text(const SettingValue& value) {
    return std::visit(Visitor{
                          [](const Toggle& toggle) -> std::string { return toggle.value ? "On" : "Off"; },
                          [](const Choice& choice) -> std::string {
                              return choice.selected < choice.options.size() ? choice.options[choice.selected] : "?";
                          },
                          [](const Number& number) -> std::string {
                              if (number.unit.empty()) return fmt::format("{}", number.value);
                              return fmt::format("{} {}", number.value, number.unit);
                          },
                          [](const Path& path) -> std::string { return path.value ? path_text(*path.value) : "—"; },
                      },
                      value);
}

std::string item_text(const SettingItem& item) {
    return item.label + ":  " + value_text(item.value);
}

SettingsOutcome item_outcome(const SettingItem& item, bool focused, bool activated, std::int32_t direction) {
    return std::visit(
        Visitor{
            [&](const Toggle& toggle) -> SettingsOutcome {
                if (!activated) return outcome::Nothing{};
                return outcome::Changed{item.key, Toggle{!toggle.value}};
            },
            [&](const Number& number) -> SettingsOutcome {
                if (!focused || direction == 0) return outcome::Nothing{};
                const std::int64_t wanted = std::int64_t{number.value} + direction;
                const auto next = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, number.min, number.max));
                if (next == number.value) return outcome::Nothing{};
                Number changed = number;
                changed.value = next;
                return outcome::Changed{item.key, changed};
            },
            [&](const Choice& choice) -> SettingsOutcome {
                if (!focused || direction == 0 || choice.options.empty()) return outcome::Nothing{};
                const std::int64_t last = static_cast<std::int64_t>(choice.options.size()) - 1;
                // An index out of range counts as one past the last option.
                const auto from = static_cast<std::int64_t>(
                    std::min(choice.selected, static_cast<std::uint64_t>(last) + 1));
                const std::int64_t next = std::clamp<std::int64_t>(from + direction, 0, last);
                if (next == from) return outcome::Nothing{};
                Choice changed = choice;
                changed.selected = static_cast<std::uint64_t>(next);
                return outcome::Changed{item.key, changed};
            },
            [&](const Path& path) -> SettingsOutcome {
                if (!activated) return outcome::Nothing{};
                return outcome::Browse{item.key, path.wildcard};
            },
        },
        item.value);
}

SettingsOutcome settings_back(SettingsPageState& state) {
    if (state.mode == SettingsMode::InPage) {
        state.mode = SettingsMode::PageList;
        state.cursor = state.list_cursor;
        state.focus_applied = false;
        return outcome::Nothing{};
    }
    state.cursor = 0;
    state.list_cursor = 0;
    state.focus_applied = false;
    return outcome::Close{};
}

SettingsOutcome show_settings_page(std::string_view heading_text, SettingsPageState& state,
                                   std::span<const SettingsPage> pages, std::int32_t direction, FocusKeys keys) {
    if (state.mode == SettingsMode::InPage && state.page >= pages.size()) return outcome::Close{};
    begin_page("##settings", kPageWidth);
    heading(heading_text);
    separator();
    SettingsOutcome result = state.mode == SettingsMode::InPage
                                 ? show_items(state, pages[state.page], direction, keys)
                                 : show_page_list(state, pages, keys);
    end_page();
    return result;
}

SettingsOutcome run_settings_page(SettingsPageState& state, std::span<const SettingsPage> pages,
                                  const FrameInput& input) {
    if (has_code(input.codes, Back)) return settings_back(state);
    const bool in_page = state.mode == SettingsMode::InPage && state.page < pages.size();
    const std::string_view heading_text = in_page ? std::string_view(pages[state.page].title) : "Settings";
    return show_settings_page(heading_text, state, pages, horizontal_direction(input.codes), focus_keys(input));
}

}  // namespace overlay::settings
