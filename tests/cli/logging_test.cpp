// Logging set up by the quorlan program: filter, --log-file and colour.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_program.hpp"
#include "support/paths.hpp"

namespace {

using cli_test::read_text;
using cli_test::run_quorlan;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program runs with work_ as its current folder, so a relative name such as run.log on its
// command line is work_ / "run.log" here.
class Logging : public ::testing::Test {
protected:
    void SetUp() override { work_ = test_support::scratch_dir("cli-logging"); }
    std::filesystem::path work_;
};

TEST_F(Logging, FilterFromTheEnvironment) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        // Two sample lines stand for the levels: "roms dir" is logged at info and "sd0: no card
        // attached" at debug.
        bool info_lines;
        bool debug_lines;
    };
    // The log target is quorlan::args. The directive quorlan=debug covers it as a prefix, so both
    // samples show; frontend=debug does not, which leaves it at the bare warn and hides both.
    for (const Case& c : std::vector<Case>{
             {"unset: info", {}, true, false},
             {"a prefix directive", {{"QUORLAN_LOG", "warn,quorlan=debug"}}, true, true},
             {"another target's directive", {{"QUORLAN_LOG", "warn,frontend=debug"}}, false, false},
             {"set but empty: errors only", {{"QUORLAN_LOG", ""}}, false, false},
         }) {
        const auto run = run_quorlan({}, work_, c.environment);
        // With no option that avoids the desktop the run ends at this status, but the log is set
        // up earlier, so the sample lines can still be looked for.
        EXPECT_EQ(run.status, cli_test::kNoDesktopStatus) << c.what;
        EXPECT_EQ(contains(run.err, "quorlan::args: roms dir: "), c.info_lines) << c.what << "\n" << run.err;
        EXPECT_EQ(contains(run.err, "quorlan::args: sd0: no card attached"), c.debug_lines) << c.what;
    }
    // loud is no level, so that directive is named in quotes on stderr and dropped, while the bare
    // info beside it still lets the roms dir line through.
    const auto run = run_quorlan({}, work_, {{"QUORLAN_LOG", "quorlan=loud,info"}});
    EXPECT_EQ(run.status, cli_test::kNoDesktopStatus);
    EXPECT_TRUE(contains(run.err, "'quorlan=loud'")) << run.err;
    EXPECT_TRUE(contains(run.err, "roms dir: ")) << "the other directives still apply";
}

TEST_F(Logging, LogFileGetsEveryRecordStderrToo) {
    // Old contents make the emptying visible: a log opened for appending would keep this line.
    test_support::write_text(work_ / "run.log", "old contents that must go\n");
    // The first --log-file is opened before the parser runs. That is why run.log is already
    // emptied when the repetition is refused with status 2, and why second.log is not created.
    const auto run = run_quorlan({"--log-file", "run.log", "--log-file", "second.log"}, work_);
    EXPECT_EQ(run.status, 2) << "the parser still refuses the repetition";
    const std::string file = read_text(work_ / "run.log");
    EXPECT_EQ(file, "") << "the rejection is no log record";
    EXPECT_FALSE(std::filesystem::exists(work_ / "second.log"));

    // Inspection: no toolkit writes to stderr beside the log.
    cli_test::write_blank_48k_sna(work_ / "c.sna");
    // The joined spelling --log-file=run.log has to work like the two-word one. --sd adds a second
    // known record, its override report, to look for in the file.
    const auto ok = run_quorlan({"--log-file=run.log", "--sd", "x.img", "--inspect-snapshot", "c.sna"}, work_);
    EXPECT_EQ(ok.status, 0);
    const std::string logged = read_text(work_ / "run.log");
    EXPECT_TRUE(contains(logged, "quorlan::args: roms dir: ")) << logged;
    EXPECT_TRUE(contains(logged, "(--sd override, this session only)"));
    EXPECT_FALSE(contains(logged, "old contents"));
    // Whole texts are compared, so a line missing from either side, doubled, or printed to stderr
    // outside the log fails here.
    EXPECT_EQ(ok.err, logged) << "each record once in the file and once on stderr";
}

TEST_F(Logging, PreScanTakesRawArguments) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* file;
        int status;
    };
    // The log file is found by a scan of the raw words ahead of the parser. It therefore exists
    // even where the parser then ends with 2, and its path may hold bytes that are not UTF-8, such
    // as \xfe.
    for (const Case& c : std::vector<Case>{
             {"after --", {"--headless", "--", "--log-file", "after.log"}, "after.log", 2},
             {"beside invalid UTF-8", {"--keys", "\xff", "--log-file", "utf.log"}, "utf.log", 2},
             {"a non-UTF-8 path", {"--log-file", "odd\xfe.log"}, "odd\xfe.log", cli_test::kNoDesktopStatus},
         }) {
        const auto run = run_quorlan(c.args, work_);
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_TRUE(std::filesystem::exists(work_ / c.file)) << c.what;
    }
    // A last --log-file with no word after it gives the scan no path, so there is no fall-back
    // message; the parser alone refuses it.
    const auto last = run_quorlan({"--headless", "--log-file"}, work_);
    EXPECT_EQ(last.status, 2);
    EXPECT_FALSE(contains(last.err, "logging to stderr only"));
}

