/*
 * Translates between the configuration and the plain values the dialog's controls hold, in both
 * directions, and carries out OK. shown_values turns stored words and numbers into list indices,
 * decibels and limited ranges; apply_edits goes the other way, but only for values that differ
 * between the opening and the final reading, so a setting the user left alone keeps its stored
 * form even where the dialog could show it only roughly. apply_ok runs apply_edits twice, first on
 * the configuration being saved and then on the one passed to the emulation.
 */
#include "desktop/preferences/values.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "common/log.hpp"
#include "frontend/config/keywords.hpp"
#include "frontend/settings/settings_model.hpp"

namespace desktop::preferences {

namespace {

using frontend::config::Config;

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::preferences");
    return log;
}

// `otherwise` is the index shown for a word the table lacks. The word itself stays in the
// configuration unless the user picks another item.
std::size_t index_of(std::span<const std::string_view> words, std::string_view word, std::size_t otherwise) {
    const auto found = std::find(words.begin(), words.end(), word);
    return found == words.end() ? otherwise : static_cast<std::size_t>(found - words.begin());
}

// The reverse of index_of; no selection or an index past the table gives `fallback`.
std::string word_or(std::span<const std::string_view> words, std::optional<std::size_t> index,
                    std::string_view fallback) {
    if (!index || *index >= words.size()) return std::string(fallback);
    return std::string(words[*index]);
}

// Writes `value` to `key` when the control changed.
template <typename Control, typename Key, typename Convert>
void edit(const Control& opening, const Control& chosen, Key& key, Convert convert) {
    // Compares the two control readings and never looks at the stored value. A stored scale of 7
    // is shown as ×4; if the list is not touched, the 7 stays.
    if (chosen != opening) key = convert(chosen);
}

constexpr auto as_is = [](const auto& value) { return value; };

}  // namespace

// Each value must be one its control can show, so unknown words and numbers out of range are
// replaced here, in the result only.
PreferenceValues shown_values(const Config& config) {
    using frontend::settings::kClassicInterfaceWords;
    using frontend::settings::kNextJoystickWords;
    using frontend::settings::kUpdateIntervalWords;
    PreferenceValues values;
    values.roms_dir = config.roms_dir;
    // An empty stored path counts as none, matching how an empty field is read back.
    if (values.roms_dir && values.roms_dir->empty()) values.roms_dir.reset();
    values.default_machine = index_of(kMachineWords, config.default_machine, 4);
    values.sd = {config.paths.sd0, config.paths.sd1};
    values.sd_read_only = {config.paths.sd0_read_only, config.paths.sd1_read_only};
    // The scale counts from 1 and the list from 0: 3 gives index 2, 0 and 1 both give 0, and 9 is
    // limited to 4 and gives 3. The test for 0 keeps the subtraction from wrapping round.
    values.scale = config.view.scale == 0 ? 0 : std::min<std::size_t>(config.view.scale, 4) - 1;
    values.scanlines = std::min<std::size_t>(config.view.scanlines, 3);
    values.maintain_aspect = config.view.maintain_aspect;
    values.show_toolbar = config.view.show_toolbar;
    values.show_statusbar = config.view.show_statusbar;
    values.autohide_statusbar = config.view.autohide_statusbar;
    values.fullscreen = config.view.fullscreen;
    values.mouse_enabled = config.input.mouse_enabled;
    values.next_joysticks = {index_of(kNextJoystickWords, config.input.next_joy_left, 0),
                             index_of(kNextJoystickWords, config.input.next_joy_right, 0)};
    values.classic_kempston = config.input.classic_kempston_enabled;
    values.classic_interface = index_of(kClassicInterfaceWords, config.input.classic_interface, 0);
    const frontend::config::Audio& audio = config.audio;
    // The braces fix the order master, DAC, AY, beeper that the sliders and apply_edits use.
    for (std::size_t i = 0; const float gain : {audio.master, audio.dac, audio.ay, audio.beeper}) {
        values.volumes[i++] = frontend::settings::gain_to_decibels(gain);
    }
    const std::string& protocol = config.debug.protocol;
    // Words other than "none" and "dzrp" are shown as 1, "zqp", the same fallback apply_edits
    // uses.
    values.debug_protocol = protocol == "none" ? 0 : protocol == "dzrp" ? 2 : 1;
    values.zqp_port = std::clamp<std::int32_t>(config.debug.zqp_port, 1, 65535);
    // Index 0 means no limit, so stored speeds move up by one: 0 gives 1, 3 gives 4, and anything
    // higher also gives 4.
    values.max_speed = config.emulation.max_speed ? std::min<std::size_t>(*config.emulation.max_speed, 3) + 1 : 0;
    values.mem_wait = config.emulation.mem_wait;
    values.im2_daisy = config.emulation.im2_daisy;
    values.rtc = config.emulation.rtc;
    values.update_check = config.update.check_enabled;
    values.update_interval = index_of(kUpdateIntervalWords, config.update.interval, 1);
    values.controller = config.controller;
    return values;
}

