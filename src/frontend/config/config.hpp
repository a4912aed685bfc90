#pragma once
// The user's settings: the record held in config.json, its text form, and
// the one serialised way to change the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace frontend::config {

using common::Error;
using common::Result;

// Fields are in the order the file holds them.

struct Paths {
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    bool sd0_read_only = false;
    bool sd1_read_only = false;

    bool operator==(const Paths&) const = default;
};

// Linear gains; 1.0 is unity.
struct Audio {
    float master = 1.0f;
    float dac = 1.0f;
    float ay = 1.0f;
    float beeper = 1.0f;

    bool operator==(const Audio&) const = default;
};

struct View {
    std::uint8_t scale = 2;
    bool maintain_aspect = true;
    bool show_statusbar = true;
    bool show_toolbar = true;
    bool autohide_statusbar = false;
    bool fullscreen = false;
    std::uint8_t scanlines = 0;  // 0 to 3: off, 25%, 50%, 75%

    bool operator==(const View&) const = default;
};

struct Input {
    std::string cursor_mode = "next_nav";
    bool mouse_enabled = true;
    std::string next_joy_left = "sinclair2";   // read by parse_joystick_kind
    std::string next_joy_right = "kempston1";
    bool classic_kempston_enabled = true;
    std::string classic_interface = "none";    // "none", "sinclair1", "sinclair2", "cursor"

    bool operator==(const Input&) const = default;
};

struct DeviceMapping {
    std::string port = "none";  // "left", "right", anything else: none
    // Action name → gamepad input names, in the order stored.
    std::map<std::string, std::vector<std::string>> bindings;

    bool operator==(const DeviceMapping&) const = default;
};

struct Controller {
    float deadzone = 0.5f;
    std::map<std::string, DeviceMapping> devices;  // by the gamepad's reported name

    bool operator==(const Controller&) const = default;
};

struct Emulation {
    std::optional<std::uint8_t> max_speed;  // none uncapped, 0 3.5 MHz … 3 28 MHz
    bool mem_wait = true;
    bool im2_daisy = true;
    bool rtc = true;

    bool operator==(const Emulation&) const = default;
};

struct Debug {
    std::string protocol = "none";  // "none", "dzrp", "zqp", "both"
    std::uint16_t zqp_port = 11001;

    bool operator==(const Debug&) const = default;
};

struct Esp {
    std::string endpoint = "null";  // "null", "loopback", "bridge", "esp"
    std::uint16_t port = 11002;

    bool operator==(const Esp&) const = default;
};

struct Update {
    bool check_enabled = true;
    std::string interval = "weekly";  // "daily", "weekly", "monthly"
    std::string last_check;           // "%Y-%m-%d" of the last successful check
    std::string skip_version;

    bool operator==(const Update&) const = default;
};

struct Overlay {
    std::optional<float> zoom;

    bool operator==(const Overlay&) const = default;
};

// The main window: where its frame is, and the size of its client area (the
// frame without its decorations, menu bar, toolbar and status bar).
struct Window {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const Window&) const = default;
};

// A default-constructed Config holds every default.
struct Config {
    std::optional<std::filesystem::path> roms_dir;
    std::string default_machine = "next";  // read by machine_kind_from_word
    Paths paths;
    Audio audio;
    View view;
    Input input;
    Controller controller;
    Emulation emulation;
    Debug debug;
    Esp esp;
    Update update;
    Overlay overlay;
    std::optional<Window> window;

    bool operator==(const Config&) const = default;

    // The file's record with its paths resolved. Never fails: a missing file
    // is created with the defaults; an unreadable or corrupt one is moved to
    // "<name>.corrupt" beside it and replaced by the defaults, or left as it
    // is, with the defaults used, when it cannot be moved. A path that is
    // there but is not a regular file (a folder, a device, a FIFO…) gives the
    // defaults with an error naming it; nothing is written or moved.
    static Config load();
    // The same record for a run that only reads: nothing is created, moved
    // or rewritten; a missing or unusable file gives the defaults.
    static Config read();

    // Replaces roms_dir, paths.sd0 and paths.sd1, where set, by their
    // resolve_config_path form.
    void resolve_paths();
};

// The only way to write the file: under one process-wide lock, loads it
// afresh (Config::load), applies `change` and saves. A writer changes only its
// own keys; `change` must not load or update itself. Gives the record as
// saved (paths resolved) or the error. (A namespace function, as Config has a
// field named `update`.)
Result<Config> update(const std::function<void(Config&)>& change);

// The whole text of a file → a record, or an error naming line and column.
// The keys the record does not know are skipped; `unknown`, when given,
// receives their names ("key", or "record.key" inside a record).
Result<Config> read_config(std::string_view text, std::vector<std::string>* unknown = nullptr);

// A record → the file's text; fails only for a path or text that is not UTF-8.
Result<std::string> write_config(const Config& config);

// Records the --config path; a second call keeps the first and warns.
void set_config_override(std::filesystem::path path);

// The --config path, else ~/.quorlan/config.json; none without either.
std::optional<std::filesystem::path> config_file_path();

// The folder of the configuration file, where the program keeps its other
// files; none without a location, for a path without a parent folder, and
// while something other than a regular file stands at the path (the refused
// path of Config::load), so that nothing is ever created beside a device.
std::optional<std::filesystem::path> config_folder();

}  // namespace frontend::config
