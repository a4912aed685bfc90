/*
 * Carries one edit from the settings screen to the stored configuration and the running emulation.
 * An edit is first checked against the kind its key takes, then written into the record by the
 * saver, or into the editor's own copy when saving fails. The resulting record is pushed into the
 * shared state under its mutex, mostly as values with request or changed flags beside them, and SD
 * cards as queue entries. Last, the pages are rebuilt from the same record. Option indexes become
 * stored words or numbers here, the reverse of what build_settings_pages does.
 */
#include "frontend/settings/apply_setting.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

#include "common/log.hpp"
#include "frontend/config/keywords.hpp"

namespace frontend::settings {
namespace {

using K = SettingKey;

// Created on the first call, so it does not depend on the order in which static objects are
// initialised.
const common::log::Logger& settings_log() {
    static const common::log::Logger instance = common::log::get("frontend::settings");
    return instance;
}

const common::log::Logger& overlay_host_log() {
    static const common::log::Logger instance = common::log::get("desktop::overlay_host");
    return instance;
}

template <typename Kind>
bool holds(const SettingValue& value) {
    return std::holds_alternative<Kind>(value);
}

// Guards write_field, whose std::get calls throw on a value of another kind. A new key that is not
// a Toggle needs a case here, because the default takes it for one.
bool kind_fits(SettingKey key, const SettingValue& value) {
    switch (key) {
        case K::RomsDir:
        case K::Sd0:
        case K::Sd1:
            return holds<Path>(value);
        case K::DefaultMachine:
        case K::Scale:
        case K::Scanlines:
        case K::NextJoyLeft:
        case K::NextJoyRight:
        case K::ClassicInterface:
        case K::DebugProtocol:
        case K::MaxSpeed:
        case K::UpdateInterval:
            return holds<Choice>(value);
        case K::VolumeMaster:
        case K::VolumeDac:
        case K::VolumeAy:
        case K::VolumeBeeper:
        case K::ZqpPort:
            return holds<Number>(value);
        default:
            return holds<Toggle>(value);
    }
}

// The word of the selected option; past the end, the last word.
std::string word(std::span<const std::string_view> words, std::uint64_t selected) {
    // The list must not be empty, or size() - 1 would wrap. Index 9 into the six machine words
    // gives "next".
    return std::string(words[std::min<std::uint64_t>(selected, words.size() - 1)]);
}

std::optional<std::filesystem::path> as_path(const SettingValue& value) {
    const auto& text = std::get<Path>(value).value;
    if (!text) return std::nullopt;
    return std::filesystem::path(*text);
}

// Writes an edit whose kind fits its key into the record.
void write_field(config::Config& config, SettingKey key, const SettingValue& value) {
    // These are lambdas so that a case reads just the kind it needs; reading all three up front
    // would throw for any value.
    const auto toggle = [&] { return std::get<Toggle>(value).value; };
    const auto selected = [&] { return std::get<Choice>(value).selected; };
    const auto number = [&] { return std::get<Number>(value).value; };
    switch (key) {
        case K::RomsDir: config.roms_dir = as_path(value); break;
        case K::DefaultMachine: config.default_machine = word(kMachineWords, selected()); break;
        case K::Sd0: config.paths.sd0 = as_path(value); break;
        case K::Sd0ReadOnly: config.paths.sd0_read_only = toggle(); break;
        case K::Sd1: config.paths.sd1 = as_path(value); break;
        case K::Sd1ReadOnly: config.paths.sd1_read_only = toggle(); break;
        // Options 0 to 2 become scales 1 to 3 and anything above becomes 4. Comparing before
        // adding keeps a huge index from wrapping to 0.
        case K::Scale: config.view.scale = static_cast<std::uint8_t>(selected() <= 2 ? selected() + 1 : 4); break;
        case K::Scanlines: config.view.scanlines = static_cast<std::uint8_t>(std::min<std::uint64_t>(selected(), 3)); break;
        case K::MaintainAspect: config.view.maintain_aspect = toggle(); break;
        case K::ShowToolbar: config.view.show_toolbar = toggle(); break;
        case K::ShowStatusBar: config.view.show_statusbar = toggle(); break;
        case K::AutohideStatusBar: config.view.autohide_statusbar = toggle(); break;
        case K::StartFullscreen: config.view.fullscreen = toggle(); break;
        case K::MouseEnabled: config.input.mouse_enabled = toggle(); break;
        case K::NextJoyLeft: config.input.next_joy_left = word(kNextJoystickWords, selected()); break;
        case K::NextJoyRight: config.input.next_joy_right = word(kNextJoystickWords, selected()); break;
        case K::ClassicKempston: config.input.classic_kempston_enabled = toggle(); break;
        case K::ClassicInterface: config.input.classic_interface = word(kClassicInterfaceWords, selected()); break;
        // The screen works in decibels but the record holds linear gain: -6 dB is stored as about
        // 0.501.
        case K::VolumeMaster: config.audio.master = decibels_to_gain(number()); break;
        case K::VolumeDac: config.audio.dac = decibels_to_gain(number()); break;
        case K::VolumeAy: config.audio.ay = decibels_to_gain(number()); break;
        case K::VolumeBeeper: config.audio.beeper = decibels_to_gain(number()); break;
        case K::DebugProtocol: config.debug.protocol = word(kDebugProtocolWords, selected()); break;
        // Clamped before narrowing, so 70000 becomes 65535 instead of wrapping to 4464.
        case K::ZqpPort: config.debug.zqp_port = static_cast<std::uint16_t>(std::clamp(number(), 1, 65535)); break;
        case K::MaxSpeed:
            // Option 0 is "Uncapped" and clears the value; the others are stored one lower, so
            // option 3, "14 MHz", is stored as 2.
            if (selected() == 0) config.emulation.max_speed.reset();
            else config.emulation.max_speed = static_cast<std::uint8_t>(std::min<std::uint64_t>(selected() - 1, 3));
            break;
        case K::MemWait: config.emulation.mem_wait = toggle(); break;
        case K::Im2Daisy: config.emulation.im2_daisy = toggle(); break;
        case K::Rtc: config.emulation.rtc = toggle(); break;
        case K::UpdateCheck: config.update.check_enabled = toggle(); break;
        case K::UpdateInterval: config.update.interval = word(kUpdateIntervalWords, selected()); break;
    }
}

// The numbers equal the positions in kClassicInterfaceWords; "none" and unknown words give 0.
std::uint8_t classic_interface_number(const std::string& word) {
    if (word == "sinclair1") return 1;
    if (word == "sinclair2") return 2;
    if (word == "cursor") return 3;
    return 0;
}

// Attach or eject requests for an SD slot edited on this screen.
void request_sd_changes(const config::Config& config, std::size_t slot, session::SharedState& shared) {
    const auto& configured = slot == 0 ? config.paths.sd0 : config.paths.sd1;
    const bool read_only = slot == 0 ? config.paths.sd0_read_only : config.paths.sd1_read_only;
    // Compared before the next line overwrites the running flag, otherwise a change would never be
    // seen.
    const bool read_only_changed = shared.sd_read_only[slot] != read_only;
    shared.sd_read_only[slot] = read_only;
    const auto& attached = shared.sd_card_paths[slot];
    const auto slot_byte = static_cast<std::uint8_t>(slot);
    if (configured) {
        // A changed read-only flag alone queues the same path again. A slot whose path and flag
        // both match the running ones is left alone, so edits to other settings do not disturb its
        // card.
        if (!attached || *attached != *configured || read_only_changed) {
            shared.sd_attach_queue.push_back({slot_byte, *configured});
            shared.sd_choice_to_config[slot] = true;
        }
    } else if (attached) {
        // With no card configured and none attached, nothing is queued.
        shared.sd_eject_queue.push_back(slot_byte);
        shared.sd_choice_to_config[slot] = true;
    }
}

}  // namespace

void push_settings(const config::Config& config, std::array<bool, 2> sd_slots, session::SharedState& shared) {
    for (std::size_t slot = 0; slot < sd_slots.size(); ++slot) {
        // Slots that are not marked keep their running card even if the record names another one.
        if (sd_slots[slot]) request_sd_changes(config, slot, shared);
    }
    const config::View& view = config.view;
    const config::Input& input = config.input;
    // The record may hold a scale outside the screen's range, so it is limited again here: 0
    // becomes 1 and 9 becomes 4.
    shared.requested_scale = static_cast<std::uint8_t>(std::clamp<int>(view.scale, 1, 4));
    // This flag and the changed flags below are raised on every push, whichever setting was
    // edited.
    shared.scale_request = true;
    shared.maintain_aspect = view.maintain_aspect;
    shared.show_statusbar = view.show_statusbar;
    shared.show_toolbar = view.show_toolbar;
    shared.autohide_statusbar = view.autohide_statusbar;
    shared.scanlines = std::min<std::uint8_t>(view.scanlines, 3);
    // The order is master, DAC, AY, beeper.
    shared.mix_levels = {config.audio.master, config.audio.dac, config.audio.ay, config.audio.beeper};
    shared.mix_levels_changed = true;
    shared.mouse_enabled_request = input.mouse_enabled;
    shared.mouse_enabled = input.mouse_enabled;
    shared.next_joystick_kinds = {static_cast<std::uint8_t>(config::parse_joystick_kind(input.next_joy_left)),
                                  static_cast<std::uint8_t>(config::parse_joystick_kind(input.next_joy_right))};
    shared.next_joysticks_changed = true;
    shared.kempston_request = input.classic_kempston_enabled;
    shared.joystick_interface_request = classic_interface_number(input.classic_interface);
    shared.controller_update = config.controller;
    // Turning the mouse off while it is captured also asks for its release; turning it on does not
    // ask for a capture.
    if (!input.mouse_enabled && shared.mouse_captured) shared.mouse_capture_request = false;
}

void apply_setting_change(SettingsEditor& editor, SettingKey key, const SettingValue& value,
                          session::SharedState& shared) {
    // A value of the wrong kind is logged and left out of the record, but the save, the push and
    // the page rebuild still run.
    const bool fits = kind_fits(key, value);
    if (!fits) settings_log()->warn("settings: {} was given a {}", debug_name(key), debug_text(value));
    // The marks are not cleared here, so a slot edited once is compared again after each later
    // edit.
    if (key == K::Sd0 || key == K::Sd0ReadOnly) editor.touched_slots[0] = true;
    if (key == K::Sd1 || key == K::Sd1ReadOnly) editor.touched_slots[1] = true;

    // Used on the record the saver passes in, or on the editor's copy if saving fails. It captures
    // by reference, so the saver must call it before returning.
    const auto change = [&](config::Config& config) {
        if (fits) write_field(config, key, value);
    };
    auto saved = editor.save(change);
    if (saved) {
        editor.config = std::move(saved).value();
    } else {
        overlay_host_log()->error("settings: could not save config: {}", saved.error().to_string());
        // The edit still reaches the running emulation and the screen, though it was not stored.
        change(editor.config);
    }

    {
        std::lock_guard lock(shared.mutex);
        push_settings(editor.config, editor.touched_slots, shared);
    }
    // Rebuilding from the record shows what was really kept: a port entered as 0 comes back as 1.
    // The lock is already released, as only the editor is used.
    editor.pages = build_settings_pages(editor.config);
}

}  // namespace frontend::settings
