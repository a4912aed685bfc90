#pragma once
// The settings screen's model: eight pages of labelled items, each holding one
// editable value of the configuration. Plain data, rebuilt after every edit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/config/config.hpp"

namespace frontend::settings {

enum class SettingKey : std::uint8_t {
    RomsDir,
    DefaultMachine,
    Sd0,
    Sd0ReadOnly,
    Sd1,
    Sd1ReadOnly,
    Scale,
    Scanlines,
    MaintainAspect,
    ShowToolbar,
    ShowStatusBar,
    AutohideStatusBar,
    StartFullscreen,
    MouseEnabled,
    NextJoyLeft,
    NextJoyRight,
    ClassicKempston,
    ClassicInterface,
    VolumeMaster,
    VolumeDac,
    VolumeAy,
    VolumeBeeper,
    DebugProtocol,
    ZqpPort,
    MaxSpeed,
    MemWait,
    Im2Daisy,
    Rtc,
    UpdateCheck,
    UpdateInterval,
};

// "RomsDir", "Scale", …
std::string_view debug_name(SettingKey key);

struct Toggle {
    bool value = false;
    bool operator==(const Toggle&) const = default;
};
struct Choice {
    std::vector<std::string> options;
    std::uint64_t selected = 0;
    bool operator==(const Choice&) const = default;
};
struct Number {
    std::int32_t value = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::string unit;
    bool operator==(const Number&) const = default;
};
struct Path {
    std::optional<std::string> value;
    std::string wildcard;  // file-dialog filter; empty: a folder is chosen
    bool operator==(const Path&) const = default;
};
using SettingValue = std::variant<Toggle, Choice, Number, Path>;

// "Toggle(true)", "Choice { options: [\"Off\", \"25%\"], selected: 1 }", …
std::string debug_text(const SettingValue& value);

struct SettingItem {
    SettingValue value;
    std::string label;
    std::optional<std::string> help;
    SettingKey key = SettingKey::RomsDir;
    bool operator==(const SettingItem&) const = default;
};

struct SettingsPage {
    std::string title;
    std::vector<SettingItem> items;
    bool operator==(const SettingsPage&) const = default;
};

inline constexpr std::string_view kSdCardWildcard =
    "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*";

// Words of the Choice settings, by option index.
inline constexpr std::string_view kMachineWords[] = {"16k", "48k", "128k", "plus2a", "plus3", "next"};
inline constexpr std::string_view kNextJoystickWords[] = {"sinclair2", "kempston1", "cursor", "sinclair1",
                                                          "kempston2", "md1",       "md2",    "io"};
inline constexpr std::string_view kClassicInterfaceWords[] = {"none", "sinclair1", "sinclair2", "cursor"};
inline constexpr std::string_view kDebugProtocolWords[] = {"none", "dzrp", "zqp", "both"};
inline constexpr std::string_view kUpdateIntervalWords[] = {"daily", "weekly", "monthly"};

// The volume items' decibels for a linear gain: −48 for a gain of 0 or less,
// else 20·log10(gain) rounded half away from zero, limited to −48..12; 0 when
// that is not a number.
std::int32_t gain_to_decibels(float gain);

// A volume item's linear gain: silence at −48 dB and below, else 10^(dB/20).
float decibels_to_gain(std::int32_t decibels);

std::vector<SettingsPage> build_settings_pages(const config::Config& config);

}  // namespace frontend::settings
