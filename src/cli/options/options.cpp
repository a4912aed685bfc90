/*
 * Holds the option table and the lookup and wording built on it. The parser finds a row by the
 * name typed, goes by its kind, action and default to convert a value, and writes the result
 * through the row's member pointer into Cli; the help screens walk the same rows in order. A row's
 * position is also its identity: find_option() returns an index, and the parser uses that index
 * for the `given` bits and `typed_names` in Cli. display_name() and possible_values() give help
 * and error messages the same wording.
 */
#include "cli/options/options.hpp"

namespace cli::options {

// The fields of a row must agree with each other. `kind` decides which member of the parser's
// Converted is filled, while the type behind the member pointer decides which one is read, so a
// Path kind needs a Path field. Action::Append only permits repeats; it is the vector field that
// makes values accumulate, so the two go together. `default_text` must pass its own kind's checks,
// because the parser drops the result of applying it. With fewer rows than `option_count` the
// array would still compile, ending in rows with empty names, so change both together.
const std::array<OptionSpec, option_count> options{{
    {"machine", "MACHINE", ValueKind::Word, Action::Set, &Cli::machine, "", "",
     {"", ""}, machine_words,
     "Machine to emulate. Not persisted. Without it, a `.z80` or `.sna` given to `--load` runs on the 48K or 128K it was taken on; otherwise the config's `default_machine` decides (`next` on a fresh install), set from Preferences"},
    {"tape", "TAPE", ValueKind::Path, Action::Set, &Cli::tape, "", "",
     {"", ""}, {},
     "Tape file to insert (`.tap`/`.tzx`)"},
    {"tape-mode", "TAPE_MODE", ValueKind::Word, Action::Set, &Cli::tape_mode, "", "",
     {"", ""}, tape_mode_words,
     "Tape loading: `fast` traps the ROM's LD-BYTES routine, `real` streams the EAR signal at tape speed. Applied after `--tape`, so it overrides the mode the load picks for the format"},
    {"load", "LOAD", ValueKind::Path, Action::Append, &Cli::load, "", "",
     {"nex", "snapshot"}, {},
     "Load a program after boot — `.nex`, `.fxi`, `.sna`, `.snx` or `.z80`. Given more than once, each file loads in order over the one before. (Was `--nex`/`--snapshot`, which named one format and the wrong category; both still work.)"},
    {"config", "CONFIG_PATH", ValueKind::Path, Action::Set, &Cli::config_path, "", "",
     {"", ""}, {},
     "Use this config file instead of `~/.quorlan/config.json`, for both reading and writing — so a scratch run cannot disturb your real settings"},
    {"select", "", ValueKind::Flag, Action::Flag, &Cli::select, "", "",
     {"", ""}, {},
     "Headless: press ENTER once when the browser is up to launch the highlighted item. Implies `--auto-keys`, which it cannot work without"},
    {"savestate", "SAVESTATE", ValueKind::Path, Action::Set, &Cli::savestate, "", "",
     {"", ""}, {},
     "After a headless run, write a compressed savestate to this path"},
    {"savestate-raw", "SAVESTATE_RAW", ValueKind::Path, Action::Set, &Cli::savestate_raw, "", "",
     {"", ""}, {},
     "After a headless run, write an *uncompressed* (raw state encoding) savestate to this path"},
    {"loadstate", "LOADSTATE", ValueKind::Path, Action::Set, &Cli::loadstate, "", "",
     {"", ""}, {},
     "Before running, restore a savestate (skips boot/nav) and continue from there. Without `--machine`, runs on the machine it was saved on"},
    {"state-json", "STATE_JSON", ValueKind::Path, Action::Set, &Cli::state_json, "", "",
     {"", ""}, {},
     "After a headless run, write the machine state as JSON to this path"},
    {"debug-protocol", "DEBUG_PROTOCOL", ValueKind::Word, Action::Set, &Cli::debug_protocol, "", "",
     {"", ""}, debug_protocol_words,
     "Which debugger protocol server(s) to start. Not persisted — without it the config's `debug.protocol` decides (`none` on a fresh install)"},
    {"zqp-port", "ZQP_PORT", ValueKind::Unsigned16, Action::Set, &Cli::zqp_port, "11001", "",
     {"", ""}, {},
     "ZQP text-protocol TCP port. Not persisted — without it the config's `debug.zqp_port` is used"},
    {"zqp-bind", "ZQP_BIND", ValueKind::IpAddress, Action::Set, &Cli::zqp_bind, "", "",
     {"", ""}, {},
     "ZQP listener IPv4 address, one of this machine's (`0.0.0.0`: all of them); defaults to 127.0.0.1, this machine only"},
    {"esp", "ESP", ValueKind::Word, Action::Set, &Cli::esp, "", "",
     {"", ""}, esp_endpoint_words,
     "What to wire to the Next's ESP UART: `null` (nothing attached — the default), `loopback` (everything the guest sends comes back), `bridge` (the wire is exposed on a host TCP port, see `--esp-port`) or `esp` (Quorlan answers the AT commands itself and services connections with host sockets). Not persisted — without it the config's `esp.endpoint` decides"},
    {"esp-port", "ESP_PORT", ValueKind::Unsigned16, Action::Set, &Cli::esp_port, "", "",
     {"", ""}, {},
     "TCP port for `--esp bridge`, on localhost. Not persisted — without it the config's `esp.port` is used"},
    {"script", "SCRIPT", ValueKind::Path, Action::Set, &Cli::script, "", "",
     {"", ""}, {},
     "Lua script to load at startup (debugger event handlers)"},
    {"inspect-snapshot", "INSPECT_SNAPSHOT", ValueKind::Path, Action::Set, &Cli::inspect_snapshot, "", "",
     {"dump-snapshot", ""}, {},
     "Print a `.sna`/`.snx`/`.z80` snapshot's contents and exit without emulating. (Was `--dump-snapshot`, a keystroke away from `--snapshot`, which did the opposite; still works.)"},
    {"roms-dir", "ROMS_DIR", ValueKind::Path, Action::Set, &Cli::roms_dir, "", "",
     {"", ""}, {},
     "Directory holding the machine ROMs + SD image. **Persisted** — this one is written back to the config, so it changes every later launch. Default: `~/Documents/Quorlan`, or `~/Quorlan` when there is no `~/Documents` folder"},
    {"sd", "SD0", ValueKind::Path, Action::Set, &Cli::sd0, "", "",
     {"sd0", ""}, {},
     "SD image for slot 0 (Next only). Not persisted — attaches for this run only, so it cannot silently repoint the card every later launch. Choose one permanently in Preferences"},
    {"sd1", "SD1", ValueKind::Path, Action::Set, &Cli::sd1, "", "",
     {"", ""}, {},
     "SD image for slot 1 (Next only — the guest's D: drive). Not persisted; see `--sd`"},
    {"sd-ro", "", ValueKind::Flag, Action::Flag, &Cli::sd_read_only, "", "",
     {"sd-readonly", ""}, {},
     "Open `--sd*` images read-only (copy-on-write RAM overlay; backing file never mutated)"},
    {"pc-trace", "PC_TRACE", ValueKind::Path, Action::Set, &Cli::pc_trace, "", "",
     {"", ""}, {},
     "Diagnostic: append every instruction's `pc sp opcode` (hex) to this file (Next only). Unbounded"},
    {"pc-trace-from", "PC_TRACE_FROM", ValueKind::Unsigned32, Action::Set, &Cli::pc_trace_from, "0", "",
     {"", ""}, {},
     "Inclusive first frame for `--pc-trace`"},
    {"pc-trace-to", "PC_TRACE_TO", ValueKind::Unsigned32, Action::Set, &Cli::pc_trace_to, "4294967295", "",
     {"", ""}, {},
     "Inclusive last frame for `--pc-trace`"},
    {"esxdos-trace", "", ValueKind::Flag, Action::Flag, &Cli::esxdos_trace, "", "",
     {"", ""}, {},
     "Diagnostic: log every esxDOS/NextZXOS `RST $08` call (Next only)"},
    {"headless", "", ValueKind::Flag, Action::Flag, &Cli::headless, "", "",
     {"", ""}, {},
     "Headless server: run the emulator with the debug server(s) bound but NO window, continuously, until killed (Ctrl-C) — for CI-testing an ZQP/DZRP client. Unlike `--screenshot` (fixed frames then exit), this keeps running. For the Next it auto-picks / requires an SD image"},
    {"player", "", ValueKind::Flag, Action::Flag, &Cli::player, "", "",
     {"", ""}, {},
     "Player mode: a full-screen window with no menu bar, toolbar or status bar — the overlay (hold Select on a pad) is the only chrome. For a Steam library entry on a handheld. The view prefs and window geometry it runs with are not persisted"},
    {"screenshot", "SCREENSHOT", ValueKind::Path, Action::Set, &Cli::screenshot, "", "",
     {"", ""}, {},
     "Headless screenshot: run N frames, save a PNG here, then exit"},
    {"screenshot-frames", "SCREENSHOT_FRAMES", ValueKind::Unsigned32, Action::Set, &Cli::screenshot_frames, "600", "",
     {"", ""}, {},
     "Frames to run before the headless screenshot/video"},
    {"video", "VIDEO", ValueKind::Path, Action::Set, &Cli::video, "", "",
     {"", ""}, {},
     "Headless video: record every frame of the run to this path as an APNG, then exit"},
    {"auto-keys", "AUTO_KEYS", ValueKind::Unsigned32, Action::Set, &Cli::auto_keys, "", "160",
     {"", ""}, {},
     "Headless: pulse ENTER from this frame to answer the Next's boot prompt (bare flag → 160). One press, not a cadence — repeated keys drove the file browser off its own listing. Ignored under `--load`, where the press is driven by the machine going idle instead; use `--max-boot-frames` to bound that boot"},
    {"max-boot-frames", "MAX_BOOT_FRAMES", ValueKind::Unsigned32, Action::Set, &Cli::max_boot_frames, "", "",
     {"", ""}, {},
     "Headless: give up on a `--load` boot after this many frames (default 1300 at 28 MHz, doubled for each step `--max-speed` lowers the speed: 10400 at 3.5 MHz). The boot ends when the machine goes idle; this bounds a card that never does, such as one whose browser carries a blinking cursor or a clock"},
    {"no-mem-wait", "", ValueKind::Flag, Action::Flag, &Cli::no_mem_wait, "", "",
     {"", ""}, {},
     "Diagnostic: DISABLE the 28 MHz SRAM read-wait (on by default; hardware-faithful). Not persisted — without it the config's `emulation.mem_wait` decides"},
    {"no-im2-daisy", "", ValueKind::Flag, Action::Flag, &Cli::no_im2_daisy, "", "",
     {"", ""}, {},
     "Diagnostic: DISABLE the IM2 hardware daisy-chain vector (on by default; hardware-faithful). Not persisted — without it the config's `emulation.im2_daisy` decides"},
    {"no-rtc", "", ValueKind::Flag, Action::Flag, &Cli::no_rtc, "", "",
     {"", ""}, {},
     "Run as a Next with no RTC fitted, which not every Next has (the clock leaves the boot menu). Not persisted — without it the config's `emulation.rtc` decides"},
    {"no-boot-cache", "", ValueKind::Flag, Action::Flag, &Cli::no_boot_cache, "", "",
     {"", ""}, {},
     "Always boot for `--load` instead of reusing the cached post-boot state (and don't write one). The escape hatch for when a program needs a boot the cache has skipped"},
    {"max-speed", "MAX_SPEED", ValueKind::Unsigned8, Action::Set, &Cli::max_speed, "", "",
     {"", ""}, {},
     "Diagnostic: cap the CPU-speed selector exponent (0=3.5, 1=7, 2=14, 3=28 MHz). Not persisted — without it the config's `emulation.max_speed` is used"},
    {"log-file", "LOG_FILE", ValueKind::Path, Action::Set, &Cli::log_file, "", "",
     {"", ""}, {},
     "Also write the log to this file, as well as to the terminal. Read directly from the command line before logging starts, so the startup lines are captured too. The environment variable `QUORLAN_LOG` chooses what is logged: a level (`warn` quiets a long test run; `debug`, `trace`) or `target=level` directives"},
    {"sld", "SLD", ValueKind::Path, Action::Append, &Cli::sld, "", "",
     {"", ""}, {},
     "Load an SLD, so the debugger and scripts can use symbol names and source positions. A plain symbol export (`NAME<TAB>$HEX` lines) is accepted here too and told apart by its contents. Repeat the flag for a program built as several independently linked images. Comments `!assert`, `!debug` and `!watch` in the SLD arm as annotations; sjasmplus writes them there with `SLDOPT COMMENT assert, debug, watch`"},
    {"load-with", "LOAD_WITH", ValueKind::ExistingPath, Action::Append, &Cli::load_with, "", "",
     {"", ""}, {},
     "A file or directory to place on the card beside a `--load` program, in the same card directory. Repeat the flag for each one"},
    {"nex-route", "NEX_ROUTE", ValueKind::Word, Action::Set, &Cli::nex_route, "auto", "",
     {"", ""}, nex_route_words,
     "How a `.nex` given to `--load` reaches the Next: `auto` loads it with NextZXOS's `.nexload` from the card where its header asks for an open file handle or extra files, and writes it into RAM otherwise. `inject` and `nexload` choose one way for every file"},
    {"run-tests", "RUN_TESTS", ValueKind::ExistingPath, Action::Set, &Cli::run_tests, "", "",
     {"", ""}, {},
     "Run every test in a Zarvik test description file (`zarvik link --tests`) on the Next, print a line per test and a summary, and exit 1 if any failed. `--script` serves a `!debug` that calls a function"},
    {"image-org", "IMAGE_ORG", ValueKind::Address, Action::Set, &Cli::image_org, "", "",
     {"", ""}, {},
     "Where a flat `.bin` image named by `--run-tests` loads: `0x8000`, `$8000` or `32768`"},
    {"keys", "KEYS", ValueKind::Text, Action::Set, &Cli::keys, "", "",
     {"", ""}, {},
     "Headless key script, e.g. `\"1300:enter 1360:enter\"`: `frame:keys` entries, each pressing its keys for 8 frames. Keys: `0`-`9`, `a`-`z`, `enter`, `space`, `caps` (Caps Shift), `sym` (Symbol Shift), and `up`, `down`, `left`, `right` (the digits 7, 6, 5, 8); join keys pressed together with `+`, e.g. `10:caps+1`"},
    {"mouse", "MOUSE", ValueKind::Text, Action::Set, &Cli::mouse, "", "",
     {"", ""}, {},
     "Headless mouse script — `frame:dx,dy,buttons[,wheel]` entries, e.g. `\"120:+8,0,0 130:0,0,1 134:0,0,0\"`. Buttons are a bitmask (1 left, 2 right, 4 middle) and every entry states them, holding until the next entry; motion lands on its own frame only"},
    {"wav", "WAV", ValueKind::Path, Action::Set, &Cli::wav, "", "",
     {"", ""}, {},
     "Dump the audio sent to the speakers to this path, as a 32-bit float WAVE at the device's rate and channel count. Written by the desktop and by the headless server, which play the sound; a --screenshot or --video capture plays none, so nothing is written"},
    {"wav-sources", "WAV_SOURCES", ValueKind::Path, Action::Set, &Cli::wav_sources, "", "",
     {"", ""}, {},
     "Diagnostic: capture each audio source (beeper/AY/DAC) as its own unity-mono 32-bit float WAVE in this dir (for measuring the mixer balance). Next only. Headless captures at 44100 and windowed at the device's rate, so the two are not directly comparable; each file states its own rate in its header"},
}};

// Tries the rows in table order and returns the first whose long name or alias equals the whole
// name, given without its dashes. The match is exact and case-sensitive, with no abbreviations:
// "tape" gives 1, while "tap" and "Tape" give nothing. As the first hit wins, a name used twice
// would hide the later row, so long names and aliases must be unique across the table. "help" and
// "version" are not found here; the parser deals with them before it calls this.
std::optional<std::size_t> find_option(std::string_view long_name) {
    // Callers need the index and not just the row, because it also selects the option's bit in
    // `given` and its slot in `typed_names`.
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionSpec& option = options[i];
        // "load", "nex" and "snapshot" all return 3, which makes `--nex a.nex --load b.sna` two
        // values of one option. After this, only `typed_names` tells which spelling was used.
        if (long_name == option.long_name) return i;
        // Each row has two alias slots, and an unused one holds an empty string, as in {"sd0",
        // ""}. A third alias needs a larger array in OptionSpec.
        for (std::string_view alias : option.aliases) {
            // The empty check keeps unused slots from matching. The word `--=5` arrives here with
            // an empty name, and without the check it would equal the first row's blank alias and
            // be taken as `--machine` with the value 5. With it, the search runs to the end and
            // the word is refused as unexpected.
            if (!alias.empty() && long_name == alias) return i;
        }
    }
    // No match is an ordinary result, which the parser turns into an "unexpected argument"
    // message, perhaps with a similar name. Code that dereferences the result without a test must
    // pass a name that is in the table, as Parser::option() does with its fixed names.
    return std::nullopt;
}

