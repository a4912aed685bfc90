// The quorlan program's screens and rejections, run as a process.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/fd.hpp"

#include "cli/run_program.hpp"
#include "common/version.hpp"
#include "support/paths.hpp"

namespace {

using cli_test::read_text;
using cli_test::run_quorlan;

std::filesystem::path golden(const char* name) { return test_support::source_dir() / "tests/cli/golden" / name; }

// The complete stderr text of a refused command line. The tests compare it for equality, so any
// extra log line before or after it fails them.
std::string rejection(const std::string& message) {
    return "error: " + message + "\n\nUsage: quorlan [OPTIONS]\n\nFor more information, try '--help'.\n";
}

// Falls back to seven zeros when git fails, the same value the build stamp uses outside a
// repository. The cut to 7 characters drops the newline, and also the extra digits git prints when
// seven are ambiguous.
std::string git_revision(const std::filesystem::path& dir) {
    std::string out;
    if (test_support::run_command("git -C '" + dir.string() + "' rev-parse --short=7 HEAD 2>/dev/null", &out) != 0) {
        return "0000000";
    }
    return out.substr(0, 7);
}

// Gives each test the scratch directory in which the program runs. Relative paths in the
// arguments, such as c.sna or roms, therefore name files the test has put under work_.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { work_ = test_support::scratch_dir("cli-command-line"); }
    std::filesystem::path work_;
};

TEST_F(CommandLine, HelpScreensMatchTheGoldenFiles) {
    // Help wins once it is reached: a valid option before it does not matter, and an unknown one
    // after it is not looked at.
    for (const auto& [args, file] : std::vector<std::pair<std::vector<std::string>, const char*>>{
             {{"-h"}, "short_help.txt"},
             {{"--help"}, "long_help.txt"},
             {{"--machine", "16", "-h"}, "short_help.txt"},
             {{"--help", "--bogus"}, "long_help.txt"},
         }) {
        const auto run = run_quorlan(args, work_);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, read_text(golden(file))) << file;
        EXPECT_EQ(run.err, "") << file;
    }
    // The golden files themselves: 47 options plus help and version, no alias.
    const std::string long_help = read_text(golden("long_help.txt"));
    std::vector<std::string> names;
    // An option line is a newline, two to six spaces and a dash; text indented deeper does not
    // match. The group leaves out the indentation. The match stops before the next newline, so
    // that newline can begin the match for an option on the following line.
    const std::regex option_line(R"(\n {2,6}(-[^\n]*))");
    for (auto it = std::sregex_iterator(long_help.begin(), long_help.end(), option_line); it != std::sregex_iterator();
         ++it) {
        names.push_back((*it)[1].str());
    }
    ASSERT_EQ(names.size(), 49u);
    EXPECT_EQ(names.front(), "--machine <MACHINE>");
    // Together with the first and the last three names, this pins the order at a few places, so an
    // option moved across one of them is noticed.
    EXPECT_EQ(names[30], "--auto-keys [<AUTO_KEYS>]");
    EXPECT_EQ(names[46], "--wav-sources <WAV_SOURCES>");
    EXPECT_EQ(names[47], "-h, --help");
    EXPECT_EQ(names[48], "-V, --version");
    for (const std::string& name : names) {
        for (const char* alias : {"--nex ", "--snapshot ", "--dump-snapshot ", "--sd0 ", "--sd-readonly"}) {
            // The added space lets an alias that ends the line match too. The aliases that end in
            // a space cannot match a longer option that merely begins with the same letters.
            EXPECT_FALSE((name + " ").starts_with(alias)) << name;
        }
    }
}

