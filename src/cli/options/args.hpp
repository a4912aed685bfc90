#pragma once
// The run arguments: the command line resolved against the configuration.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options/cli.hpp"
#include "cli/options/parser.hpp"
#include "frontend/config/config.hpp"

namespace cli::options {

struct Args {
    // Machine and program loading
    MachineKind machine = MachineKind::Spectrum48K;
    std::optional<Path> tape;
    std::optional<TapeMode> tape_mode;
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
    EspEndpointKind esp_endpoint = EspEndpointKind::Null;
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
    frontend::config::Audio audio;
    frontend::config::Controller controller;
    std::optional<frontend::config::Window> window;
    std::optional<float> overlay_zoom;
    frontend::config::View view;

    bool operator==(const Args&) const = default;
};

// The command line resolved into Args (logging under "quorlan::args"), or
// what ends the process instead: help, version or a rejection. Sets the
// --config override and writes --roms-dir back to the configuration.
std::variant<Args, ParseExit> parse_args(std::span<const std::string_view> words);

// The path to store for an SD slot at exit: `stored` when the slot still
// holds the card given on the command line (compared as paths), else `current`.
std::optional<Path> sd_path_to_persist(const std::optional<Path>& stored, const std::optional<Path>& current,
                                       const std::optional<Path>& override_path);

}  // namespace cli::options
