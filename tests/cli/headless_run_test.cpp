// The headless server as a process: its start line, a machine that cannot be
// built, SIGINT and SIGTERM ending a Next that writes its card and records
// its sound, an interrupted capture and video, a script stuck past every
// bound, a standard error nobody reads, a file-size limit, a debugger on
// loopback, and the text replies of a 128K.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_program.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/paths.hpp"
#include "support/zqp_text_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli_test::read_text;
using cli_test::run_quorlan;
using cli_test::spawn_quorlan;

// Sanitized start-up alone takes many seconds.
constexpr auto kPatience = 300s;

using cli_test::Ended;

// Waits for `pid`; kills it when it runs past `limit`.
Ended wait_for_end(pid_t pid, std::chrono::seconds limit = kPatience) { return cli_test::wait_for_end(pid, limit); }

// Polls until `ready` holds; false after the patience runs out.
template <typename Ready>
bool wait_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The processor time `pid` has used: its work, which a busy machine does not
// stretch as it stretches the wall clock.
std::chrono::milliseconds processor_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    // From the state, the third field, to the system time, the fifteenth.
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

std::uintmax_t size_of(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// The bytes recorded so far into `name` in `folder`: a live recording is
// written to a temporary beside its name until it ends.
std::uintmax_t recorded_size(const fs::path& folder, std::string_view name) {
    std::uintmax_t largest = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(name)) largest = std::max(largest, size_of(it->path()));
    }
    return largest;
}

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = test_support::scratch_dir("cli-headless-run");
        fs::create_directories(work_ / "home");
        fs::create_directories(work_ / "roms");
        fs::create_directories(work_ / "empty");
        test_support::write_file(work_ / "roms" / "48.rom", std::vector<std::uint8_t>(16384, 0));
        const auto source = test_support::read_file(test_support::source_dir() / "tests/cli/sd_write_loader.s");
        loader_ = test_support::assemble_z80n(std::string(source.begin(), source.end()));
        loader_.resize(8192, 0);
        test_support::write_file(work_ / "roms" / "tbblue_loader.rom", loader_);
    }

    std::string log() const { return read_text(work_ / "stderr.txt"); }
    bool logged(std::string_view text) const { return log().find(text) != std::string::npos; }

    // A writable FAT card of 4 MiB made by mkfs.vfat.
    void make_card(const fs::path& path) {
        ASSERT_EQ(test_support::run_command("mkfs.vfat -C '" + path.string() + "' 4096 >/dev/null"), 0);
    }

    // The sector the stand-in loader writes, as dd reads it from the image,
    // compared with cmp against the loader's first 512 bytes.
    bool card_holds_the_sector(const fs::path& card) {
        const fs::path sector = work_ / "sector.bin";
        const fs::path expected = work_ / "expected.bin";
        test_support::write_file(expected, std::vector<std::uint8_t>(loader_.begin(), loader_.begin() + 512));
        const std::string dd = "dd if='" + card.string() + "' of='" + sector.string() +
                               "' bs=512 skip=100 count=1 status=none";
        return test_support::run_command(dd) == 0 &&
               test_support::run_command("cmp -s '" + sector.string() + "' '" + expected.string() + "'") == 0;
    }

    // Each WAVE file soxi reads, its sample count matching the data written.
    void expect_finalised_waves(const fs::path& folder) {
        for (const char* name : {"beeper.wav", "ay.wav", "dac.wav"}) {
            SCOPED_TRACE(name);
            const fs::path path = folder / name;
            std::string samples;
            ASSERT_EQ(test_support::run_command("soxi -s '" + path.string() + "' 2>/dev/null", &samples), 0);
            const std::uintmax_t data = size_of(path) - 56;
            EXPECT_GT(data, 0u);
            EXPECT_EQ(std::stoull(samples), data / 4);
        }
    }

    fs::path work_;
    std::vector<std::uint8_t> loader_;
};

