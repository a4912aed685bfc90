#pragma once
// The Preferences dialog without its windows: what its controls show for a
// configuration, and what OK writes back. Only the keys whose controls the
// user changed are written, so values the dialog cannot show survive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "frontend/config/config.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/settings/apply_setting.hpp"

namespace desktop::preferences {

// Choice words by item index.
inline constexpr std::string_view kMachineWords[] = {"48k", "128k", "plus2a", "plus3", "next"};
inline constexpr std::string_view kDebugProtocolWords[] = {"none", "zqp", "dzrp"};

// What the controls hold; a choice without a selection is none.
struct PreferenceValues {
    std::optional<std::filesystem::path> roms_dir;  // none: an empty picker
    std::optional<std::size_t> default_machine;
    std::array<std::optional<std::filesystem::path>, 2> sd;
    std::array<bool, 2> sd_read_only{};
    std::optional<std::size_t> scale;
    std::optional<std::size_t> scanlines;
    bool maintain_aspect = false;
    bool show_toolbar = false;
    bool show_statusbar = false;
    bool autohide_statusbar = false;
    bool fullscreen = false;
    bool mouse_enabled = false;
    std::array<std::optional<std::size_t>, 2> next_joysticks;  // left, right
    bool classic_kempston = false;
    std::optional<std::size_t> classic_interface;
    std::array<std::int32_t, 4> volumes{};  // dB: master, DAC, AY, beeper
    std::optional<std::size_t> debug_protocol;
    std::int32_t zqp_port = 1;
    std::optional<std::size_t> max_speed;  // 0 uncapped, 1 3.5 MHz … 4 28 MHz
    bool mem_wait = false;
    bool im2_daisy = false;
    bool rtc = false;
    bool update_check = false;
    std::optional<std::size_t> update_interval;
    frontend::config::Controller controller;

    bool operator==(const PreferenceValues&) const = default;
};

// The controls' values for a configuration.
PreferenceValues shown_values(const frontend::config::Config& config);

// The four sliders' gains: master, DAC, AY, beeper.
std::array<float, 4> slider_gains(const PreferenceValues& values);

// Writes into `config` (the file as it is at OK) every key whose control
// holds another value than it did at opening. Gives the SD slots that
// changed: a path unlike the file's, or the same path with another
// read-only flag.
std::array<bool, 2> apply_edits(frontend::config::Config& config, const PreferenceValues& opening,
                                const PreferenceValues& chosen);

// OK: saves the edits through `save` (opening_config stands in for the file
// when saving fails, which is logged), then pushes the result to the running
// emulation under the shared state's lock.
void apply_ok(const frontend::config::Config& opening_config, const PreferenceValues& opening,
              const PreferenceValues& chosen, frontend::session::SharedState& shared,
              const frontend::settings::ConfigSaver& save = frontend::config::update);

}  // namespace desktop::preferences