TEST_F(CommandLine, VersionLineNamesReleaseDateAndRevision) {
    // The golden line has three variable parts: the release, the revision and the date. The first
    // two are filled in here, the date for each run below.
    std::string expected = read_text(golden("version.txt"));
    // The lengths 9, 10 and 6 in these replacements are those of the placeholder texts. If the
    // golden file lost a placeholder, find would give npos and replace would throw.
    expected.replace(expected.find("1.0.0-rc3"), 9, std::string(common::release));
    expected.replace(expected.find("@REVISION@"), 10, git_revision(test_support::source_dir()));
    // Words after the version flag are not checked, not even a bad machine name. The rejection
    // table holds the reverse order, where the bad name comes first and wins.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-V"}, {"--version"}, {"--version", "junk", "--machine", "bogus"}, {"--headless", "-V", "--x"}}) {
        const auto run = run_quorlan(args, work_);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        std::smatch date;
        // The build day is not known here, so the date is taken from the output itself and only
        // its form is checked. The build stamp test covers its value.
        ASSERT_TRUE(std::regex_search(run.out, date, std::regex(R"(\((\d{4}-\d{2}-\d{2}),)"))) << run.out;
        // A fresh copy for each run, so that @DATE@ is still there to be replaced.
        std::string line = expected;
        line.replace(line.find("@DATE@"), 6, date[1].str());
        EXPECT_EQ(run.out, line);
    }
}

TEST_F(CommandLine, BuildStampHonoursSourceDateEpochAndFallsBackOutsideGit) {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // made.
    char outside[] = "/tmp/quorlan-stamp-XXXXXX";
    ASSERT_NE(::mkdtemp(outside), nullptr);
    const auto source = test_support::source_dir();
    for (const auto& [dir, revision] : std::vector<std::pair<std::string, std::string>>{
             {outside, "0000000"}, {source.string(), git_revision(source)}}) {
        const auto output = work_ / "stamp.cpp";
        // cmake -P runs the stamp script alone, without configuring a project, and the -D
        // definitions have to come before it. The second 1700000000 falls on 2023-11-14 at
        // 22:13:20 UTC, so the expected date also requires the script to work in UTC rather than
        // local time.
        const std::string command = "SOURCE_DATE_EPOCH=1700000000 cmake -DSOURCE_DIR='" + dir + "' -DINPUT='" +
                                    (source / "src/common/build_stamp/build_stamp.cpp.in").string() + "' -DOUTPUT='" +
                                    output.string() + "' -P '" + (source / "cmake/build_stamp.cmake").string() + "'";
        ASSERT_EQ(test_support::run_command(command), 0);
        const std::string text = read_text(output);
        EXPECT_NE(text.find("build_date = \"2023-11-14\""), std::string::npos) << text;
        // One round expects the zeros of the fallback, the other the revision git reports for the
        // source tree.
        EXPECT_NE(text.find("build_revision = \"" + revision + "\""), std::string::npos) << text;
    }
    std::filesystem::remove_all(outside);
}

struct RejectionCase {
    // Labels the case in a failure message; it plays no part in the run.
    const char* what;
    // Arguments are raw bytes, not necessarily UTF-8. In the table "\xff" "a" is split in two
    // because a hex escape would otherwise take the a as another digit. A stray byte quoted in a
    // message comes out as EF BF BD, the UTF-8 form of the replacement character.
    std::vector<std::string> args;
    // Only the part between "error: " and the usage line; rejection() adds the rest.
    std::string message;
};