TEST_F(HeadlessRun, AMachineThatCannotBeBuiltExitsOne) {
    const auto no_roms = run_quorlan({"--headless", "--machine", "48k", "--roms-dir", "empty", "--debug-protocol",
                                      "none"},
                                     work_);
    EXPECT_EQ(no_roms.status, 1) << no_roms.err;
    EXPECT_NE(no_roms.err.find("cannot start — Missing ROMs"), std::string::npos) << no_roms.err;

    const auto no_card = run_quorlan({"--headless", "--machine", "next", "--roms-dir", "empty", "--debug-protocol",
                                      "none"},
                                     work_);
    EXPECT_EQ(no_card.status, 1) << no_card.err;
    EXPECT_NE(no_card.err.find("headless Next needs an SD image — pass --sd <path.img>, or place a dorevu-next-*.img "
                               "/ *.mmc in " + (work_ / "empty").string()),
              std::string::npos)
        << no_card.err;
}

// Stopped by a signal, a headless Next says so, has written and closed its
// card and finalised its WAVE files, and dies by that signal. The card is found in the ROM folder
// and not remembered in the configuration.
TEST_F(HeadlessRun, SignalsStopANextCleanly) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path card = work_ / "roms" / "dorevu-next-test.img";
        fs::remove(card);
        make_card(card);
        const fs::path waves = work_ / "waves";
        fs::remove_all(waves);
        const pid_t pid = spawn_quorlan({"--headless", "--machine", "next", "--roms-dir", "roms", "--no-boot-cache",
                                         "--debug-protocol", "none", "--wav-sources", "waves"},
                                        work_);
        ASSERT_GT(pid, 0);
        // Some frames recorded: the loader has run.
        const bool running = wait_until([&] { return recorded_size(waves, "beeper.wav") > 56 + 4 * 8192; });
        EXPECT_TRUE(running) << log();
        EXPECT_TRUE(logged("headless: using SD image " + card.string())) << log();
        EXPECT_TRUE(logged("headless: emulation running with NO debug server, no window; Ctrl-C to stop")) << log();
        ::kill(pid, signal);
        const Ended ended = wait_for_end(pid);
        EXPECT_FALSE(ended.exited) << log();
        EXPECT_EQ(ended.status, signal) << log();
        expect_finalised_waves(waves);
        EXPECT_TRUE(card_holds_the_sector(card));
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_TRUE(logged("headless: " + name + " received — stopping")) << log();
        EXPECT_TRUE(logged("headless: stopped by " + name + "; the machine and its SD cards are closed")) << log();
        for (const auto& entry : fs::recursive_directory_iterator(work_ / "home")) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(read_text(entry.path()).find("dorevu-next-test"), std::string::npos) << entry.path();
            }
        }
    }
}

// A headless server stopped by SIGINT or by SIGTERM alike writes the
// --savestate and --state-json it was given, and dies by the signal.
TEST_F(HeadlessRun, EitherStopSignalWritesTheServersStateFiles) {
    test_support::write_text(work_ / "running.lua", "function on_frame(n) if n == 3 then log('running') end end\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove(work_ / "s.qlsv");
        fs::remove(work_ / "s.json");
        const pid_t pid = spawn_quorlan({"--headless", "--machine", "48k", "--roms-dir", "roms", "--debug-protocol",
                                         "none", "--script", "running.lua", "--savestate", "s.qlsv", "--state-json",
                                         "s.json"},
                                        work_);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(wait_until([&] { return logged("[script] running"); })) << log();
        ::kill(pid, signal);
        const Ended ended = wait_for_end(pid);
        EXPECT_FALSE(ended.exited) << log();
        EXPECT_EQ(ended.status, signal) << log();
        const auto state = test_support::read_file(work_ / "s.qlsv");
        ASSERT_GT(state.size(), 9u) << log();
        EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "QRSV");
        ASSERT_GT(state.size(), 7u + state[6]);
        EXPECT_EQ(state[7 + state[6]], 2) << "the 48K's machine marker";
        EXPECT_TRUE(fs::exists(work_ / "s.json")) << log();
    }
}