// Reads only the volumes, so the slider handler can pass values in which nothing else is filled.
std::array<float, 4> slider_gains(const PreferenceValues& values) {
    std::array<float, 4> gains{};
    std::transform(values.volumes.begin(), values.volumes.end(), gains.begin(), frontend::settings::decibels_to_gain);
    return gains;
}

// Changes `config` in place and returns, for each card slot, whether its path or read-only flag is
// now different. The result depends on the configuration passed in as well as on the two readings.
std::array<bool, 2> apply_edits(Config& config, const PreferenceValues& opening, const PreferenceValues& chosen) {
    using frontend::settings::kClassicInterfaceWords;
    using frontend::settings::kNextJoystickWords;
    using frontend::settings::kUpdateIntervalWords;
    const auto& o = opening;
    const auto& c = chosen;
    // Builds the converter edit() needs from a table and a fallback. It holds views, so both must
    // outlive it; the tables and literals used here do.
    const auto word = [](std::span<const std::string_view> words, std::string_view fallback) {
        return [words, fallback](std::optional<std::size_t> index) { return word_or(words, index, fallback); };
    };

    edit(o.roms_dir, c.roms_dir, config.roms_dir, as_is);
    edit(o.default_machine, c.default_machine, config.default_machine, word(kMachineWords, "next"));

    // Must be taken before the card edits. Comparing configurations and not readings means that
    // choosing the card `config` already has reports no change.
    const Config before = config;
    edit(o.sd[0], c.sd[0], config.paths.sd0, as_is);
    edit(o.sd[1], c.sd[1], config.paths.sd1, as_is);
    edit(o.sd_read_only[0], c.sd_read_only[0], config.paths.sd0_read_only, as_is);
    edit(o.sd_read_only[1], c.sd_read_only[1], config.paths.sd1_read_only, as_is);
    // Paths compare component by component.
    const std::array<bool, 2> sd_changed = {
        config.paths.sd0 != before.paths.sd0 || config.paths.sd0_read_only != before.paths.sd0_read_only,
        config.paths.sd1 != before.paths.sd1 || config.paths.sd1_read_only != before.paths.sd1_read_only};

    const auto number_from_index = [](std::size_t fallback) {
        return [fallback](std::optional<std::size_t> index) { return static_cast<std::uint8_t>(index.value_or(fallback)); };
    };
    // Turns the index back into a scale, 0 to 3 becoming 1 to 4; no selection gives 2.
    edit(o.scale, c.scale, config.view.scale, [](std::optional<std::size_t> index) {
        return static_cast<std::uint8_t>(index ? *index + 1 : 2);
    });
    edit(o.scanlines, c.scanlines, config.view.scanlines, number_from_index(0));
    edit(o.maintain_aspect, c.maintain_aspect, config.view.maintain_aspect, as_is);
    edit(o.show_toolbar, c.show_toolbar, config.view.show_toolbar, as_is);
    edit(o.show_statusbar, c.show_statusbar, config.view.show_statusbar, as_is);
    edit(o.autohide_statusbar, c.autohide_statusbar, config.view.autohide_statusbar, as_is);
    edit(o.fullscreen, c.fullscreen, config.view.fullscreen, as_is);

    // Same order as the volumes. Each slider is compared by itself, so moving one leaves the exact
    // stored gains of the other three.
    std::array<float*, 4> gains = {&config.audio.master, &config.audio.dac, &config.audio.ay, &config.audio.beeper};
    for (std::size_t i = 0; i < gains.size(); ++i) {
        edit(o.volumes[i], c.volumes[i], *gains[i], frontend::settings::decibels_to_gain);
    }

    edit(o.debug_protocol, c.debug_protocol, config.debug.protocol, word(kDebugProtocolWords, "zqp"));
    // Limited before it is narrowed: 70000 becomes 65535, where a bare cast to 16 bits would give
    // 4464.
    edit(o.zqp_port, c.zqp_port, config.debug.zqp_port,
         [](std::int32_t port) { return static_cast<std::uint16_t>(std::clamp(port, 1, 65535)); });
    // Undoes the shift made in shown_values: index 0 clears the limit, 1 stores 0 and 4 stores 3.
    edit(o.max_speed, c.max_speed, config.emulation.max_speed,
         [](std::optional<std::size_t> index) -> std::optional<std::uint8_t> {
             if (!index || *index == 0) return std::nullopt;
             return static_cast<std::uint8_t>(std::min<std::size_t>(*index, 4) - 1);
         });
    edit(o.mem_wait, c.mem_wait, config.emulation.mem_wait, as_is);
    edit(o.im2_daisy, c.im2_daisy, config.emulation.im2_daisy, as_is);
    edit(o.rtc, c.rtc, config.emulation.rtc, as_is);
    edit(o.update_check, c.update_check, config.update.check_enabled, as_is);
    edit(o.update_interval, c.update_interval, config.update.interval, word(kUpdateIntervalWords, "weekly"));
    edit(o.mouse_enabled, c.mouse_enabled, config.input.mouse_enabled, as_is);
    edit(o.next_joysticks[0], c.next_joysticks[0], config.input.next_joy_left, word(kNextJoystickWords, "sinclair2"));
    edit(o.next_joysticks[1], c.next_joysticks[1], config.input.next_joy_right, word(kNextJoystickWords, "sinclair2"));
    edit(o.classic_kempston, c.classic_kempston, config.input.classic_kempston_enabled, as_is);
    edit(o.classic_interface, c.classic_interface, config.input.classic_interface, word(kClassicInterfaceWords, "none"));
    // Bindings and port choices are compared and replaced as a whole, not one by one.
    edit(o.controller, c.controller, config.controller, as_is);
    return sd_changed;
}

