/*
 * Turns the typed words into run arguments: it parses them, reads the configuration, settles each
 * value, warns about options the run leaves aside, then copies the rest. Where both give a value,
 * the typed option wins over the configuration. One Ignored object is shared by the warning
 * helpers and keeps the first reason found for an option, so the order of those calls decides
 * which message appears. The helpers read the parsed Cli and the final copy moves fields out of
 * it, so they run before it. The last function stands apart and picks the SD path to store.
 */
#include "cli/options/args.hpp"

#include <algorithm>
#include <bitset>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "cli/options/options.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/config/folders.hpp"
#include "frontend/config/keywords.hpp"
#include "frontend/run/rom_files.hpp"
#include "machines/state/savestate.hpp"
#include "spectrum/snapshot.hpp"

namespace cli::options {

using frontend::run::Args;

namespace {

using frontend::config::Config;

// Boot-key frame for a --select typed with neither --auto-keys nor --load; warn_boot_keys stores
// it.
constexpr std::uint32_t kSelectAutoKeysFrame = 160;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("quorlan::args");
    return instance;
}

std::string shown(const Path& path) { return common::shown_path(path); }

// Tells a typed option from a default that Cli already holds. The name must be one from the option
// table, because the lookup result is dereferenced as it stands.
bool given(const Cli& cli, std::string_view long_name) { return cli.given.test(*find_option(long_name)); }

// The name the user typed for an option: its long name or a hidden alias.
std::string_view typed_name(const Cli& cli, std::string_view long_name) {
    const std::string_view typed = cli.typed_names[*find_option(long_name)];
    return typed.empty() ? long_name : typed;
}

// The mode the program entry runs, first match winning.
enum class Mode : std::uint8_t { Inspection, Tests, Capture, Server, Desktop };

// The order matters when several are typed: --screenshot with --headless is a capture, and
// warn_beside_mode then reports --headless as left aside.
Mode mode_of(const Cli& cli) {
    if (cli.inspect_snapshot) return Mode::Inspection;
    if (cli.run_tests) return Mode::Tests;
    if (cli.screenshot || cli.video) return Mode::Capture;
    if (cli.headless) return Mode::Server;
    return Mode::Desktop;
}

// The warnings about options the run leaves aside: one for each option, the
// first reason found.
class Ignored {
public:
    explicit Ignored(const Cli& cli) : cli_(cli) {}

    // Logs `text` when one of `long_names` was typed and none was warned about yet.
    void warn(std::initializer_list<std::string_view> long_names, std::string_view text) {
        bool typed = false;
        for (std::string_view name : long_names) {
            const std::size_t index = *find_option(name);
            // One name already warned about silences the whole group, so an earlier, more specific
            // reason is not followed by a second one.
            if (warned_.test(index)) return;
            typed = typed || cli_.given.test(index);
        }
        if (!typed) return;
        // Marks the names that were not typed too. After a warning for "sd" and "sd1" together,
        // neither can be reported again.
        for (std::string_view name : long_names) warned_.set(*find_option(name));
        logger()->warn("{}", text);
    }

