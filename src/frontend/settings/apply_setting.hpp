#pragma once
// An edit on the settings screen: stored in the configuration file, handed to
// the running emulation through the shared state, and shown again as the
// stored, normalised value.

#include <array>
#include <functional>
#include <vector>

#include "common/result.hpp"
#include "frontend/config/config.hpp"
#include "frontend/session/shared_state.hpp"
#include "frontend/settings/settings_model.hpp"

namespace frontend::settings {

// Loads the file afresh, applies the change and saves; gives the record as
// saved.
using ConfigSaver = std::function<common::Result<config::Config>(const std::function<void(config::Config&)>&)>;

// What the settings screen keeps between edits.
struct SettingsEditor {
    config::Config config;
    std::vector<SettingsPage> pages;
    // SD slots edited on this screen; their cards are checked after every edit.
    std::array<bool, 2> touched_slots{};
    ConfigSaver save = config::update;
};

// Hands the settings the running emulation takes at once to the shared
// state; the caller holds its lock. For each SD slot marked in `sd_slots`,
// the configured card is attached (again, when its path or read-only flag
// differs from the running one) or the running card ejected.
void push_settings(const config::Config& config, std::array<bool, 2> sd_slots, session::SharedState& shared);

// Runs on the desktop thread; never fails, problems are logged. The shared
// state's mutex is held only while it is updated, never while saving.
void apply_setting_change(SettingsEditor& editor, SettingKey key, const SettingValue& value,
                          session::SharedState& shared);

}  // namespace frontend::settings
