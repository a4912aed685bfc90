#pragma once
// The run arguments: the command line resolved against the configuration.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/boot_state/boot_state.hpp"
#include "frontend/config/config.hpp"
#include "frontend/esp/endpoint_kind.hpp"
#include "frontend/run/run_options.hpp"
#include "machines/machine_kind.hpp"
#include "spectrum/tape_player.hpp"

namespace frontend::run {

using Path = std::filesystem::path;

// How a .nex given to --load reaches the Next.
enum class NexRoute : std::uint8_t { Auto = 0, Inject = 1, Nexload = 2 };

// An IPv4 or IPv6 address in its text form, checked when parsed.
struct IpAddress {
    std::string text;

    bool operator==(const IpAddress&) const = default;
};

struct Args {
    // Machine and program loading
    machines::MachineKind machine = machines::MachineKind::Spectrum48K;
    std::optional<Path> tape;
    std::optional<spectrum::TapeMode> tape_mode;
    std::optional<Path> load;
    std::vector<Path> load_rest;
    std::vector<Path> load_with;
    NexRoute nex_route = NexRoute::Auto;
    bool select = false;
    std::optional<std::uint32_t> auto_keys;
    std::optional<std::uint32_t> max_boot_frames;
    bool no_boot_cache = false;
    std::optional<Path> loadstate;
    std::vector<Path> sld;
    std::optional<Path> script;

    // Run modes and outputs
    bool headless = false;
    bool player = false;
    std::optional<Path> inspect_snapshot;
    std::optional<Path> run_tests;
    std::optional<std::uint16_t> image_org;
    std::optional<Path> screenshot;
    std::uint32_t screenshot_frames = 600;
    std::optional<Path> video;
    std::optional<Path> savestate;      // compressed
    std::optional<Path> savestate_raw;  // uncompressed
    std::optional<Path> state_json;
    std::optional<std::string> keys;
    std::optional<std::string> mouse;
    std::optional<Path> wav;
    std::optional<Path> wav_sources;
    std::optional<Path> pc_trace;
    std::uint32_t pc_trace_from = 0;
    std::uint32_t pc_trace_to = 4294967295u;
    bool esxdos_trace = false;

    // ROM folder and SD-card slots
    Path roms_dir;
    bool roms_missing = false;
    // The --roms-dir folder, written back to the configuration once the run
    // has read its ROMs from it (the test runner's, once its tests ran with
    // the Next's ROM there).
    std::optional<Path> roms_dir_to_persist;
    // The --config file was read but not yet repaired or made: it is checked
    // against the run's other files first.
    bool config_repair_pending = false;
    std::optional<Path> sd0;
    std::optional<Path> sd1;
    bool sd0_override = false;
    bool sd1_override = false;
    bool sd_read_only = false;
    bool sd0_read_only = false;
    bool sd1_read_only = false;

    // Debug servers and ESP
    bool dzrp_enabled = false;
    bool zqp_enabled = false;
    std::uint16_t zqp_port = 11001;
    std::optional<IpAddress> zqp_bind;
    esp::EspEndpointKind esp_endpoint = esp::EspEndpointKind::Null;
    std::uint16_t esp_port = 11002;

    // Emulation switches
    std::optional<std::uint8_t> max_speed;
    bool no_mem_wait = false;
    bool no_im2_daisy = false;
    bool no_rtc = false;

    // Carried from the configuration
    std::uint8_t next_joy_left = 0;
    std::uint8_t next_joy_right = 0;
    std::uint8_t classic_interface = 0;  // 0 none, 1 Sinclair 1, 2 Sinclair 2, 3 cursor
    bool mouse_enabled = true;
    bool classic_kempston_enabled = true;
    config::Audio audio;
    config::Controller controller;
    std::optional<frontend::config::Window> window;
    std::optional<float> overlay_zoom;
    config::View view;

    bool operator==(const Args&) const = default;
};

RunOptions run_options(const Args& args);

// After a machine was built from args.roms_dir: stores it as the
// configuration's ROM folder when it is the --roms-dir folder; a failed save
// is a warning.
void persist_roms_dir(const Args& args);

// The settings the boot-state cache's key covers.
boot_state::BootSettings boot_settings(const Args& args);

// The SD read-only flags as build_machine takes them: bit 0 slot 0, bit 8 slot 1.
std::uint16_t sd_read_only_bits(const Args& args);

}  // namespace frontend::run
