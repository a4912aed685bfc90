// parse_args over temporary homes whose config.json is written with jq.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options/args.hpp"
#include "machines/state/savestate.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace {

using namespace cli::options;
using frontend::run::Args;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// Runs parse_args inside the test process, with a scratch folder as current folder and HOME
// pointing at an empty home. Tests write a configuration, call resolve and look at the Args and
// the captured log. A test with several cases takes a new home for each, as the configuration
// persists between calls.
class ParseArgs : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = test_support::scratch_dir("cli-args");
        // The current folder belongs to the whole process, so TearDown puts it back for the tests
        // that follow.
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(work_);
        fresh_home();
        // 49179 bytes is a 48K SNA: a 27-byte header and 49152 bytes of RAM.
        std::vector<std::uint8_t> sna48(49179);
        // SP is stored low byte first at offsets 23 and 24, so this sets its high byte.
        sna48[24] = 0x80;  // SP $8000, where the PC is popped from
        test_support::write_file(work_ / "game48.sna", sna48);
        // 131103 bytes is a 128K SNA: the 49179 of a 48K one, 4 more header bytes and five further
        // banks of 16384. The upper-case name also tests that the extension's case does not
        // matter.
        test_support::write_file(work_ / "GAME128.SNA", std::vector<std::uint8_t>(131103));
        test_support::write_text(work_ / "broken.z80", "not a snapshot");
        // A +3 savestate's header: magic, version, no creator, marker 5, raw.
        const std::uint16_t version = machines::state::format_version;
        // The version is taken from the code and split low byte first, so the header stays
        // acceptable when the format's version moves on.
        test_support::write_file(work_ / "plus3.qlsv", {'Q', 'R', 'S', 'V', static_cast<std::uint8_t>(version),
                                                        static_cast<std::uint8_t>(version >> 8), 0, 5, 0});
    }
    void TearDown() override { std::filesystem::current_path(old_cwd_); }

    // A new empty home for the next case.
    void fresh_home() {
        // Numbered names, home0, home1 and so on, keep a case from finding the configuration that
        // an earlier one wrote or had written for it.
        home_ = work_ / ("home" + std::to_string(homes_++));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    std::filesystem::path config_file() const { return home_ / ".quorlan/config.json"; }
    // The configuration file made by a jq program.
    void write_config(const std::string& jq_program) {
        // The shell's redirection below does not create folders, so .quorlan has to exist first.
        std::filesystem::create_directories(config_file().parent_path());
        // The program stands between single quotes in the shell command and so must contain none
        // itself. jq allows keys without quotes, which keeps the cases short.
        ASSERT_EQ(test_support::run_command("jq -n '" + jq_program + "' > '" + config_file().string() + "'"), 0);
    }
    std::string jq(const std::string& filter) const {
        std::string out;
        // -r prints a string without its JSON quotes, so results compare directly with paths; the
        // newline jq adds is stripped below.
        EXPECT_EQ(test_support::run_command("jq -r '" + filter + "' '" + config_file().string() + "'", &out), 0);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Parses a command line that is expected to be accepted. A ParseExit is recorded as a failure
    // with its message, and default Args are returned so that the test can go on.
    Args resolve(const std::vector<std::string>& args) {
        // The views point into the strings of args, which outlive the call to parse_args.
        std::vector<std::string_view> words(args.begin(), args.end());
        auto outcome = parse_args(words);
        if (auto* exit = std::get_if<ParseExit>(&outcome)) {
            ADD_FAILURE() << "rejected: " << exit->err;
            return {};
        }
        return std::get<Args>(std::move(outcome));
    }

    std::filesystem::path work_;
    std::filesystem::path old_cwd_;
    std::filesystem::path home_;
    int homes_ = 0;
};

TEST_F(ParseArgs, NothingGivenNoFile) {
    // The capture must exist before resolve, since the reports checked below are logged while
    // parsing.
    test_support::LogCapture log({"quorlan::args"});
    const Args args = resolve({});
    EXPECT_EQ(args.machine, MachineKind::SpectrumNext);
    EXPECT_FALSE(args.dzrp_enabled);
    EXPECT_FALSE(args.zqp_enabled);
    EXPECT_EQ(args.zqp_port, 11001);
    EXPECT_EQ(args.esp_endpoint, EspEndpointKind::Null);
    EXPECT_EQ(args.esp_port, 11002);
    // Without a roms_dir in the configuration the folder is Quorlan under HOME. It does not exist
    // in a new home, so the ROMs count as missing.
    EXPECT_EQ(args.roms_dir, home_ / "Quorlan");
    EXPECT_TRUE(args.roms_missing);
    EXPECT_TRUE(log.has(info, "quorlan::args", "roms dir: " + (home_ / "Quorlan").string()));
    EXPECT_TRUE(log.has(info, "quorlan::args",
                        "onboarding: the ZX Spectrum Next can't find its ROMs in " + (home_ / "Quorlan").string() +
                            " — the window will offer to fetch them"));
    EXPECT_TRUE(log.has(debug, "quorlan::args", "sd0: no card attached"));
    EXPECT_TRUE(log.has(debug, "quorlan::args", "sd1: no card attached"));
    EXPECT_TRUE(std::filesystem::exists(config_file())) << "the template was written";
}

TEST_F(ParseArgs, MachineChoice) {
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> args;
        MachineKind machine;
    };
    // The order of choice is --machine, then a readable savestate, then the first --load if its
    // type decides, then default_machine. With x.nex before game48.sna the first file does not
    // decide and the second is not asked, so the file's plus2a stands. " Plus3 " shows that
    // default_machine is trimmed and its case ignored.
    for (const Case& c : std::vector<Case>{
             {"--machine wins", R"({default_machine: "next"})", {"--machine", "plus3", "--load", "game48.sna"},
              MachineKind::SpectrumPlus3},
             {"a 48K SNA", R"({default_machine: "next"})", {"--load", "game48.sna"}, MachineKind::Spectrum48K},
             {"a 128K SNA, upper-case name", R"({default_machine: "next"})", {"--load", "GAME128.SNA"},
              MachineKind::Spectrum128K},
             {"only the first --load decides", R"({default_machine: "plus2a"})",
              {"--load", "x.nex", "--load", "game48.sna"}, MachineKind::SpectrumPlus2A},
             {"an unreadable .z80 is the 48K", R"({default_machine: "next"})", {"--load", "broken.z80"},
              MachineKind::Spectrum48K},
             {"a missing .sna is the 48K", R"({default_machine: "16k"})", {"--load", "absent.sna"},
              MachineKind::Spectrum48K},
             {".fxi is the Next", R"({default_machine: "48k"})", {"--load", "prog.FXI"}, MachineKind::SpectrumNext},
             {".nex does not decide", R"({default_machine: "plus2a"})", {"--load", "prog.nex"},
              MachineKind::SpectrumPlus2A},
             {".snx does not decide", R"({default_machine: " Plus3 "})", {"--load", "prog.snx"},
              MachineKind::SpectrumPlus3},
             {"a dot-file has no extension", R"({default_machine: "next"})", {"--load", ".sna"},
              MachineKind::SpectrumNext},
             {"an unknown word is the 48K", R"({default_machine: "spectravideo"})", {}, MachineKind::Spectrum48K},
             {"a savestate's machine", R"({default_machine: "next"})", {"--loadstate", "plus3.qlsv"},
              MachineKind::SpectrumPlus3},
             {"a savestate wins over --load", R"({default_machine: "next"})",
              {"--load", "game48.sna", "--loadstate", "plus3.qlsv"}, MachineKind::SpectrumPlus3},
             {"--machine wins over a savestate", R"({default_machine: "next"})",
              {"--machine", "128k", "--loadstate", "plus3.qlsv"}, MachineKind::Spectrum128K},
             {"a file that is no savestate does not decide", R"({default_machine: "next"})",
              {"--loadstate", "broken.z80", "--load", "game48.sna"}, MachineKind::Spectrum48K},
         }) {
        fresh_home();
        // Where the command line should decide, the stored machine differs from the expected one,
        // so falling back to the file would be noticed.
        write_config(c.config);
        EXPECT_EQ(resolve(c.args).machine, c.machine) << c.what;
    }
}