TEST_F(HeadlessRun, AnInterruptedCaptureFinalisesItsWaveFiles) {
    make_card(work_ / "card.img");
    const pid_t pid = spawn_quorlan({"--headless", "--machine", "next", "--roms-dir", "roms", "--sd", "card.img",
                                     "--no-boot-cache", "--screenshot", "shot.png", "--screenshot-frames", "1000000",
                                     "--wav-sources", "waves"},
                                    work_);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return recorded_size(work_ / "waves", "beeper.wav") > 56 + 4 * 8192; })) << log();
    ::kill(pid, SIGINT);
    const Ended ended = wait_for_end(pid);
    EXPECT_FALSE(ended.exited) << log();
    EXPECT_EQ(ended.status, SIGINT) << log();
    expect_finalised_waves(work_ / "waves");
    EXPECT_FALSE(fs::exists(work_ / "shot.png"));
}

// A capture ended by SIGINT names each output it did not write; the video
// keeps the frames recorded.
TEST_F(HeadlessRun, AnInterruptedCaptureNamesTheOutputsItDidNotWrite) {
    test_support::write_text(work_ / "running.lua", "function on_frame(n) if n == 3 then log('running') end end\n");
    const pid_t pid = spawn_quorlan({"--machine", "48k", "--roms-dir", "roms", "--script", "running.lua",
                                     "--screenshot-frames", "100000", "--screenshot", "s.png", "--savestate", "s.qlsv",
                                     "--state-json", "s.json", "--video", "v.apng"},
                                    work_);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return logged("[script] running"); })) << log();
    ::kill(pid, SIGINT);
    const Ended ended = wait_for_end(pid);
    EXPECT_FALSE(ended.exited) << log();
    EXPECT_TRUE(logged("headless capture failed: interrupted; not written: --savestate s.qlsv, --state-json s.json, "
                       "--screenshot s.png\n"))
        << log();
    for (const char* name : {"s.png", "s.qlsv", "s.json"}) EXPECT_FALSE(fs::exists(work_ / name)) << name;
    EXPECT_TRUE(fs::exists(work_ / "v.apng")) << log();
}

// The user's own set-up: a copy of the distribution's card in the ROM folder,
// which a headless Next takes by itself, is never replaced by an output.
TEST_F(HeadlessRun, TheCardAHeadlessNextFindsIsNoOutput) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    const fs::path folder = work_ / "real";
    fs::create_directories(folder);
    const std::string card = "dorevu-next-1gb.img";
    ASSERT_EQ(test_support::run_command("cp --reflink=auto --sparse=always '" + (fs::path(roms) / card).string() +
                                        "' '" + (folder / card).string() + "'"),
              0);
    fs::copy_file(fs::path(roms) / "tbblue_loader.rom", folder / "tbblue_loader.rom");
    const auto size = fs::file_size(folder / card);
    const auto written = fs::last_write_time(folder / card);
    const pid_t pid = spawn_quorlan({"--roms-dir", "real", "--machine", "next", "--headless", "--debug-protocol",
                                     "none", "--savestate", "real/" + card},
                                    work_);
    ASSERT_GT(pid, 0);
    const Ended ended = wait_for_end(pid);
    EXPECT_TRUE(ended.exited) << log();
    EXPECT_EQ(ended.status, 2) << log();
    EXPECT_TRUE(logged("--savestate real/" + card + " is the same file as the slot-0 card ")) << log();
    EXPECT_EQ(fs::file_size(folder / card), size);
    EXPECT_EQ(fs::last_write_time(folder / card), written);
}