    // "--<name> ignored: <reason>", with the name as typed.
    void warn(std::string_view long_name, std::string_view reason) {
        warn({long_name}, fmt::format("--{} ignored: {}", typed_name(cli_, long_name), reason));
    }

private:
    // Held by reference, so the Cli must outlive this object. Only `given` and `typed_names` are
    // read through it.
    const Cli& cli_;
    std::bitset<option_count> warned_;
};

// The text after the last dot of the final component, lower-cased; none when
// that dot is the component's first character or there is none.
std::optional<std::string> lower_extension(const Path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    // "game.Z80" gives "z80", "game." gives an empty text, and ".z80" gives none because its dot
    // comes first.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// The machine a first --load file was taken on, when its name and contents say.
std::optional<MachineKind> machine_of_program(const Path& program) {
    const auto extension = lower_extension(program);
    if (!extension) return std::nullopt;
    if (*extension == "fxi") return MachineKind::SpectrumNext;
    if (*extension != "z80" && *extension != "sna") return std::nullopt;
    // The extension alone cannot tell a 48K from a 128K snapshot, so the file is loaded here just
    // to see which alternative comes back: the first one means 48K, any other 128K.
    auto snapshot = spectrum::load_snapshot_file(program);
    // A classic snapshot that cannot be read still goes to a classic machine,
    // whose --load then reports why.
    if (!snapshot) return MachineKind::Spectrum48K;
    return snapshot->index() == 0 ? MachineKind::Spectrum48K : MachineKind::Spectrum128K;
}

// The machine a --loadstate file was saved on, when its header says.
std::optional<MachineKind> machine_of_savestate(const Path& savestate) {
    // Only as many bytes as the longest header are read, not the whole state. A file that cannot
    // be read, or has no marker, leaves the choice to the next source in choose_machine.
    auto start = common::read_file_start(savestate, machines::state::max_header_bytes);
    if (!start) return std::nullopt;
    auto marker = machines::state::savestate_marker(*start);
    if (!marker) return std::nullopt;
    // Markers count from one and MachineKind values from zero, so marker 1 becomes value 0. The
    // enumerators must keep the order the markers were given in.
    return static_cast<MachineKind>(*marker - 1);
}

// Each source that cannot tell passes the choice on: the typed machine, the savestate's header,
// the first --load file, the configured word, then the 48K. With --loadstate given, the --load
// file is still consulted if the savestate names no machine.
MachineKind choose_machine(const Cli& cli, const Config& config) {
    if (cli.machine) return *cli.machine;
    // A savestate replaces any --load program.
    if (cli.loadstate) {
        if (auto machine = machine_of_savestate(*cli.loadstate)) return *machine;
    }
    if (!cli.load.empty()) {
        if (auto machine = machine_of_program(cli.load.front())) return *machine;
    }
    return frontend::config::machine_kind_from_word(config.default_machine).value_or(MachineKind::Spectrum48K);
}

std::optional<EspEndpointKind> esp_endpoint_from_word(std::string_view word) {
    const auto index = match_word(esp_endpoint_words, word);
    if (!index) return std::nullopt;
    // The position of the word is the enum value, so esp_endpoint_words and EspEndpointKind must
    // list the endpoints in the same order.
    return static_cast<EspEndpointKind>(*index);
}

// The text in double quotes with backslashes, quotes and control characters escaped.
std::string escaped_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : common::utf8_lossy(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Unlike an unknown ESP endpoint, an unknown word here is silent and gives 0, the same as no
// match.
std::uint8_t classic_interface_code(std::string_view word) {
    if (word == "sinclair1") return 1;
    if (word == "sinclair2") return 2;
    if (word == "cursor") return 3;
    return 0;
}

void report_slot(int slot, const std::optional<Path>& path, bool from_command_line) {
    if (!path) {
        logger()->debug("sd{}: no card attached", slot);
    } else if (from_command_line) {
        logger()->info("sd{}: {} (--sd override, this session only)", slot, shown(*path));
    } else {
        logger()->info("sd{}: {} (from config)", slot, shown(*path));
    }
}

// Settles how --load, --loadstate, --select and --auto-keys combine, and may set args.auto_keys.
// It must run before copy_command_line, which moves cli.loadstate away and lets a typed
// --auto-keys replace the value set here.
void warn_boot_keys(const Cli& cli, Args& args, Ignored& ignored) {
    const bool loading = !cli.load.empty();
    if (loading && cli.loadstate) {
        // Uses the form that takes the finished text, since this message names the file as well as
        // the option.
        ignored.warn({"load"}, fmt::format("--{} {} ignored: --loadstate takes precedence", typed_name(cli, "load"),
                                           shown(cli.load.front())));
    }
    const bool auto_keys_given = given(cli, "auto-keys");
    constexpr std::string_view kAutoKeysIgnored =
        "--load drives the boot keys from machine idle, not a frame count "
        "(--max-boot-frames bounds how long that boot may take)";
    // Four cases: with --load both boot-key options are left aside; --select alone gets the
    // default frame; --select with --auto-keys keeps the typed frame and logs nothing; --auto-keys
    // alone also passes here without a word.
    if (cli.select && loading) {
        ignored.warn("select", "--load drives the boot keys from machine idle, not a frame count");
        ignored.warn("auto-keys", kAutoKeysIgnored);
    } else if (cli.select && !auto_keys_given) {
        args.auto_keys = kSelectAutoKeysFrame;
        logger()->info("--select implies --auto-keys; starting the boot keys at frame {}", kSelectAutoKeysFrame);
    } else if (loading) {
        ignored.warn("auto-keys", kAutoKeysIgnored);
    }
    // A --loadstate replaces the --load program, so there is no boot to bound even when --load was
    // typed.
    if (!loading || cli.loadstate) {
        ignored.warn("max-boot-frames", "it bounds a --load boot, and nothing is being loaded");
    }
}

// Options that only the Next has, on another machine.
void warn_next_only(Ignored& ignored) {
    constexpr std::string_view kOnTheNext = " (--machine next)";
    for (const auto& [name, what] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"select", "the boot browser it answers exists only on the Next"},
             {"auto-keys", "the boot prompt it answers exists only on the Next"},
             {"max-boot-frames", "only the Next boots before a --load"},
             {"no-boot-cache", "the boot-state cache holds only the Next's boot"},
             {"nex-route", "`.nex` programs run only on the Next"},
             {"no-mem-wait", "the 28 MHz SRAM read-wait exists only on the Next"},
             {"no-im2-daisy", "the IM2 daisy chain exists only on the Next"},
             {"no-rtc", "the real-time clock exists only on the Next"},
             {"max-speed", "the CPU-speed selector exists only on the Next"},
             {"wav-sources", "the per-source capture exists only on the Next"},
             {"sd-ro", "SD card slots exist only on the Next"},
         }) {
        // Options already reported for another reason stay silent here, since they share the same
        // Ignored. With --load and --select on a 48K, only the machine-idle reason from
        // warn_boot_keys is logged.
        ignored.warn(name, fmt::format("{}{}", what, kOnTheNext));
    }
}

// Options that serve another option, without it.
void warn_without_companion(const Cli& cli, bool desktop, Ignored& ignored) {
    // With --loadstate the program is not loaded, so files meant to sit beside it have no use
    // either.
    if (cli.load.empty() || cli.loadstate) {
        ignored.warn("load-with", "it places files beside a --load program, and nothing is loaded");
    }
    if (!cli.run_tests) ignored.warn("image-org", "it places a --run-tests image, and no tests are run");
    if (!cli.pc_trace) {
        ignored.warn("pc-trace-from", "it bounds --pc-trace, which is not given");
        ignored.warn("pc-trace-to", "it bounds --pc-trace, which is not given");
    }
    // On the desktop it applies to the tapes inserted later.
    if (!cli.tape && !desktop) ignored.warn("tape-mode", "there is no --tape, and nothing inserts one in this run");
}

// Every option typed but `used` and the two every mode uses (--config,
// --log-file), for the modes that run nothing else.
void warn_all_but(std::initializer_list<std::string_view> used, std::string_view reason, Ignored& ignored) {
    // Walks the whole option table, so an option added there is reported by default in these
    // modes. One that a mode does use has to be added to that mode's list of used names.
    for (const OptionSpec& option : options) {
        const std::string_view name = option.long_name;
        if (name == "log-file" || name == "config" || std::find(used.begin(), used.end(), name) != used.end()) continue;
        ignored.warn(name, reason);
    }
}

// What --inspect-snapshot and --run-tests leave aside, first: nothing else
// runs beside them.
void warn_beside_inspection_or_tests(Mode mode, Ignored& ignored) {
    // Because nearly every option gets its reason here, the later helpers find it marked and add
    // nothing. That is why parse_args calls this one straight after the configuration is read.
    if (mode == Mode::Inspection) {
        warn_all_but({"inspect-snapshot"}, "--inspect-snapshot prints the snapshot and runs nothing", ignored);
    } else if (mode == Mode::Tests) {
        warn_all_but({"run-tests", "image-org", "sd", "sd1", "sd-ro", "roms-dir", "no-boot-cache", "script"},
                     "--run-tests runs only the tests, each on a Next of its own", ignored);
    }
}

// What a capture, a headless server or the desktop leaves aside.
void warn_beside_mode(Mode mode, const Args& args, Ignored& ignored) {
    // Gives each name its own warning, unlike the list form of warn, which logs a single line for
    // the group.
    const auto each = [&](std::initializer_list<std::string_view> names, std::string_view reason) {
        for (std::string_view name : names) ignored.warn(name, reason);
    };
    constexpr std::string_view kNoServer = "a --screenshot or --video run starts no debug server";
    switch (mode) {
    case Mode::Capture:
        // mode_of puts a capture ahead of the server, so --headless can be typed in this mode
        // without having any effect.
        ignored.warn("headless", "--screenshot and --video run their frames and exit, with no debug server");
        each({"debug-protocol", "zqp-port", "zqp-bind"}, kNoServer);
        ignored.warn("player", "a --screenshot or --video run opens no window");
        ignored.warn("wav", "a --screenshot or --video run plays no sound (--wav-sources records the Next's sources)");
        return;
    case Mode::Server:
    case Mode::Desktop:
        if (mode == Mode::Server) {
            ignored.warn("player", "--headless opens no window");
        } else {
            // These files are produced at the end of a run without a window, so only the desktop
            // leaves them aside; a headless server keeps them.
            each({"savestate", "savestate-raw", "state-json"},
                 "it is written after a --screenshot, --video or --headless run, not by the desktop");
        }
        ignored.warn("screenshot-frames", "it counts the frames of a --screenshot or --video run");
        each({"select", "auto-keys"}, "only a --screenshot or --video run presses the boot keys by frame");
        // Reads the protocol already settled from the command line and the configuration, so a
        // server enabled by the configuration alone keeps --zqp-port and --zqp-bind in use.
        if (!args.zqp_enabled) {
            each({"zqp-port", "zqp-bind"}, "no ZQP server runs (--debug-protocol zqp or both starts one)");
        }
        return;
    case Mode::Inspection:
    // These two modes had their say in warn_beside_inspection_or_tests. Listing them here keeps
    // the switch complete over Mode.
    case Mode::Tests:
        return;
    }
}

// The option-by-option copy of what needs no resolving.
void copy_command_line(Cli& cli, Args& args) {
    // Moved-from fields of `cli` must not be read after this call, so whatever looks at them has
    // to come earlier in parse_args.
    args.tape = std::move(cli.tape);
    args.tape_mode = cli.tape_mode;
    if (!cli.load.empty()) {
        args.load = cli.load.front();
        // The first file goes to `load` and the others follow in typed order: a, b, c gives `load`
        // a and `load_rest` b, c. The check above keeps begin() + 1 within an empty list's bounds.
        args.load_rest.assign(cli.load.begin() + 1, cli.load.end());
    }
    args.load_with = std::move(cli.load_with);
    args.nex_route = cli.nex_route;
    args.select = cli.select;
    // Copied only when typed; a plain assignment would wipe the frame warn_boot_keys stored for a
    // lone --select.
    if (cli.auto_keys) args.auto_keys = cli.auto_keys;
    args.max_boot_frames = cli.max_boot_frames;
    args.no_boot_cache = cli.no_boot_cache;
    args.loadstate = std::move(cli.loadstate);
    args.sld = std::move(cli.sld);
    args.script = std::move(cli.script);
    args.headless = cli.headless;
    args.player = cli.player;
    args.inspect_snapshot = std::move(cli.inspect_snapshot);
    args.run_tests = std::move(cli.run_tests);
    args.image_org = cli.image_org;
    args.screenshot = std::move(cli.screenshot);
    args.screenshot_frames = cli.screenshot_frames;
    args.video = std::move(cli.video);
    args.state_json = std::move(cli.state_json);
    args.keys = std::move(cli.keys);
    args.mouse = std::move(cli.mouse);
    args.wav = std::move(cli.wav);
    args.wav_sources = std::move(cli.wav_sources);
    args.pc_trace = std::move(cli.pc_trace);
    args.pc_trace_from = cli.pc_trace_from;
    args.pc_trace_to = cli.pc_trace_to;
    args.esxdos_trace = cli.esxdos_trace;
    args.sd_read_only = cli.sd_read_only;
    args.zqp_bind = std::move(cli.zqp_bind);
}

void copy_configuration(const Config& config, Args& args) {
    // The configured words are parsed into the joystick enum and stored as its number, so the
    // receiver of these bytes depends on the enum's values.
    args.next_joy_left = static_cast<std::uint8_t>(frontend::config::parse_joystick_kind(config.input.next_joy_left));
    args.next_joy_right = static_cast<std::uint8_t>(frontend::config::parse_joystick_kind(config.input.next_joy_right));
    args.classic_interface = classic_interface_code(config.input.classic_interface);
    args.mouse_enabled = config.input.mouse_enabled;
    args.classic_kempston_enabled = config.input.classic_kempston_enabled;
    args.audio = config.audio;
    args.controller = config.controller;
    args.window = config.window;
    args.overlay_zoom = config.overlay.zoom;
    args.view = config.view;
    args.sd0_read_only = config.paths.sd0_read_only;
    args.sd1_read_only = config.paths.sd1_read_only;
}

// The components of a path with empty and "." ones dropped (a leading "." of
// a relative path kept).
std::pair<bool, std::vector<std::string_view>> components(const Path& path) {
    // The returned parts are views into this text, so `path` must outlive them.
    const std::string_view text = path.native();
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // The bound includes the end of the text, so "a/b" yields b after its last slash, and "a/"
    // only adds an empty part that is dropped. An empty path ends after one turn.
    while (at <= text.size()) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        const std::string_view part = text.substr(at, slash - at);
        // The test on `at` limits the kept "." to the very start: "./a//b/./c" gives ".", a, b, c,
        // while "/./a" gives just a. A ".." is kept as it is, not resolved.
        if (!part.empty() && (part != "." || (parts.empty() && at == 0))) parts.push_back(part);
        at = slash + 1;
    }
    // The flag keeps "/a" and "a" apart, which have the same parts.
    return {text.starts_with('/'), std::move(parts)};
}

}  // namespace