TEST_F(ParseArgs, ServersAndSwitchesCountOnlyTypedOptions) {
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> args;
        bool dzrp, zqp;
        std::uint16_t port;
    };
    // A typed --zqp-port 11001 equals the built-in default and still beats the file's 12000: the
    // parser has to know that an option was typed, not merely that its value differs from the
    // default. "Both" with a capital matches no protocol, so both servers stay off.
    for (const Case& c : std::vector<Case>{
             {"typed default beats the file", R"({debug: {protocol: "zqp", zqp_port: 12000}})",
              {"--zqp-port", "11001"}, false, true, 11001},
             {"the file without the option", R"({debug: {protocol: "both", zqp_port: 12000}})", {}, true, true, 12000},
             {"--debug-protocol none beats both", R"({debug: {protocol: "both"}})", {"--debug-protocol", "none"},
              false, false, 11001},
             {"the file's words are exact", R"({debug: {protocol: "Both"}})", {}, false, false, 11001},
             {"dzrp alone", R"({debug: {protocol: "dzrp"}})", {}, true, false, 11001},
         }) {
        fresh_home();
        write_config(c.config);
        const Args args = resolve(c.args);
        EXPECT_EQ(args.dzrp_enabled, c.dzrp) << c.what;
        EXPECT_EQ(args.zqp_enabled, c.zqp) << c.what;
        EXPECT_EQ(args.zqp_port, c.port) << c.what;
    }

    fresh_home();
    // The file states mem_wait, im2_daisy and rtc positively while Args holds their negations:
    // mem_wait false becomes no_mem_wait true. For the clock the typed --no-rtc overrides the
    // file's true.
    write_config(R"({emulation: {max_speed: 2, mem_wait: false, im2_daisy: true, rtc: true},
                     input: {next_joy_left: "kempston2", next_joy_right: "bogus", classic_interface: "cursor"}})");
    Args args = resolve({"--no-rtc"});
    EXPECT_EQ(args.max_speed, 2);
    EXPECT_TRUE(args.no_mem_wait);
    EXPECT_FALSE(args.no_im2_daisy);
    EXPECT_TRUE(args.no_rtc);
    // The words become numbers: kempston2 is 4 and cursor is 3, while an unknown word such as
    // bogus gives 0.
    EXPECT_EQ(args.next_joy_left, 4);
    EXPECT_EQ(args.next_joy_right, 0);
    EXPECT_EQ(args.classic_interface, 3);
    // Zero is a real choice and must not be taken for "not given", or the file's 2 would come
    // through.
    args = resolve({"--max-speed", "0"});
    EXPECT_EQ(args.max_speed, 0);
    fresh_home();
    // Unlike default_machine, this word is matched exactly, so the capital makes it unknown.
    write_config(R"({input: {classic_interface: "Cursor"}})");
    EXPECT_EQ(resolve({}).classic_interface, 0);
}