// A long video capture ended by SIGINT, or by SIGHUP as a closed terminal
// sends it, keeps the frames recorded so far as a video that declares just
// them, within the stop's grace, and leaves no temporary file behind.
TEST_F(HeadlessRun, AnInterruptedVideoKeepsTheFramesRecorded) {
    // Inherited by the program: a hang-up ignored here would be ignored there.
    ::signal(SIGHUP, SIG_DFL);
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        test_support::write_text(work_ / "c.apng", "an earlier video");
        const pid_t pid = spawn_quorlan({"--headless", "--machine", "48k", "--roms-dir", "roms", "--no-boot-cache",
                                         "--video", "c.apng", "--screenshot-frames", "100000"},
                                        work_);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(wait_until([&] { return recorded_size(work_, "c.apng.tmp-") > 4096; })) << log();
        ::kill(pid, signal);
        const Ended ended = wait_for_end(pid);
        EXPECT_FALSE(ended.exited) << log();
        EXPECT_EQ(ended.status, signal) << log();
        EXPECT_FALSE(logged("did not return within")) << log();
        const std::string text = log();
        const std::string_view saved = "video: interrupted; saved the ";
        const auto at = text.find(saved);
        ASSERT_NE(at, std::string::npos) << text;
        const unsigned long frames = std::stoul(text.substr(at + saved.size()));
        EXPECT_GT(frames, 0u);
        std::string counted;
        ASSERT_EQ(test_support::run_command("/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" +
                                                (work_ / "c.apng").string() +
                                                "'); [i.seek(n) for n in range(i.n_frames)]; print(i.n_frames)\"",
                                            &counted),
                  0);
        EXPECT_EQ(counted, std::to_string(frames) + "\n");
        for (const auto& entry : fs::directory_iterator(work_)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }
}

// The headless server's --wav is checked with the other files: over a ROM,
// over another output, in a missing folder, and a --wav or --video into a
// FIFO (both write their beginning again at the end) are refused at start,
// status 2, with nothing written.
TEST_F(HeadlessRun, WavAndVideoOutputsAreCheckedAtStart) {
    const fs::path fifo = work_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader, so that a program that opens the FIFO is not held there.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::vector<std::string> server{"--headless",       "--machine", "48k", "--roms-dir", "roms",
                                          "--debug-protocol", "none"};
    const std::vector<std::string> capture{"--machine", "48k", "--roms-dir", "roms", "--screenshot-frames", "1"};
    struct Case {
        const std::vector<std::string>& mode;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {server, {"--wav", "roms/48.rom"},
         "--wav roms/48.rom is the same file as the ROM " + (work_ / "roms" / "48.rom").string() +
             ", which this run reads"},
        {server, {"--wav", "same.bin", "--savestate", "same.bin"},
         "--wav same.bin is the same file as --savestate same.bin, which this run also writes"},
        {server, {"--wav", "nodir/x.wav"}, "--wav nodir/x.wav: the folder nodir does not exist"},
        {server, {"--wav", "pipe"}, "--wav pipe: is a FIFO, not a file; the WAVE's header is written again"},
        {capture, {"--video", "pipe"}, "--video pipe: is a FIFO, not a file; the APNG's frame count is written again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.mode;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = spawn_quorlan(args, work_);
        ASSERT_GT(pid, 0);
        // A server that runs has not refused its files.
        int status = 0;
        bool ended = false;
        ASSERT_TRUE(wait_until([&] {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || logged("Ctrl-C to stop");
        }));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << log();
        EXPECT_TRUE(logged("error quorlan: " + c.message)) << log();
        EXPECT_EQ(test_support::read_file(work_ / "roms" / "48.rom"), std::vector<std::uint8_t>(16384, 0));
        EXPECT_FALSE(fs::exists(work_ / "same.bin"));
        EXPECT_FALSE(fs::exists(work_ / "nodir"));
    }
    ::close(reader);
}

// A script whose on_frame backtracks in C from the third frame on: SIGINT
// ends the capture run and the headless server by themselves, before the
// stop's watchdog would end them.
TEST_F(HeadlessRun, SigintEndsARunDuringAHungScript) {
    const std::string_view hang = "function on_frame(n)\n"
                                  "  log('frame ' .. n)\n"
                                  "  if n >= 3 then string.find(string.rep('a', 3000), '.-.-.-.-b') end\n"
                                  "end\n";
    test_support::write_file(work_ / "hang.lua", std::vector<std::uint8_t>(hang.begin(), hang.end()));
    const std::vector<std::string> common = {"--headless", "--machine", "48k", "--roms-dir", "roms",
                                             "--no-boot-cache", "--script", "hang.lua"};
    const std::vector<std::string> modes[] = {{"--screenshot", "shot.png", "--screenshot-frames", "1000000"},
                                              {"--debug-protocol", "none"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode[0]);
        std::vector<std::string> args = common;
        args.insert(args.end(), mode.begin(), mode.end());
        const pid_t pid = spawn_quorlan(args, work_);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(wait_until([&] { return logged("[script] frame 2"); })) << log();
        ::kill(pid, SIGINT);
        const Ended ended = wait_for_end(pid);
        EXPECT_FALSE(ended.exited) << log();
        EXPECT_EQ(ended.status, SIGINT) << log();
        // Ended by itself within the stop's grace: no watchdog line.
        EXPECT_FALSE(logged("did not return within")) << log();
    }
}

// A hook stuck in the interpreter where no bound reaches (a table rehash over
// integer keys that all collide, which takes tens of seconds): SIGTERM still
// ends the program by the watchdog, by the signal, naming the stuck call.
TEST_F(HeadlessRun, SigtermEndsAProgramStuckInAScript) {
    // The table takes longer than the script's time bound to build under the
    // thread sanitizer; the watchdog's own tests run there.
    if (test_support::under_thread_sanitizer()) GTEST_SKIP() << "the stuck script cannot be built in time here";
    const std::string_view stuck = "local S = 1 << 18\n"
                                   "function on_frame(n)\n"
                                   "  if n == 3 then T = {} for i = 1, S // 2 do T[i * (S - 1)] = true end "
                                   "log('built') end\n"
                                   "  if n == 4 then T[(S // 2 + 1) * (S - 1)] = true end\n"
                                   "end\n";
    test_support::write_file(work_ / "stuck.lua", std::vector<std::uint8_t>(stuck.begin(), stuck.end()));
    const pid_t pid = spawn_quorlan({"--headless", "--machine", "48k", "--roms-dir", "roms", "--no-boot-cache",
                                     "--debug-protocol", "none", "--script", "stuck.lua"},
                                    work_);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return logged("[script] built"); })) << log();
    // The next frame's hook is in the rehash once the program has worked half a
    // second more: a frame costs a millisecond, the rehash many seconds.
    const auto built = processor_time(pid);
    EXPECT_TRUE(wait_until([&] { return processor_time(pid) - built >= 500ms; })) << log();
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    const Ended ended = wait_for_end(pid);
    // The watchdog ends it 1.9 s after the signal at most, the rehash some 20 s
    // later in an optimised build; the rest is room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s) << log();
    EXPECT_FALSE(ended.exited) << log();
    EXPECT_EQ(ended.status, SIGTERM) << log();
    EXPECT_TRUE(logged("script on_frame did not return within 1500 ms of SIGTERM: saving what can be saved and "
                       "exiting without it"))
        << log();
}

