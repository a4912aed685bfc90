/*
 * Turns setting values into button text and button input into outcomes, without drawing anything.
 * item_outcome leaves the item untouched and answers with a whole new value for the caller to
 * apply, while settings_back does change the state it is passed. A step that would leave a number
 * or choice where it is gives Nothing, so Changed stands for a real change.
 */
#include "overlay/settings/settings_page.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace overlay::settings {
namespace {

using frontend::settings::Choice;
using frontend::settings::Number;
using frontend::settings::Path;
using frontend::settings::Toggle;

// Inherits from several lambdas and merges their call operators into one overload set, so
// std::visit runs the lambda for the alternative held.
template <typename... Ts>
struct Visitor : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Visitor(Ts...) -> Visitor<Ts...>;

// The last component when it is a name (trailing separators aside), else
// the whole path.
std::string path_text(const std::string& path) {
    // filename() is empty after a trailing separator, so "/roms/next/" is first cut to
    // "/roms/next" and gives "next"; a lone "/" is kept and comes back whole.
    std::string_view trimmed(path);
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::string name = std::filesystem::path(trimmed).filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/") return path;
    return name;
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
                // Added in 64 bits, so a step from the largest 32-bit value cannot overflow before
                // the clamp.
                const std::int64_t wanted = std::int64_t{number.value} + direction;
                const auto next = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, number.min, number.max));
                // At 10 with a maximum of 10, a step right clamps back to 10 and reports nothing.
                if (next == number.value) return outcome::Nothing{};
                // The copy carries the limits and unit along, since the outcome replaces the
                // item's whole value.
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
                // With three options last is 2: a stored index of 7 counts as 3 and a step either
                // way lands on 2, while a step right from 2 stays there and reports nothing.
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
        // Makes the next list drawn give the focus to the button at the restored cursor.
        state.focus_applied = false;
        return outcome::Nothing{};
    }
    // The mode is left unchanged here; Close tells the caller to leave the page.
    state.cursor = 0;
    state.list_cursor = 0;
    state.focus_applied = false;
    return outcome::Close{};
}

}  // namespace overlay::settings