TEST_F(CommandLine, RejectionsGoToStderrWithStatus2) {
    // The link itself exists but its target does not. The --run-tests case expects "does not
    // exist", so the check has to follow the link.
    std::filesystem::create_symlink(work_ / "nowhere", work_ / "dangling");
    // Makes the first --load-with valid, so the error must come from checking the second one.
    test_support::write_text(work_ / "present.bin", "x");
    // Shared by the machine cases. The list does not name every accepted spelling: 16 and +2a pass
    // in AcceptedLinesRunToTheEnd, while 48 is refused with a hint.
    const std::string machines = "[possible values: 16k, 48k, 128k, plus2a, plus3, next]";
    // Numbers are checked in two steps, which the messages tell apart. --max-speed 256 does not
    // fit a byte and is told 0 to 255, while 4 fits and is told the option's own range, 0 to 3. A
    // word that starts with a hyphen counts as a value when it is a negative number, so -1 gets a
    // range error, but -x leaves the option without a value. An alias is reported under the name
    // of its main option, as --sd0 is under --sd.
    const std::vector<RejectionCase> cases{
        {"a bare program", {"game.sna"},
         "unexpected argument 'game.sna' found\ntip: a program is given with an option: '--load game.sna'"},
        {"a bare tape", {"--machine", "48k", "games/Game.TZX"},
         "unexpected argument 'games/Game.TZX' found\ntip: a tape is given with an option: '--tape games/Game.TZX'"},
        {"a bare disk", {"blank.DSK"},
         "unexpected argument 'blank.DSK' found\ntip: a disk is opened in the window, not given with an option: File → "
         "Open or a drop on the window switches to the +3 and inserts it"},
        {"a bare word of no file kind", {"48k"}, "unexpected argument '48k' found"},
        {"unknown option near a name", {"--machne", "48k"},
         "unexpected argument '--machne' found\ntip: a similar argument exists: '--machine'"},
        {"unknown option near nothing", {"--frobnicate"}, "unexpected argument '--frobnicate' found"},
        {"an alias repeats its option", {"--sd", "x.img", "--sd0", "y.img"},
         "the argument '--sd <SD0>' cannot be used multiple times"},
        {"a repeated flag", {"--headless", "--headless"}, "the argument '--headless' cannot be used multiple times"},
        {"a repeated set option", {"--machine", "next", "--machine", "48k"},
         "the argument '--machine <MACHINE>' cannot be used multiple times"},
        {"a word list without a value", {"--machine"},
         "a value is required for '--machine <MACHINE>' but none was supplied\n" + machines},
        {"a negative number is a value, refused by its range", {"--zqp-port", "-1"},
         "invalid value '-1' for '--zqp-port <ZQP_PORT>': -1 is not in the range 0 to 65535"},
        {"a negative frame", {"--pc-trace-from", "-3"},
         "invalid value '-3' for '--pc-trace-from <PC_TRACE_FROM>': -3 is not in the range 0 to 4294967295"},
        {"the speed selector stops at 3", {"--max-speed", "4"},
         "invalid value '4' for '--max-speed <MAX_SPEED>': 4 is not in the range 0 to 3"},
        {"a trace that ends before it starts", {"--pc-trace-from", "51", "--pc-trace-to", "50"},
         "'--pc-trace-from 51' is after '--pc-trace-to 50': no frame would be traced"},
        {"Symbol Shift is sym", {"--keys", "10:a 20:symbol_shift+p"},
         "invalid value '10:a 20:symbol_shift+p' for '--keys <KEYS>': `20:symbol_shift+p` — `symbol_shift+p` is not "
         "a known key or `+`-joined chord (see --help for the key names)"},
        {"a mouse entry short of its buttons", {"--mouse", "120:+8,0"},
         "invalid value '120:+8,0' for '--mouse <MOUSE>': `120:+8,0` — expected 3 or 4 fields after the `:`, "
         "found 2"},
        {"IPv6 has no debug server", {"--zqp-bind", "::1"},
         "invalid value '::1' for '--zqp-bind <ZQP_BIND>': '::1' is not an IPv4 address: the debug servers listen "
         "on IPv4 only"},
        {"an address of another host", {"--zqp-bind", "192.0.2.1"},
         "invalid value '192.0.2.1' for '--zqp-bind <ZQP_BIND>': 192.0.2.1 is not an address of this host"},
        {"-1 after = is out of range", {"--zqp-port=-1"},
         "invalid value '-1' for '--zqp-port <ZQP_PORT>': -1 is not in the range 0 to 65535"},
        {"past the 16-bit range", {"--zqp-port", "65536"},
         "invalid value '65536' for '--zqp-port <ZQP_PORT>': 65536 is not in the range 0 to 65535"},
        {"past the 8-bit range", {"--max-speed", "256"},
         "invalid value '256' for '--max-speed <MAX_SPEED>': 256 is not in the range 0 to 255"},
        {"an empty path after =", {"--tape="}, "a value is required for '--tape <TAPE>' but none was supplied"},
        {"an empty path word", {"--tape", ""}, "a value is required for '--tape <TAPE>' but none was supplied"},
        {"an empty integer", {"--max-speed="},
         "invalid value '' for '--max-speed <MAX_SPEED>': cannot parse integer from empty string"},
        {"a stray letter", {"--screenshot-frames", "60x"},
         "invalid value '60x' for '--screenshot-frames <SCREENSHOT_FRAMES>': invalid digit found in string"},
        {"beyond 64 bits", {"--pc-trace-to", "99999999999999999999"},
         "invalid value '99999999999999999999' for '--pc-trace-to <PC_TRACE_TO>': number too large to fit in "
         "target type"},
        {"the 48K has no short spelling", {"--machine", "48"},
         "invalid value '48' for '--machine <MACHINE>'\n" + machines + "\ntip: a similar value exists: '48k'"},
        {"words are case-sensitive", {"--machine", "48K"},
         "invalid value '48K' for '--machine <MACHINE>'\n" + machines + "\ntip: a similar value exists: '48k'"},
        {"Next is not next", {"--machine", "Next"},
         "invalid value 'Next' for '--machine <MACHINE>'\n" + machines + "\ntip: a similar value exists: 'next'"},
        {"a word far from every word", {"--debug-protocol", "gdb"},
         "invalid value 'gdb' for '--debug-protocol <DEBUG_PROTOCOL>'\n[possible values: both, dzrp, zqp, none]"},
        {"an address past 65535", {"--image-org", "70000"},
         "invalid value '70000' for '--image-org <IMAGE_ORG>': 70000 is not an address from 0 to 65535"},
        {"a dangling link", {"--run-tests", "dangling"},
         "invalid value 'dangling' for '--run-tests <RUN_TESTS>': dangling does not exist"},
        {"each --load-with is checked", {"--load-with", "present.bin", "--load-with", "absent.bin"},
         "invalid value 'absent.bin' for '--load-with <LOAD_WITH>': absent.bin does not exist"},
        {"a flag given a value", {"--headless=x"}, "unexpected value 'x' for '--headless' found; no more were expected"},
        {"not an IP address", {"--zqp-bind", "localhost"},
         "invalid value 'localhost' for '--zqp-bind <ZQP_BIND>': invalid IP address syntax"},
        {"a hyphen word is no value", {"--zqp-bind", "-x"},
         "a value is required for '--zqp-bind <ZQP_BIND>' but none was supplied"},
        {"invalid UTF-8 for text", {"--keys", "\xff" "a"}, "invalid UTF-8 was detected in one or more arguments"},
        {"invalid UTF-8 for an integer", {"--esp-port", "1\xfe"}, "invalid UTF-8 was detected in one or more arguments"},
        {"invalid UTF-8 for a word", {"--machine", "\xff"},
         "invalid value '\xef\xbf\xbd' for '--machine <MACHINE>'\n" + machines},
        {"every word after --", {"--headless", "--", "--player"}, "unexpected argument '--player' found"},
        {"an earlier error beats --version", {"--machine", "bogus", "--version"},
         "invalid value 'bogus' for '--machine <MACHINE>'\n" + machines},
    };
    for (const RejectionCase& c : cases) {
        const auto run = run_quorlan(c.args, work_);
        // Status 2 is for a refused command line; runs that start and then fail end with 1 in the
        // tests below.
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, rejection(c.message)) << c.what;
    }
    // The program's home is work_/home. With no .quorlan there after all these runs, a rejection
    // has to come before the configuration is set up.
    EXPECT_FALSE(std::filesystem::exists(work_ / "home/.quorlan")) << "a rejection read the configuration";
}