// Standard error a pipe nobody reads and a script that logs every frame: the
// lines the pipe does not take are dropped, the emulation and the ZQP server
// go on, and once the pipe is read again a line says how many were lost.
TEST_F(HeadlessRun, AFullStandardErrorNeverStopsTheMachine) {
    const std::string_view chatty = "function on_frame(n) log(string.rep('x', 1000) .. n) end\n";
    test_support::write_file(work_ / "chatty.lua", std::vector<std::uint8_t>(chatty.begin(), chatty.end()));
    int unread[2];
    ASSERT_EQ(::pipe2(unread, O_CLOEXEC | O_NONBLOCK), 0);
    const int full = ::fcntl(unread[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(full, 0);
    const test_support::ReservedPort zqp_port;
    const std::string zqp = std::to_string(zqp_port.number());
    const pid_t pid = spawn_quorlan({"--headless", "--machine", "48k", "--roms-dir", "roms", "--no-boot-cache",
                                     "--debug-protocol", "zqp", "--zqp-port", zqp, "--script", "chatty.lua",
                                     "--log-file", "run.log"},
                                    work_, {}, -1, unread[1]);
    ::close(unread[1]);
    ASSERT_GT(pid, 0);
    const auto file_has = [&](std::string_view text) {
        return fs::exists(work_ / "run.log") && read_text(work_ / "run.log").find(text) != std::string::npos;
    };
    // The file takes every line; past the pipe's size the pipe takes none.
    EXPECT_TRUE(wait_until([&] { return file_has("Ctrl-C to stop") && size_of(work_ / "run.log") > 4u * full; }));
    std::string out;
    const int client = test_support::run_command(
        "python3 '" + (test_support::source_dir() / "tests/cli/debug_client.py").string() + "' 0 " + zqp + " 2>&1", &out);
    EXPECT_EQ(client, 0) << out;

    std::string piped;
    EXPECT_TRUE(wait_until([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(unread[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, got);
        return piped.find("lost: standard error did not take them") != std::string::npos;
    }));
    ::kill(pid, SIGINT);
    const Ended ended = wait_for_end(pid, 60s);
    ::close(unread[0]);
    EXPECT_FALSE(ended.exited);
    EXPECT_EQ(ended.status, SIGINT);
}

// Under a file-size limit (`ulimit -f`) a write past it fails as a full disk
// does: the capture run and the server's savestate report it, leave no
// temporary file, and the server goes on.
TEST_F(HeadlessRun, AFileSizeLimitFailsAWriteLikeAFullDisk) {
    // A 48K idling in a loop over RAM that does not compress.
    std::vector<std::uint8_t> sna(27 + 49152);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : sna) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    std::fill(sna.begin(), sna.begin() + 27, 0);
    sna[23] = 0x00;  // SP 0xFF00, where the return address 0x8000 waits
    sna[24] = 0xFF;
    sna[27 + 0xFF00 - 0x4000] = 0x00;
    sna[27 + 0xFF01 - 0x4000] = 0x80;
    sna[27 + 0x8000 - 0x4000] = 0x18;  // JR $
    sna[27 + 0x8001 - 0x4000] = 0xFE;
    test_support::write_file(work_ / "noise.sna", sna);
    constexpr rlim_t kLimit = 16384;
    const auto spawn_limited = [&](const std::vector<std::string>& args) {
        rlimit previous{};
        ::getrlimit(RLIMIT_FSIZE, &previous);
        const rlimit limited{kLimit, previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const pid_t pid = spawn_quorlan(args, work_);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        return pid;
    };
    const auto names_starting = [&](std::string_view prefix) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_)) {
            if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename());
        }
        return names;
    };

    const pid_t capture = spawn_limited({"--machine", "48k", "--roms-dir", "roms", "--load", "noise.sna", "--video",
                                         "c.apng", "--screenshot-frames", "20"});
    ASSERT_GT(capture, 0);
    const Ended captured = wait_for_end(capture);
    EXPECT_TRUE(captured.exited) << "signal " << captured.status;
    EXPECT_NE(captured.status, 0);
    EXPECT_TRUE(logged("File too large")) << log();
    EXPECT_EQ(names_starting("c.apng"), std::vector<std::string>{});

    const test_support::ReservedPort zqp_port;
    const std::string zqp = std::to_string(zqp_port.number());
    const pid_t server = spawn_limited({"--headless", "--machine", "48k", "--roms-dir", "roms", "--load", "noise.sna",
                                        "--debug-protocol", "zqp", "--zqp-port", zqp});
    ASSERT_GT(server, 0);
    EXPECT_TRUE(wait_until([&] { return logged("Ctrl-C to stop"); })) << log();
    std::string out;
    const int client = test_support::run_command(
        "python3 '" + (test_support::source_dir() / "tests/cli/zqp_transcript.py").string() + "' " + zqp +
            " 'savestate s.qlsv' 'error: s.qlsv: File too large' 'frame' '' 2>&1",
        &out);
    EXPECT_EQ(client, 0) << out;
    EXPECT_EQ(names_starting("s.qlsv"), std::vector<std::string>{});
    ::kill(server, SIGTERM);
    const Ended ended = wait_for_end(server);
    EXPECT_FALSE(ended.exited) << log();
    EXPECT_EQ(ended.status, SIGTERM) << log();
}

