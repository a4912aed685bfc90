#pragma once
// The parsed command line: one field per option, in the option table's order.

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options/words.hpp"

namespace cli::options {

using Path = std::filesystem::path;
using frontend::run::IpAddress;

inline constexpr std::size_t option_count = 47;

struct Cli {
    std::optional<MachineKind> machine;
    std::optional<Path> tape;
    std::optional<TapeMode> tape_mode;
    std::vector<Path> load;
    std::optional<Path> config_path;
    bool select = false;
    std::optional<Path> savestate;
    std::optional<Path> savestate_raw;
    std::optional<Path> loadstate;
    std::optional<Path> state_json;
    std::optional<DebugProtocol> debug_protocol;
    std::uint16_t zqp_port = 11001;
    std::optional<IpAddress> zqp_bind;
    std::optional<EspEndpointKind> esp;
    std::optional<std::uint16_t> esp_port;
    std::optional<Path> script;
    std::optional<Path> inspect_snapshot;
    std::optional<Path> roms_dir;
    std::optional<Path> sd0;
    std::optional<Path> sd1;
    bool sd_read_only = false;
    std::optional<Path> pc_trace;
    std::uint32_t pc_trace_from = 0;
    std::uint32_t pc_trace_to = 4294967295u;
    bool esxdos_trace = false;
    bool headless = false;
    bool player = false;
    std::optional<Path> screenshot;
    std::uint32_t screenshot_frames = 600;
    std::optional<Path> video;
    std::optional<std::uint32_t> auto_keys;
    std::optional<std::uint32_t> max_boot_frames;
    bool no_mem_wait = false;
    bool no_im2_daisy = false;
    bool no_rtc = false;
    bool no_boot_cache = false;
    std::optional<std::uint8_t> max_speed;
    std::optional<Path> log_file;
    std::vector<Path> sld;
    std::vector<Path> load_with;
    NexRoute nex_route = NexRoute::Auto;
    std::optional<Path> run_tests;
    std::optional<std::uint16_t> image_org;
    std::optional<std::string> keys;
    std::optional<std::string> mouse;
    std::optional<Path> wav;
    std::optional<Path> wav_sources;

    // Which options were typed, by their index in the option table.
    std::bitset<option_count> given;
    // The name each typed option was first given by: its long name or a
    // hidden alias, from the option table.
    std::array<std::string_view, option_count> typed_names{};

    bool operator==(const Cli&) const = default;
};

}  // namespace cli::options