// Builds the name from `long_name` and never from the alias typed, so a value missing after
// `--snapshot` is reported for `--load <LOAD>`. The placeholder comes from `value_name`, which may
// differ from the option's name: `--config <CONFIG_PATH>`, `--sd <SD0>`. short_help() also
// measures this text to size its column, so a placeholder longer than the rest moves the help text
// of every row.
std::string display_name(const OptionSpec& option) {
    std::string name = "--" + std::string(option.long_name);
    // An empty `value_name` marks a flag, so the name stands alone. It has to agree with
    // ValueKind::Flag in the table, since the parser goes by the kind and would refuse a value
    // that the help had offered.
    if (option.value_name.empty()) return name;
    // A non-empty `bare_value` means the value may be left out, which the square brackets show:
    // `--auto-keys` alone is read as `--auto-keys 160`. A default is something else. `--zqp-port`
    // has 11001 for when the option is absent, yet needs a value once typed, so it falls through
    // to the form without brackets.
    if (!option.bare_value.empty()) return name + " [<" + std::string(option.value_name) + ">]";
    return name + " <" + std::string(option.value_name) + ">";
}

// Joins the words into one bracketed line for the help screens and for the parser's messages on a
// missing or wrong word. An empty list would give "[possible values: ]", so callers ask only for
// options that have words: the help code tests for an empty list, and the parser calls it for
// ValueKind::Word alone. Descriptions are left out; long_help() prints its own list when there are
// any.
std::string possible_values(WordList words) {
    std::string line = "[possible values: ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ", ";
        line += words[i].word;
    }
    return line + "]";
}

}  // namespace cli::options