// The start line with both servers, and a Python client that pauses and
// resumes the machine through DZRP and through ZQP, after a client that
// hangs up mid-reply.
TEST_F(HeadlessRun, ADebuggerOnLoopbackPausesAndResumes) {
    const test_support::FixedPortTurn dzrp_port(11000);
    if (!dzrp_port.holder().empty()) GTEST_SKIP() << dzrp_port.holder();
    const test_support::ReservedPort zqp_port;
    const std::string zqp = std::to_string(zqp_port.number());
    const pid_t pid = spawn_quorlan(
        {"--headless", "--machine", "48k", "--roms-dir", "roms", "--debug-protocol", "both", "--zqp-port", zqp}, work_);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return logged("Ctrl-C to stop"); })) << log();
    EXPECT_TRUE(logged("headless: emulation + 2 debug server(s) running, no window; Ctrl-C to stop")) << log();
    std::string out;
    const int client = test_support::run_command(
        "python3 '" + (test_support::source_dir() / "tests/cli/debug_client.py").string() + "' 11000 " + zqp + " 2>&1",
        &out);
    EXPECT_EQ(client, 0) << out << log();
    ::kill(pid, SIGTERM);
    const Ended ended = wait_for_end(pid);
    EXPECT_FALSE(ended.exited) << log();
    EXPECT_EQ(ended.status, SIGTERM) << log();
}