TEST_F(ParseArgs, RomFolderAndTheMissingRomCheck) {
    std::filesystem::create_directory(work_ / "roms");
    write_config(R"({default_machine: "48k"})");
    // jq prints the parsed file, so the later comparison sees a change of content and not one of
    // spacing.
    const std::string stored = jq(".");
    Args args = resolve({"--roms-dir", "roms"});
    EXPECT_EQ(args.roms_dir, work_ / "roms");
    EXPECT_EQ(args.roms_dir_to_persist, work_ / "roms") << "written back once the run has read its ROMs";
    EXPECT_FALSE(args.roms_missing) << "--roms-dir skips the check";
    EXPECT_EQ(jq("."), stored) << "nothing is written before the ROMs are read";

    fresh_home();
    write_config(R"({default_machine: "48k", roms_dir: "/nowhere/roms"})");
    const std::string before = jq(".");
    // The stored ROM folder does not exist, so the absence of a missing-ROM report can come from
    // --sd alone.
    args = resolve({"--sd", "x.img", "--zqp-port", "5"});
    EXPECT_FALSE(args.roms_missing) << "--sd skips the check";
    EXPECT_EQ(args.roms_dir, "/nowhere/roms");
    EXPECT_EQ(jq("."), before) << "--sd is not written back";

    // Same home and same missing folder as above, so the card option is what makes the difference.
    args = resolve({"--sd1", "x.img"});
    EXPECT_TRUE(args.roms_missing) << "--sd1 does not skip the check";

    // An empty file is enough, because the check asks whether 48.rom exists and not what it holds.
    test_support::write_text(work_ / "roms/48.rom", "");
    EXPECT_FALSE(resolve({"--roms-dir", "roms"}).roms_missing);
    fresh_home();
    // The folder now comes from the file, so the check does run: it finds 48.rom for the 48K, but
    // not the ROMs that a 128K needs.
    write_config(R"({default_machine: "48k", roms_dir: ")" + (work_ / "roms").string() + R"("})");
    EXPECT_FALSE(resolve({}).roms_missing) << "48.rom is there";
    EXPECT_TRUE(resolve({"--machine", "128k"}).roms_missing);
}