// Prints one value of a JSON file. With -r a string comes without quotes, and a missing key or a
// null prints as "null", which the ROM folder test relies on. The filter is put between single
// quotes for the shell, so it must not contain one.
std::string jq(const std::string& filter, const std::filesystem::path& file) {
    std::string out;
    EXPECT_EQ(test_support::run_command("jq -r '" + filter + "' '" + file.string() + "'", &out), 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(CommandLine, ConfigOptionReadsAndWritesOnlyThatFile) {
    std::filesystem::create_directories(work_ / "cfg");
    // jq -n builds the file from nothing. Both values differ from what a fresh file would hold or
    // are set on purpose, so a rewrite that lost them would show below.
    ASSERT_EQ(test_support::run_command("jq -n '{default_machine: \"48k\", debug: {zqp_port: 12000}}' > '" +
                                        (work_ / "cfg/my.json").string() + "'"),
              0);
    std::filesystem::create_directories(work_ / "roms");
    // 16384 zero bytes, the size of a 48K ROM. The content is no real ROM, but it is enough to
    // start the machine and capture one frame.
    test_support::write_file(work_ / "roms/48.rom", std::vector<std::uint8_t>(16384, 0));
    auto run = run_quorlan(
        {"--config", "cfg//my.json", "--roms-dir", "roms", "--screenshot", "s.png", "--screenshot-frames", "1"}, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    // The argument has a doubled slash and is relative; the log must name the cleaned, absolute
    // path.
    EXPECT_NE(run.err.find("quorlan::args: config: using " + (work_ / "cfg/my.json").string() + " (--config)"),
              std::string::npos)
        << run.err;
    // The folder was given as the relative "roms" but is stored absolute, so a later run from
    // another directory still finds it.
    EXPECT_EQ(jq(".roms_dir", work_ / "cfg/my.json"), (work_ / "roms").string());
    // Storing the ROM folder rewrites the file, and the settings already in it have to survive.
    EXPECT_EQ(jq(".default_machine", work_ / "cfg/my.json"), "48k");
    EXPECT_EQ(jq(".debug.zqp_port", work_ / "cfg/my.json"), "12000");
    EXPECT_FALSE(std::filesystem::exists(work_ / "home/.quorlan"));

    // This file does not exist yet, so the run has to create it. Without a screenshot or
    // --headless the program wants a window, which is why it ends with kNoDesktopStatus rather
    // than 0.
    run = run_quorlan({"--config", "fresh.json"}, work_);
    EXPECT_EQ(run.status, cli_test::kNoDesktopStatus);
    EXPECT_NE(run.err.find("config: using " + (work_ / "fresh.json").string() + " (--config)"), std::string::npos);
    EXPECT_EQ(jq(".default_machine", work_ / "fresh.json"), "next") << "a defaults template";
}

// Each line ends in snapshot inspection, the first mode, so the program
// exits once the line is accepted.
TEST_F(CommandLine, AcceptedLinesRunToTheEnd) {
    cli_test::write_blank_48k_sna(work_ / "c.sna");
    // Several lines mirror a rejection. Equal trace bounds of 7 are accepted where 51 to 50 is
    // not, and a tape path may hold an invalid UTF-8 byte where --keys may not. The loop takes
    // each line by value because it adds to it.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {},
             {"--zqp-port", "+80"},
             {"--machine", "16"},
             {"--machine", "+2a"},
             {"--image-org", "$+10"},
             {"--sd-readonly", "--nex", "a.nex", "--snapshot", "b.z80", "--dump-snapshot", "c.sna"},
             {"--auto-keys", "--headless"},
             {"--zqp-bind", "127.0.0.1"},
             {"--max-speed", "3", "--pc-trace-from", "7", "--pc-trace-to", "7"},
             {"--keys", "10:sym+p 20:caps+1", "--mouse", "1:0,0,0"},
             {"--keys", ""},
             {"--tape", "\xff.tap"},
             {"--headless", "--"},
         }) {
        // The inspection goes in front, since a word added after the closing "--" would be
        // refused. The line that already ends in c.sna asks for the inspection through the
        // --dump-snapshot alias and stays as it is. The empty line is tested first because back()
        // needs an element.
        if (args.empty() || args.back() != "c.sna") args.insert(args.begin(), {"--inspect-snapshot", "c.sna"});
        const auto run = run_quorlan(args, work_);
        EXPECT_EQ(run.status, 0) << args.back() << run.err;
        // The report names the file as it was given, relative, and shows that the inspection
        // really ran.
        EXPECT_TRUE(run.out.starts_with("c.sna: format: 48K SNA/Z80\n")) << run.out;
        EXPECT_EQ(run.err.find("error: "), std::string::npos) << run.err;
    }
}

// A --roms-dir the run could not read its ROMs from is never stored: a
// missing folder, a file, an empty folder. The one it read them from is.
TEST_F(CommandLine, RomsDirIsPersistedOnlyOnceItsRomsWereRead) {
    std::filesystem::create_directories(work_ / "empty");
    test_support::write_text(work_ / "a-file", "x");
    std::filesystem::create_directories(work_ / "roms");
    test_support::write_file(work_ / "roms/48.rom", std::vector<std::uint8_t>(16384, 0));
    // Shared by all four runs, so a folder stored by a failed run would still be there when the
    // next check reads the file.
    const std::filesystem::path config = work_ / "cfg.json";
    for (const char* folder : {"missing", "a-file", "empty"}) {
        const auto run = run_quorlan({"--config", "cfg.json", "--machine", "48k", "--roms-dir", folder, "--screenshot",
                                      "s.png", "--screenshot-frames", "1"},
                                     work_);
        EXPECT_EQ(run.status, 1) << folder;
        EXPECT_NE(run.err.find("headless capture failed: the ZX Spectrum 48K needs the ROM file 48.rom in its ROM "
                               "folder, and 48.rom is not in " +
                               (work_ / folder).string() +
                               " — put it there, or name the folder that holds it with --roms-dir <folder>"),
                  std::string::npos)
            << run.err;
        // The file itself exists after the failed run, or jq would fail; just the folder is left
        // unset.
        EXPECT_EQ(jq(".roms_dir", config), "null") << folder;
    }
    // The same command with a usable folder. Its success shows that the three failures before it
    // left nothing behind that gets in the way.
    const auto run = run_quorlan(
        {"--config", "cfg.json", "--machine", "48k", "--roms-dir", "roms", "--screenshot", "s.png", "--screenshot-frames",
         "1"},
        work_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jq(".roms_dir", config), (work_ / "roms").string());
}

// A newcomer without ROMs, headless: the messages name --roms-dir, the folder
// looked in and the files needed, and promise no window.
TEST_F(CommandLine, HeadlessWithoutRomsSaysWhatToDo) {
    // The ROM folder used when neither an option nor the configuration names one. This test puts
    // no ROM there.
    const std::string looked_in = (work_ / "home/Quorlan").string();
    // Both a screenshot and --headless run without a window, and both have to give the same
    // advice.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--machine", "48k", "--screenshot", "a.png"}, {"--machine", "48k", "--headless"}}) {
        const auto run = run_quorlan(args, work_);
        EXPECT_EQ(run.status, 1) << args.back();
        EXPECT_NE(run.err.find("the ZX Spectrum 48K needs the ROM file 48.rom in its ROM folder, and 48.rom is not in " +
                               looked_in + " — put it there, or name the folder that holds it with --roms-dir "
                                           "<folder>"),
                  std::string::npos)
            << run.err;
        // These three texts would mislead here: two point to a window that is not there, and one
        // claims that the emulation started.
        EXPECT_EQ(run.err.find("UI will prompt"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("emulation running"), std::string::npos) << "a start that failed: " << run.err;
        EXPECT_EQ(run.err.find("Preferences"), std::string::npos) << run.err;
    }
}

// With its one server's port taken, a headless server stops at once: nothing
// could reach it. The messages name the address and the port.
TEST_F(CommandLine, HeadlessWithNoServerListeningExitsOne) {
    // Holds the port until the end of the test. Closing it earlier would free the port and let the
    // program listen.
    common::Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so the port asked for is 0 and the kernel picks a free one. A fixed number could
    // clash with something else on the machine.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    // A listening socket keeps the port from a second listener even if that one sets SO_REUSEADDR,
    // which a merely bound socket on Linux might not.
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    // Reads back the port the kernel chose. It comes in network byte order, hence the ntohs below.
    ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    std::filesystem::create_directories(work_ / "roms");
    // With a usable ROM in place, the taken port is the one reason left for the run to stop.
    test_support::write_file(work_ / "roms/48.rom", std::vector<std::uint8_t>(16384, 0));

    // zqp is the single server asked for, so its failure leaves none listening. With the default
    // of both, the other could still start and keep the program running.
    const pid_t pid = cli_test::spawn_quorlan({"--headless", "--machine", "48k", "--roms-dir", "roms",
                                               "--debug-protocol", "zqp", "--zqp-bind", "127.0.0.1", "--zqp-port", port},
                                              work_);
    ASSERT_GT(pid, 0);
    // The program has to end by itself. The limit turns one that keeps running into a failed test
    // instead of a hang.
    const cli_test::Ended ended = cli_test::wait_for_end(pid, std::chrono::seconds(300));
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 1);
    const std::string err = read_text(work_ / "stderr.txt");
    EXPECT_NE(err.find("zqp: port " + port + " on 127.0.0.1 is already in use"), std::string::npos) << err;
    EXPECT_NE(err.find("headless: none of the debug servers asked for could listen (see above) — stopping"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("NO debug server"), std::string::npos) << err;
}

}  // namespace
