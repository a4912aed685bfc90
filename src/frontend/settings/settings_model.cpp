/*
 * Turns a configuration record into the pages of the settings screen and gives the decibel
 * conversions and log texts that go with them. Each item is built from a key, a label and the
 * current value, with stored words and numbers turned into option indexes. Those indexes are
 * positions, so the option labels, the word tables in the header and write_field in
 * apply_setting.cpp have to keep the same order. Values outside an option list are brought into
 * range here for display, and the record itself is not changed.
 */
#include "frontend/settings/settings_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "frontend/config/keywords.hpp"

namespace frontend::settings {
namespace {

// Indexed by the numeric value of SettingKey, so the names must stay in the order of the enum, and
// a key added there needs its name at the same position.
constexpr std::array<std::string_view, 30> kKeyNames = {
    "RomsDir",        "DefaultMachine",    "Sd0",             "Sd0ReadOnly",  "Sd1",          "Sd1ReadOnly",
    "Scale",          "Scanlines",         "MaintainAspect",  "ShowToolbar",  "ShowStatusBar", "AutohideStatusBar",
    "StartFullscreen", "MouseEnabled",     "NextJoyLeft",     "NextJoyRight", "ClassicKempston", "ClassicInterface",
    "VolumeMaster",   "VolumeDac",         "VolumeAy",        "VolumeBeeper", "DebugProtocol", "ZqpPort",
    "MaxSpeed",       "MemWait",           "Im2Daisy",        "Rtc",          "UpdateCheck",  "UpdateInterval",
};

// An unknown word gives 0, so the first option is shown as selected: an unrecognised default
// machine appears as "16K Spectrum".
std::uint64_t index_of(std::span<const std::string_view> words, std::string_view word) {
    const auto found = std::find(words.begin(), words.end(), word);
    return found == words.end() ? 0 : static_cast<std::uint64_t>(found - words.begin());
}

std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

SettingItem toggle(SettingKey key, std::string label, bool value, std::optional<std::string> help = std::nullopt) {
    return {Toggle{value}, std::move(label), std::move(help), key};
}

SettingItem choice(SettingKey key, std::string label, std::vector<std::string> options, std::uint64_t selected,
                   std::optional<std::string> help = std::nullopt) {
    return {Choice{std::move(options), selected}, std::move(label), std::move(help), key};
}

// An unset path stays an empty optional, which is distinct from an empty text.
SettingItem path(SettingKey key, std::string label, const std::optional<std::filesystem::path>& value,
                 std::string_view wildcard, std::optional<std::string> help = std::nullopt) {
    std::optional<std::string> text;
    if (value) text = value->string();
    return {Path{std::move(text), std::string(wildcard)}, std::move(label), std::move(help), key};
}

SettingItem volume(SettingKey key, std::string label, float gain) {
    // The limits are those gain_to_decibels clamps to, and the lowest step, -48, is the one
    // decibels_to_gain turns into silence.
    return {Number{gain_to_decibels(gain), -48, 12, "dB"}, std::move(label), std::nullopt, key};
}

// Must follow both the values of parse_joystick_kind, which select the option, and
// kNextJoystickWords, from which the chosen index is stored.
const std::vector<std::string> kNextJoystickLabels = {"Sinclair 2", "Kempston 1",  "Cursor",      "Sinclair 1",
                                                      "Kempston 2", "MegaDrive 1", "MegaDrive 2", "User I/O"};

}  // namespace

// A value beyond the table makes at() throw std::out_of_range.
std::string_view debug_name(SettingKey key) { return kKeyNames.at(static_cast<std::size_t>(key)); }

std::string debug_text(const SettingValue& value) {
    // One overload for each kind in SettingValue; std::visit does not compile if a new kind has
    // none. Doubled braces in the formats print as single ones.
    struct Text {
        std::string operator()(const Toggle& toggle) const { return fmt::format("Toggle({})", toggle.value); }
        std::string operator()(const Choice& choice) const {
            std::vector<std::string> options;
            for (const std::string& option : choice.options) options.push_back(in_quotes(option));
            return fmt::format("Choice {{ options: [{}], selected: {} }}", fmt::join(options, ", "), choice.selected);
        }
        std::string operator()(const Number& number) const {
            return fmt::format("Number {{ value: {}, min: {}, max: {}, unit: {} }}", number.value, number.min,
                               number.max, in_quotes(number.unit));
        }
        std::string operator()(const Path& path) const {
            return fmt::format("Path {{ value: {}, wildcard: {} }}", path.value ? in_quotes(*path.value) : std::string("none"),
                               in_quotes(path.wildcard));
        }
    };
    return std::visit(Text{}, value);
}

std::int32_t gain_to_decibels(float gain) {
    // Negative gains have to be caught before the logarithm: it would give NaN, which is turned
    // into 0 dB, full volume, below.
    if (gain <= 0.0f) return -48;
    // A gain of 0.5 gives -6.02 and so -6; a gain of 2 gives 6.02 and so 6.
    const double decibels = std::round(20.0 * std::log10(static_cast<double>(gain)));
    // A NaN gain passes the first test, since comparisons with NaN are false, and converting NaN
    // to an integer would be undefined.
    if (std::isnan(decibels)) return 0;
    // Clamped while still a double, so an infinite gain becomes 12 before the conversion.
    return static_cast<std::int32_t>(std::clamp(decibels, -48.0, 12.0));
}

float decibels_to_gain(std::int32_t decibels) {
    // The formula alone would leave a faint gain of about 0.004 at -48. Whole steps from -47 to 12
    // survive the way back: -6 gives 0.501, which reads as -6 again.
    if (decibels <= -48) return 0.0f;
    return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

std::vector<SettingsPage> build_settings_pages(const config::Config& config) {
    using K = SettingKey;
    const config::View& view = config.view;
    const config::Input& input = config.input;
    const config::Audio& audio = config.audio;
    // Clamped before subtracting, so a stored 0 selects the first option instead of wrapping
    // around; a stored 2 selects index 1, "×2".
    const std::uint64_t scale = std::clamp<std::uint64_t>(view.scale, 1, 4) - 1;
    // Index 0 stands for no limit, so stored speeds move up by one: 2 selects index 3, "14 MHz",
    // and 7 is cut to 3 and selects the last option. This mirrors the MaxSpeed case of
    // write_field.
    const std::uint64_t max_speed =
        !config.emulation.max_speed ? 0 : std::min<std::uint64_t>(*config.emulation.max_speed, 3) + 1;
    // Goes through the configuration's own parser instead of index_of, so an unknown word selects
    // whichever kind the parser gives for it.
    const auto next_joystick = [](const std::string& word) {
        return static_cast<std::uint64_t>(config::parse_joystick_kind(word));
    };
    const std::string wildcard(kSdCardWildcard);

    // The labels are for display only; an edit returns an index, which is looked up in the word
    // table. Reordering the options of a list without its table would store the wrong word.
    return {
        {"General",
         {path(K::RomsDir, "ROM directory", config.roms_dir, ""),
          choice(K::DefaultMachine, "Default machine",
                 {"16K Spectrum", "48K Spectrum", "128K Spectrum", "Spectrum +2A", "Spectrum +3", "ZX Spectrum Next"},
                 index_of(kMachineWords, config.default_machine))}},
        {"Media",
         {path(K::Sd0, "SD card slot 0", config.paths.sd0, wildcard, "Changing a card resets the machine."),
          toggle(K::Sd0ReadOnly, "Slot 0 read-only", config.paths.sd0_read_only),
          path(K::Sd1, "SD card slot 1", config.paths.sd1, wildcard),
          toggle(K::Sd1ReadOnly, "Slot 1 read-only", config.paths.sd1_read_only)}},
        {"Display",
         {choice(K::Scale, "Window scale", {"×1", "×2", "×3", "×4"}, scale),
          choice(K::Scanlines, "Scanlines", {"Off", "25%", "50%", "75%"}, std::min<std::uint64_t>(view.scanlines, 3)),
          toggle(K::MaintainAspect, "Maintain aspect ratio", view.maintain_aspect),
          toggle(K::ShowToolbar, "Show toolbar", view.show_toolbar),
          toggle(K::ShowStatusBar, "Show status bar", view.show_statusbar),
          toggle(K::AutohideStatusBar, "Hide the status bar in full screen", view.autohide_statusbar),
          toggle(K::StartFullscreen, "Start full screen", view.fullscreen)}},
        {"Input",
         {toggle(K::MouseEnabled, "Emulate the Kempston mouse", input.mouse_enabled),
          choice(K::NextJoyLeft, "Next joystick — left", kNextJoystickLabels, next_joystick(input.next_joy_left)),
          choice(K::NextJoyRight, "Next joystick — right", kNextJoystickLabels, next_joystick(input.next_joy_right)),
          toggle(K::ClassicKempston, "Kempston interface (classic)", input.classic_kempston_enabled),
          choice(K::ClassicInterface, "Classic joystick interface", {"None", "Sinclair 1", "Sinclair 2", "Cursor"},
                 index_of(kClassicInterfaceWords, input.classic_interface))}},
        {"Audio",
         {volume(K::VolumeMaster, "Master", audio.master), volume(K::VolumeDac, "DAC", audio.dac),
          volume(K::VolumeAy, "AY", audio.ay), volume(K::VolumeBeeper, "Beeper", audio.beeper)}},
        {"Debug",
         {choice(K::DebugProtocol, "Debug server", {"none", "dzrp", "zqp", "both"},
                 index_of(kDebugProtocolWords, config.debug.protocol),
                 "Listens on every interface, with no authentication."),
          SettingItem{Number{config.debug.zqp_port, 1, 65535, ""}, "ZQP port", std::nullopt, K::ZqpPort}}},
        {"Advanced",
         {choice(K::MaxSpeed, "Maximum CPU speed", {"Uncapped", "3.5 MHz", "7 MHz", "14 MHz", "28 MHz"}, max_speed),
          toggle(K::MemWait, "28 MHz memory wait", config.emulation.mem_wait),
          toggle(K::Im2Daisy, "IM2 hardware daisy chain", config.emulation.im2_daisy),
          toggle(K::Rtc, "Real-time clock fitted", config.emulation.rtc,
                 "These take effect the next time the machine starts.")}},
        {"Updates",
         {toggle(K::UpdateCheck, "Check for new versions", config.update.check_enabled),
          choice(K::UpdateInterval, "Check frequency", {"Daily", "Weekly", "Monthly"},
                 index_of(kUpdateIntervalWords, config.update.interval))}},
    };
}

}  // namespace frontend::settings