TEST_F(ParseArgs, RomsDirThatCannotBeSavedWarns) {
    // A regular file in the folder's place makes saving fail whatever the user's permissions are,
    // even for root.
    test_support::write_text(home_ / ".quorlan", "a file where the folder should be");
    test_support::LogCapture log({"quorlan::args", "frontend::run"});
    const Args args = resolve({"--roms-dir", "/r"});
    EXPECT_EQ(args.roms_dir, "/r");
    EXPECT_FALSE(args.roms_missing);
    // Parsing only notes the folder to store; this separate call tries to write it, and its
    // failure is a warning that leaves the run's own folder as it was.
    frontend::run::persist_roms_dir(args);
    const auto warnings = log.texts(warn);
    // Exactly one: parsing must not add a warning of its own about the same unusable folder. The
    // check also guards the index below.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("config: could not persist --roms-dir (")) << warnings[0];
}

// Only the --roms-dir folder the machine was built from is stored: not
// another one the desktop's set-up chose meanwhile.
TEST_F(ParseArgs, RomsDirIsWrittenBackOnlyWhileTheRunUsesIt) {
    write_config(R"({roms_dir: "/old"})");
    Args args = resolve({"--roms-dir", "roms"});
    // Stands for a folder chosen after parsing. It no longer equals roms_dir_to_persist, so the
    // call stores nothing and /old remains; once the two agree again, the same call writes the
    // folder.
    args.roms_dir = "/chosen/in/preferences";
    frontend::run::persist_roms_dir(args);
    EXPECT_EQ(jq(".roms_dir"), "/old");
    args.roms_dir = work_ / "roms";
    frontend::run::persist_roms_dir(args);
    EXPECT_EQ(jq(".roms_dir"), (work_ / "roms").string());
    EXPECT_EQ(resolve({"--roms-dir", "roms", "--run-tests", "."}).roms_dir_to_persist, work_ / "roms")
        << "the test runner stores it too, once its tests ran";
    // Inspecting a snapshot builds no machine from the folder, so nothing is marked for storing.
    EXPECT_FALSE(resolve({"--roms-dir", "roms", "--inspect-snapshot", "game48.sna"}).roms_dir_to_persist);
}

TEST_F(ParseArgs, SlotsAndTheirReports) {
    write_config(R"({paths: {sd0: "/cards/main.img", sd1: "/cards/d.img", sd0_read_only: true}})");
    test_support::LogCapture log({"quorlan::args"});
    // A 48K has no card slots, yet both are still resolved and reported: sd0 from the typed
    // option, which replaces the file's path, and sd1 from the file. The warning comes last and is
    // due to the typed --sd.
    const Args args = resolve({"--sd", "card.img", "--machine", "48k"});
    // A relative path is joined to the current folder, so the reports show where the card really
    // is.
    EXPECT_EQ(args.sd0, work_ / "card.img");
    EXPECT_TRUE(args.sd0_override);
    EXPECT_EQ(args.sd1, "/cards/d.img");
    EXPECT_FALSE(args.sd1_override);
    // The file's read-only mark applies to its own slot field and does not raise the general
    // sd_read_only.
    EXPECT_TRUE(args.sd0_read_only);
    EXPECT_FALSE(args.sd_read_only);
    const std::vector<std::string> expected{
        "roms dir: " + (home_ / "Quorlan").string(),
        "sd0: " + (work_ / "card.img").string() + " (--sd override, this session only)",
        "sd1: /cards/d.img (from config)",
        "--sd/--sd0/--sd1 ignored: SD card slots exist only on the Next (--machine next)",
    };
    // All levels are gathered in order, so an extra line, a missing one or a swap fails the
    // comparison.
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) texts.push_back(line.text);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(log.texts(warn), std::vector<std::string>{expected.back()});
}