std::variant<Args, ParseExit> parse_args(std::span<const std::string_view> words) {
    auto parsed = parse_command_line(words);
    // Help, version and rejections leave before the configuration is touched.
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
    Cli cli = std::move(std::get<Cli>(parsed));
    Args args;

    if (cli.config_path) {
        const Path resolved = frontend::config::resolve_config_path(*cli.config_path);
        logger()->info("config: using {} (--config)", shown(resolved));
        // Must come before the configuration is read below, so that the override decides which
        // file that is.
        frontend::config::set_config_override(resolved);
    }
    // The modes that only read write no configuration but a --roms-dir, and
    // inspection not even that; it reads it only to tell the ROM folder.
    const Mode mode = mode_of(cli);
    const bool inspecting = mode == Mode::Inspection;
    // A --config file is only read until the run's files are checked: it may
    // name one of them.
    const bool read_only = inspecting || mode == Mode::Tests;
    // A --headless run with --config gets read() and leaves the repair pending; without --config
    // it gets load(). Inspection and tests get read() either way, with no repair pending.
    args.config_repair_pending = !read_only && cli.config_path.has_value();
    Config config = read_only || args.config_repair_pending ? Config::read() : Config::load();
    Ignored ignored(cli);
    // Runs before the other warnings so that its reasons win for inspection and tests.
    warn_beside_inspection_or_tests(mode, ignored);
    const bool windowless = mode != Mode::Desktop;

    // A configured word other than the three listed counts as no protocol and is not reported.
    const DebugProtocol protocol = cli.debug_protocol.value_or(
        config.debug.protocol == "both"   ? DebugProtocol::Both
        : config.debug.protocol == "dzrp" ? DebugProtocol::Dzrp
        : config.debug.protocol == "zqp"  ? DebugProtocol::Zqp
                                          : DebugProtocol::None);
    args.dzrp_enabled = protocol == DebugProtocol::Both || protocol == DebugProtocol::Dzrp;
    args.zqp_enabled = protocol == DebugProtocol::Both || protocol == DebugProtocol::Zqp;
    // Cli fills the port with a default, so its value cannot show whether it was typed. Without
    // this test the default would hide the configured port.
    args.zqp_port = given(cli, "zqp-port") ? cli.zqp_port : config.debug.zqp_port;

    // Settled before the ROM check and the Next-only warnings, which both depend on it.
    args.machine = choose_machine(cli, config);

    if (cli.roms_dir) config.roms_dir = frontend::config::resolve_config_path(*cli.roms_dir);
    args.roms_dir = config.roms_dir.value_or(frontend::config::default_data_dir());
    logger()->info("roms dir: {}", shown(args.roms_dir));

    // The test runner reads a ROM only for a ready point, and says so itself.
    if (!cli.roms_dir && !cli.sd0 && !inspecting && mode != Mode::Tests) {
        if (const auto missing = frontend::run::missing_roms(args.machine, args.roms_dir); !missing.empty()) {
            args.roms_missing = true;
            if (windowless) {
                logger()->info("onboarding: {}", frontend::run::missing_roms_text(args.machine, args.roms_dir, missing));
            } else {
                logger()->info("onboarding: the {} can't find its ROMs in {} — the window will offer to fetch them",
                               machines::display_name(args.machine), shown(args.roms_dir));
            }
        }
    }

    args.sd0_override = cli.sd0.has_value();
    args.sd1_override = cli.sd1.has_value();
    args.sd0 = cli.sd0 ? frontend::config::resolve_config_path(*cli.sd0) : config.paths.sd0;
    args.sd1 = cli.sd1 ? frontend::config::resolve_config_path(*cli.sd1) : config.paths.sd1;

    // Only a typed folder is handed on to be stored. The test runner passes it on as well;
    // inspection does not.
    if (cli.roms_dir && !inspecting) args.roms_dir_to_persist = args.roms_dir;

    report_slot(0, args.sd0, args.sd0_override);
    report_slot(1, args.sd1, args.sd1_override);
    // The test runner always runs a Next.
    const bool next = args.machine == MachineKind::SpectrumNext || cli.run_tests;
    if (!next) ignored.warn({"sd", "sd1"}, "--sd/--sd0/--sd1 ignored: SD card slots exist only on the Next (--machine next)");

    args.max_speed = given(cli, "max-speed") ? cli.max_speed : config.emulation.max_speed;
    // The option switches the feature off while the setting switches it on, hence the negation.
    // mem_wait false gives no_mem_wait true even when nothing was typed, and no option here turns
    // it back on.
    args.no_mem_wait = given(cli, "no-mem-wait") || !config.emulation.mem_wait;
    args.no_im2_daisy = given(cli, "no-im2-daisy") || !config.emulation.im2_daisy;
    args.no_rtc = given(cli, "no-rtc") || !config.emulation.rtc;

    if (cli.esp) {
        args.esp_endpoint = *cli.esp;
    } else if (auto configured = esp_endpoint_from_word(config.esp.endpoint)) {
        args.esp_endpoint = *configured;
    } else {
        // An unknown word leaves args.esp_endpoint at its own default and the run goes on.
        common::log::get("frontend::run")
            ->warn("unknown esp.endpoint {}; nothing attached (expected null, loopback, bridge or esp)",
                   escaped_quoted(config.esp.endpoint));
    }
    args.esp_port = cli.esp_port.value_or(config.esp.port);
    // Only a typed endpoint is reported, so one from the configuration passes silently on a
    // classic machine, and so does a typed Null.
    if (cli.esp && *cli.esp != EspEndpointKind::Null && !next) {
        ignored.warn("esp", "the ESP UART exists only on the Next (--machine next)");
    }
    // Looks at the settled endpoint, so --esp-port stays in use when the bridge comes from the
    // configuration.
    if (args.esp_endpoint != EspEndpointKind::Bridge) {
        ignored.warn("esp-port", "only the bridge endpoint listens on a port");
    }

    args.savestate = std::move(cli.savestate);
    args.savestate_raw = std::move(cli.savestate_raw);

    // From here to the copy the order ranks the reasons: boot keys, then the machine, then a
    // missing companion option, then the mode.
    warn_boot_keys(cli, args, ignored);
    if (!next) warn_next_only(ignored);
    warn_without_companion(cli, !windowless, ignored);
    warn_beside_mode(mode, args, ignored);
    // Limited to the modes that write the file at their end; in the others the option has been
    // reported as left aside. It reads cli.state_json, so it precedes the move below.
    if (!next && cli.state_json && (mode == Mode::Capture || mode == Mode::Server)) {
        logger()->warn("--state-json: the {} has no JSON state; {} will hold null",
                       machines::display_name(args.machine), shown(*cli.state_json));
    }
    copy_command_line(cli, args);
    copy_configuration(config, args);
    return args;
}

std::optional<Path> sd_path_to_persist(const std::optional<Path>& stored, const std::optional<Path>& current,
                                       const std::optional<Path>& override_path) {
    // Without an override, or with the slot now empty, the present state is what gets stored;
    // ejecting the card therefore clears the stored path.
    if (!override_path || !current) return current;
    // With a.img stored and b.img given for the session, a slot still holding b.img gives a.img
    // back, and one changed to c.img gives c.img. The comparison is on text alone: "/sd//b.img"
    // matches "/sd/b.img", but a link to the same file does not.
    if (current->native() == override_path->native() || components(*current) == components(*override_path)) {
        return stored;
    }
    return current;
}

}  // namespace cli::options