TEST_F(Logging, UncreatableFileFallsBackToStderr) {
    const auto run = run_quorlan({"--log-file", "no/such/dir/x.log"}, work_);
    EXPECT_EQ(run.status, cli_test::kNoDesktopStatus);
    // Parent folders are not created, so opening fails with ENOENT. starts_with also pins the
    // order: the message comes before the first log record.
    EXPECT_TRUE(run.err.starts_with("--log-file no/such/dir/x.log: No such file or directory — logging to stderr only\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "roms dir: ")) << "and goes on";

    // The joined form with nothing after the sign still counts as given: opening an empty path
    // fails with ENOENT, and the fall-back is told before the parser's refusal.
    const auto empty = run_quorlan({"--log-file="}, work_);
    EXPECT_TRUE(empty.err.starts_with("--log-file : No such file or directory — logging to stderr only\n"))
        << empty.err;
    EXPECT_EQ(empty.status, 2) << "the parser refuses the empty path";
}

// A log file that opens but takes no write (a full disk): stderr is told
// once, and the run goes on logging there.
TEST_F(Logging, AFileThatTakesNoWriteIsToldOnce) {
    cli_test::write_blank_48k_sna(work_ / "c.sna");
    // On Linux /dev/full opens normally and fails writes with ENOSPC, so the trouble shows at the
    // first record and not at start-up. Inspecting a snapshot needs no desktop, hence status 0.
    const auto run = run_quorlan({"--log-file", "/dev/full", "--inspect-snapshot", "c.sna"}, work_);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string told = "--log-file /dev/full: No space left on device — the file lacks the log from ";
    const std::size_t at = run.err.find(told);
    // This must stop the test: substr(at) below would throw if at were npos.
    ASSERT_NE(at, std::string::npos) << run.err;
    // Searching again from at + 1 skips the first match, so a hit would be a second copy of the
    // message.
    EXPECT_EQ(run.err.find(told, at + 1), std::string::npos) << "once\n" << run.err;
    // The words between the two checked parts vary from run to run, so the end of the message is
    // looked for separately, from at onwards.
    EXPECT_TRUE(contains(run.err.substr(at), "on; logging to stderr only\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "roms dir: ")) << run.err;
}

// A FIFO as the log file: without a reader start-up does not wait for one
// (stop signals are blocked then) and logs to stderr alone; with a reader the
// lines reach it.
TEST_F(Logging, AFifoLogFileNeverHoldsStartUp) {
    cli_test::write_blank_48k_sna(work_ / "c.sna");
    ASSERT_EQ(::mkfifo((work_ / "fifo").c_str(), 0600), 0);
    // Spawned and waited for with a limit of 60 seconds, because a start-up blocked in opening the
    // FIFO would otherwise hang the test with it.
    const pid_t pid = cli_test::spawn_quorlan({"--log-file", "fifo", "--inspect-snapshot", "c.sna"}, work_);
    ASSERT_GT(pid, 0);
    const cli_test::Ended ended = cli_test::wait_for_end(pid, std::chrono::seconds(60));
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0);
    const std::string err = read_text(work_ / "stderr.txt");
    // This is the text of ENXIO, which a non-blocking open for writing gives on a FIFO that nobody
    // reads.
    EXPECT_TRUE(err.starts_with("--log-file fifo: No such device or address — logging to stderr only\n")) << err;
    EXPECT_TRUE(contains(err, "roms dir: ")) << err;

    // The reader must be open before the program starts, or the run would fall back as above.
    // O_NONBLOCK lets this open return although there is no writer yet.
    const int reader = ::open((work_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto read = run_quorlan({"--log-file", "fifo", "--inspect-snapshot", "c.sna"}, work_);
    EXPECT_EQ(read.status, 0);
    std::string piped(64 * 1024, '\0');
    // One read is enough because the program has ended and its lines wait in the pipe; the log has
    // to fit the pipe's buffer, as nothing drains it during the run.
    const ssize_t got = ::read(reader, piped.data(), piped.size());
    ::close(reader);
    // A failed read returns -1, which would become a huge size if cast; it gives an empty string
    // instead, and the comparison below then fails.
    piped.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(piped, read.err);
    // The FIFO must still be one: the log goes into it and does not replace it with a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_fifo(work_ / "fifo"));
}

// A log file that is a file the run reads is refused untouched, with one
// error, and the run logs to stderr alone.
TEST_F(Logging, ALogFileThatTheRunReadsIsLeftAlone) {
    std::filesystem::create_directories(work_ / "roms");
    test_support::write_text(work_ / "same.json",
                             "{\"default_machine\": \"48k\", \"roms_dir\": \"" + (work_ / "roms").string() + "\"}\n");
    test_support::write_text(work_ / "roms" / "48.rom", std::string(16384, '\x3C'));
    // The target is relative to the link's own folder, so link.json and same.json are one file
    // under two names.
    std::filesystem::create_symlink("same.json", work_ / "link.json");
    // This run completes the short configuration written above. Without it the first case would
    // see same.json change for that reason and not because of the log.
    ASSERT_EQ(run_quorlan({"--config", "same.json"}, work_).status, cli_test::kNoDesktopStatus) << "writes it in full";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* log_file;
    };
    for (const Case& c : std::vector<Case>{
             {"the configuration", {"--config", "same.json"}, "same.json"},
             {"a link to it", {"--config", "same.json"}, "link.json"},
             {"a ROM", {"--config", "same.json"}, "roms/48.rom"},
         }) {
        const std::string config_before = read_text(work_ / "same.json");
        const std::string rom_before = read_text(work_ / "roms" / "48.rom");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--log-file", c.log_file});
        const auto run = run_quorlan(args, work_);
        EXPECT_EQ(run.status, cli_test::kNoDesktopStatus) << c.what << "\n" << run.err;
        EXPECT_EQ(read_text(work_ / "same.json"), config_before) << c.what;
        EXPECT_EQ(read_text(work_ / "roms" / "48.rom"), rom_before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(work_ / "same.json.corrupt")) << c.what;
        // The message repeats the path as it was typed, so the link case names link.json and not
        // its target.
        EXPECT_TRUE(contains(run.err, std::string("--log-file ") + c.log_file + ": the same file as ")) << c.what << run.err;
        EXPECT_TRUE(contains(run.err, "roms dir: ")) << c.what << " still logs to stderr";
    }
}

TEST_F(Logging, ColourFollowsTheStyleUnderATerminal) {
    struct Case {
        const char* style;  // nullptr: unset
        bool with_file;
        bool colour;
    };
    // An unknown style such as "sometimes" acts like an unset one. With a log file an unset style
    // turns colour off on the terminal as well, while "always" colours both.
    for (const Case& c : std::vector<Case>{
             {nullptr, false, true},
             {"never", false, false},
             {"always", false, true},
             {"sometimes", false, true},
             {nullptr, true, false},
             {"always", true, true},
         }) {
        // Removed so that a log left by an earlier case cannot pass for this one's.
        std::filesystem::remove(work_ / "tty.log");
        // The variables unset here could change the filter, the colour or the search for a
        // desktop. The command ends inside env's assignments, so the style can be appended as one
        // more.
        std::string command = "cd '" + work_.string() + "' && env -u NO_COLOR -u QUORLAN_LOG -u QUORLAN_LOG_STYLE -u DISPLAY -u WAYLAND_DISPLAY HOME='" +
                              (work_ / "home").string() + "' TERM=xterm ";
        if (c.style) command += std::string("QUORLAN_LOG_STYLE=") + c.style;
        // script gives the program a pseudo-terminal, which a plain redirection would not. -e
        // hands back the program's exit status, needed for the check below, and /dev/null takes
        // the typescript.
        command += " script -qec \"'" + std::string(QUORLAN_EXECUTABLE) + "'" + (c.with_file ? " --log-file tty.log" : "") +
                   "\" /dev/null";
        std::string terminal;
        ASSERT_EQ(test_support::run_command(command, &terminal), cli_test::kNoDesktopStatus);
        const std::string what = std::string(c.style ? c.style : "unset") + (c.with_file ? " with a file" : "");
        EXPECT_TRUE(contains(terminal, "roms dir: ")) << what;
        // ESC followed by [ begins an ANSI colour sequence, so finding it anywhere means colour
        // was written.
        EXPECT_EQ(contains(terminal, "\033["), c.colour) << what;
        if (c.with_file) {
            EXPECT_EQ(contains(read_text(work_ / "tty.log"), "\033["), c.colour) << what;
        }
    }
    const auto piped = run_quorlan({}, work_, {{"TERM", "xterm"}});
    EXPECT_FALSE(contains(piped.err, "\033[")) << "stderr to a file is no terminal";
}

}  // namespace