// A 128K's text replies for what only the Next has are the structured
// layer's refusals; a count that is none, or too large, gets a usage line;
// every failure starts with "error: "; the 8-bit registers are set; a read
// cut to its bound says so.
TEST_F(HeadlessRun, TextRepliesSayWhatA128KLacks) {
    for (const char* name : {"128-0.rom", "128-1.rom"}) {
        test_support::write_file(work_ / "roms" / name, std::vector<std::uint8_t>(16384, 0));
    }
    const test_support::ReservedPort zqp_port;
    const pid_t pid = spawn_quorlan({"--headless", "--machine", "128k", "--roms-dir", "roms", "--debug-protocol",
                                     "zqp", "--zqp-port", std::to_string(zqp_port.number())},
                                    work_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return logged("Ctrl-C to stop"); })) << log();
    test_support::ZqpTextClient client(zqp_port.number(), kPatience);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.greeting(), "Quorlan debug protocol (ZQP) -- type 'help'");
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"nr 7", "error: nr not supported by 128k"},
        {"mouse 5 5 1", "error: mouse not supported by 128k"},
        {"bankshot 10 x.png", "error: bankshot not supported by 128k"},
        {"dma", "error: dma not supported by 128k"},
        {"copper", "error: copper not supported by 128k"},
        {"sprites", "error: sprites not supported by 128k"},
        {"overlays", "error: overlays not supported by 128k"},
        {"sprslots 0 3", "error: sprslots not supported by 128k"},
        {"map add 6000-9FFF 25", "error: map add: page 25 is past the end of this machine's RAM"},
        {"step -1", "error: usage: step [n]  (n at most 100000)"},
        {"step 99999999999999999999", "error: usage: step [n]  (n at most 100000)"},
        // Every failure says so first.
        {"wp del 77", "error: no watchpoint #77"},
        {"bp del 99", "error: no breakpoint #99"},
        {"reg qq", "error: unknown register 'qq'"},
        {"frobnicate", "error: unknown command 'frobnicate' (try 'help')"},
        {"reg a=12", "a = 0012"},
        {"reg a", "a = 0012"},
        {"mem 0 4294967295", "(cut to the first 4096 of 4294967295 bytes)"},
    };
    for (const auto& [line, reply] : cases) {
        const std::string got = client.run(line);
        EXPECT_EQ(got.substr(0, got.find('\n')), reply) << line;
    }
    EXPECT_FALSE(fs::exists(work_ / "x.png"));
    ::kill(pid, SIGTERM);
    const Ended ended = wait_for_end(pid);
    EXPECT_EQ(ended.status, SIGTERM) << log();
}

}  // namespace
