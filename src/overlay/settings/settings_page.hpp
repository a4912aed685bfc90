#pragma once
// The overlay's settings page, its state and what its buttons do: the list
// of setting pages, and inside a page one button per setting, "label:  value".
// Left and Right change a focused number or choice within its limits;
// activating a toggle flips it and activating a path asks for a file. The page
// changes nothing itself: it reports the new value and the host applies it.
// The page is drawn by the overlay (settings_page.hpp there).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "frontend/settings/settings_model.hpp"

namespace overlay::settings {

using frontend::settings::SettingItem;
using frontend::settings::SettingKey;
using frontend::settings::SettingsPage;
using frontend::settings::SettingValue;

enum class SettingsMode : std::uint8_t { PageList = 0, InPage = 1, Hidden = 2 };

struct SettingsPageState {
    SettingsMode mode = SettingsMode::Hidden;
    std::uint64_t page = 0;         // the open page, in InPage
    std::uint64_t cursor = 0;       // the focused button of the list shown
    std::uint64_t list_cursor = 0;  // the page list's position to return to
    bool focus_applied = false;

    bool operator==(const SettingsPageState&) const = default;
};

namespace outcome {
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};
struct Changed {
    SettingKey key;
    SettingValue value;  // the item's whole new value
    bool operator==(const Changed&) const = default;
};
struct Browse {
    SettingKey key;
    std::string wildcard;
    bool operator==(const Browse&) const = default;
};
}  // namespace outcome
using SettingsOutcome = std::variant<outcome::Nothing, outcome::Close, outcome::Changed, outcome::Browse>;

// "On"/"Off"; the chosen option or "?"; "-6 dB"; "—" for no path, else the
// path's last name, else the whole path.
std::string value_text(const SettingValue& value);
// "label:  value"
std::string item_text(const SettingItem& item);

// What an item's button does this frame. Focused: a toggle flips and a path
// asks to browse when activated; a number or choice moves by `direction`
// within its limits. Not focused: only an activated toggle or path acts.
SettingsOutcome item_outcome(const SettingItem& item, bool focused, bool activated, std::int32_t direction);

// Back: inside a page, back to the list on that page's button (Nothing); at
// the list, the cursors reset and Close.
SettingsOutcome settings_back(SettingsPageState& state);

}  // namespace overlay::settings