TEST_F(ParseArgs, WarningsOnceEachInOrder) {
    struct Case {
        const char* what;
        std::string config;
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    };
    // These texts are shared by several cases or too long to read inside the table.
    const std::string select_ignored =
        "--select ignored: --load drives the boot keys from machine idle, not a frame count";
    const std::string auto_keys_ignored =
        "--auto-keys ignored: --load drives the boot keys from machine idle, not a frame count (--max-boot-frames "
        "bounds how long that boot may take)";
    const std::string esp_ignored = "--esp ignored: the ESP UART exists only on the Next (--machine next)";
    const std::string esp_port_ignored = "--esp-port ignored: only the bridge endpoint listens on a port";
    const std::string max_boot_ignored =
        "--max-boot-frames ignored: it bounds a --load boot, and nothing is being loaded";
    // Warnings concern typed options that have no effect in the run. A bridge set in the file is
    // silent on a 48K, while --esp bridge warns there. --esp null asks for nothing and is silent
    // too. Dropping one option can strand another: --loadstate beats --load, so --max-boot-frames
    // then has nothing to bound and is reported as well.
    for (const Case& c : std::vector<Case>{
             {"everything at once", R"({})",
              {"--machine", "48k", "--sd1", "b.img", "--esp", "loopback", "--esp-port", "12000", "--select",
               "--auto-keys", "300", "--load", "game.nex"},
              {"--sd/--sd0/--sd1 ignored: SD card slots exist only on the Next (--machine next)", esp_ignored,
               esp_port_ignored, select_ignored, auto_keys_ignored}},
             {"a bridge from the file on a 48K", R"({esp: {endpoint: "bridge"}})", {"--machine", "48k"}, {}},
             {"--esp bridge on a 48K", R"({})", {"--esp", "bridge", "--machine", "48k"}, {esp_ignored}},
             {"--esp null on a 48K", R"({})", {"--esp", "null", "--machine", "48k"}, {}},
             {"a port for the file's bridge", R"({esp: {endpoint: "bridge"}})", {"--esp-port", "12000"}, {}},
             {"--auto-keys while loading", R"({})", {"--auto-keys", "--load", "x.nex"}, {auto_keys_ignored}},
             {"--select while loading", R"({})", {"--select", "--load", "x.nex"}, {select_ignored}},
             {"a bound with nothing to load", R"({})", {"--max-boot-frames", "2000", "--select", "--screenshot", "s.png"},
              {max_boot_ignored}},
             {"a bound beside a savestate", R"({})",
              {"--max-boot-frames", "2000", "--load", "x.nex", "--loadstate", "plus3.qlsv", "--screenshot", "s.png"},
              {"--load x.nex ignored: --loadstate takes precedence", max_boot_ignored}},
             {"--no-rtc on a 48K", R"({})", {"--machine", "48k", "--no-rtc"},
              {"--no-rtc ignored: the real-time clock exists only on the Next (--machine next)"}},
             {"--no-rtc on the Next", R"({})", {"--machine", "next", "--no-rtc"}, {}},
             {"the file's switches say nothing", R"({emulation: {rtc: false, max_speed: 1}})", {"--machine", "48k"}, {}},
             {"the Next's options on a 128K, one warning each", R"({})",
              {"--machine", "128k", "--select", "--no-mem-wait", "--no-im2-daisy", "--max-speed", "2", "--wav-sources",
               "w", "--nex-route", "inject", "--no-boot-cache", "--sd-ro"},
              {"--select ignored: the boot browser it answers exists only on the Next (--machine next)",
               "--no-boot-cache ignored: the boot-state cache holds only the Next's boot (--machine next)",
               "--nex-route ignored: `.nex` programs run only on the Next (--machine next)",
               "--no-mem-wait ignored: the 28 MHz SRAM read-wait exists only on the Next (--machine next)",
               "--no-im2-daisy ignored: the IM2 daisy chain exists only on the Next (--machine next)",
               "--max-speed ignored: the CPU-speed selector exists only on the Next (--machine next)",
               "--wav-sources ignored: the per-source capture exists only on the Next (--machine next)",
               "--sd-ro ignored: SD card slots exist only on the Next (--machine next)"}},
             {"--select while loading on a 48K warns once", R"({})", {"--machine", "48k", "--select", "--load", "x.sna"},
              {select_ignored}},
             {"options without the one they serve", R"({})",
              {"--machine", "next", "--load-with", ".", "--image-org", "0x8000", "--pc-trace-from", "5",
               "--pc-trace-to", "9", "--tape-mode", "real", "--screenshot", "s.png"},
              {"--load-with ignored: it places files beside a --load program, and nothing is loaded",
               "--image-org ignored: it places a --run-tests image, and no tests are run",
               "--pc-trace-from ignored: it bounds --pc-trace, which is not given",
               "--pc-trace-to ignored: it bounds --pc-trace, which is not given",
               "--tape-mode ignored: there is no --tape, and nothing inserts one in this run"}},
             {"on the desktop a tape mode waits for a tape", R"({})", {"--machine", "48k", "--tape-mode", "real"}, {}},
             {"the test runner is a Next and runs nothing else", R"({})",
              {"--machine", "48k", "--run-tests", ".", "--no-rtc", "--sd", "x.img"},
              {"--machine ignored: --run-tests runs only the tests, each on a Next of its own",
               "--no-rtc ignored: --run-tests runs only the tests, each on a Next of its own"}},
             {"the desktop's boot keys and ZQP port", R"({})",
              {"--machine", "next", "--auto-keys", "--zqp-port", "12000", "--savestate-raw", "r.qlsv"},
              {"--savestate-raw ignored: it is written after a --screenshot, --video or --headless run, not by the "
               "desktop",
               "--auto-keys ignored: only a --screenshot or --video run presses the boot keys by frame",
               "--zqp-port ignored: no ZQP server runs (--debug-protocol zqp or both starts one)"}},
             {"a ZQP server takes the port", R"({debug: {protocol: "zqp"}})", {"--headless", "--zqp-port", "12000"}, {}},
             {"beside --inspect-snapshot", R"({})",
              {"--inspect-snapshot", "game48.sna", "--machine", "48k", "--sd0", "x.img", "--no-rtc", "--state-json",
               "s.json"},
              {"--machine ignored: --inspect-snapshot prints the snapshot and runs nothing",
               "--state-json ignored: --inspect-snapshot prints the snapshot and runs nothing",
               "--sd0 ignored: --inspect-snapshot prints the snapshot and runs nothing",
               "--no-rtc ignored: --inspect-snapshot prints the snapshot and runs nothing"}},
             {"--state-json on a 48K", R"({})", {"--machine", "48k", "--state-json", "s.json", "--screenshot", "a.png"},
              {"--state-json: the ZX Spectrum 48K has no JSON state; s.json will hold null"}},
         }) {
        fresh_home();
        write_config(c.config);
        // A new capture for each case keeps its warnings apart from the previous one's. Both
        // targets are needed, since the warnings do not all come from the parser's own.
        test_support::LogCapture log({"quorlan::args", "frontend::run"});
        (void)resolve(c.args);
        // The whole list is compared, so order and number count as well as the texts.
        EXPECT_EQ(log.texts(warn), c.warnings) << c.what;
    }
}