// Saving comes first and outside the lock, so the mutex is not held while `save` runs. Then the
// same edits are made again on the result, this time with the cards, to be passed to the
// emulation.
void apply_ok(const Config& opening_config, const PreferenceValues& opening, const PreferenceValues& chosen,
              frontend::session::SharedState& shared, const frontend::settings::ConfigSaver& save) {
    auto saved = save([&](Config& config) {
        // The cards are asked for here and written once attached: a path
        // that does not attach never reaches the configuration.
        const frontend::config::Paths cards = config.paths;
        apply_edits(config, opening, chosen);
        config.paths.sd0 = cards.sd0;
        config.paths.sd1 = cards.sd1;
    });
    if (!saved) logger()->error("preferences: could not save config: {}", saved.error().to_string());
    // If saving fails, the configuration from the opening takes its place, so the user's choices
    // still reach the running session.
    Config config = saved ? std::move(saved).value() : opening_config;
    // The cards the page showed, the desktop's, are what a choice changes.
    config.paths = opening_config.paths;
    // Starting from the cards shown at opening, a slot is flagged only when the user changed it,
    // not because the saved configuration names another card. The other edits merely repeat what
    // was saved.
    const std::array<bool, 2> sd_changed = apply_edits(config, opening, chosen);
    // push_settings is called with the mutex held, so the settings reach the shared state in one
    // step.
    std::lock_guard lock(shared.mutex);
    frontend::settings::push_settings(config, sd_changed, shared);
}

}  // namespace desktop::preferences