TEST_F(ParseArgs, UnknownEspEndpointInTheFile) {
    // The value holds a quote, a backslash and a newline. The warning must show it escaped again,
    // so that it stays on one line. The port is still taken although the endpoint is unknown.
    write_config(R"({esp: {endpoint: "Wi\"Fi\\\n", port: 4000}})");
    test_support::LogCapture log({"quorlan::args", "frontend::run"});
    const Args args = resolve({"--machine", "next"});
    EXPECT_EQ(args.esp_endpoint, EspEndpointKind::Null);
    EXPECT_EQ(args.esp_port, 4000);
    EXPECT_TRUE(log.has(warn, "frontend::run",
                        R"(unknown esp.endpoint "Wi\"Fi\\\n"; nothing attached (expected null, loopback, bridge or esp))"));
    // The endpoint falls back to Null with a single warning, and the port adds none.
    EXPECT_EQ(log.texts(warn).size(), 1u);
}

TEST_F(ParseArgs, BootKeysAndSavestates) {
    // One capture serves the whole test, so its counts add up over the calls.
    test_support::LogCapture log({"quorlan::args"});
    Args args = resolve({"--select"});
    // 160 is the frame --select supplies when --auto-keys is absent; a typed frame, 300 below,
    // replaces it.
    EXPECT_EQ(args.auto_keys, 160u);
    EXPECT_EQ(log.count("--select implies --auto-keys; starting the boot keys at frame 160"), 1u);
    args = resolve({"--select", "--auto-keys", "300"});
    EXPECT_EQ(args.auto_keys, 300u);
    // Still one, from the first call: with --auto-keys typed nothing is implied, so nothing is
    // reported.
    EXPECT_EQ(log.count("--select implies --auto-keys; starting the boot keys at frame 160"), 1u);
    args = resolve({"--select", "--load", "x.nex", "--auto-keys", "5", "--max-boot-frames", "9"});
    EXPECT_TRUE(args.select);
    EXPECT_EQ(args.auto_keys, 5u) << "warnings leave the fields";
    EXPECT_EQ(args.max_boot_frames, 9u);

    // The two savestate options fill separate fields, and neither stands in for the other when it
    // is missing.
    args = resolve({"--savestate", "a.qlsv", "--savestate-raw", "b.qlsv"});
    EXPECT_EQ(args.savestate, Path("a.qlsv"));
    EXPECT_EQ(args.savestate_raw, Path("b.qlsv"));
    args = resolve({"--savestate", "a.qlsv"});
    EXPECT_EQ(args.savestate, Path("a.qlsv"));
    EXPECT_FALSE(args.savestate_raw);

    // The first --load is kept apart because it is the one that can choose the machine; the others
    // follow in the order typed.
    args = resolve({"--load", "a.z80", "--load", "b.z80", "--load", "c.nex"});
    EXPECT_EQ(args.load, Path("a.z80"));
    EXPECT_EQ(args.load_rest, (std::vector<Path>{"b.z80", "c.nex"}));
}

// The path to store for a card slot is the current one, unless that is still the session's
// override; then the stored path is kept, so a card given for one session does not replace it.
TEST(SdPathToPersist, ComparedByComponents) {
    struct Case {
        std::optional<Path> stored, current, override_path, expected;
    };
    // Doubled slashes, an inner "." and a trailing slash do not count, so /tmp//x.img is still the
    // override /tmp/x.img. Nothing is resolved against the current folder: tmp/x.img differs from
    // /tmp/x.img, and ./x.img from x.img, so those are stored as new choices. An emptied slot is
    // no longer the override either, and gives no path.
    for (const Case& c : std::vector<Case>{
             {"/cards/main.img", "/tmp//x.img", "/tmp/x.img", "/cards/main.img"},
             {"/cards/main.img", "/tmp/./x.img", "/tmp/x.img", "/cards/main.img"},
             {"/cards/main.img", "/tmp/x.img/", "/tmp/x.img", "/cards/main.img"},
             {"/cards/main.img", "/cards/other.img", "/tmp/x.img", "/cards/other.img"},
             {"/cards/main.img", "/cards/other.img", std::nullopt, "/cards/other.img"},
             {"/cards/main.img", std::nullopt, "/tmp/x.img", std::nullopt},
             {std::nullopt, "/tmp/x.img", "/tmp/x.img", std::nullopt},
             {"/cards/main.img", "tmp/x.img", "/tmp/x.img", "tmp/x.img"},
             {"/cards/main.img", "./x.img", "x.img", "./x.img"},
         }) {
        // The current path labels a failure; value_or covers the case where the slot is empty.
        EXPECT_EQ(sd_path_to_persist(c.stored, c.current, c.override_path), c.expected)
            << c.current.value_or("(none)");
    }
}

}  // namespace
