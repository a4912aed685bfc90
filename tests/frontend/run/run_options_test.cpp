/*
 * Feeds RunOptions to setup_esp_and_traces and checks what reaches the machine, the log and the
 * network. RecordingMachine keeps its operations as lines of text in calls, so order, arguments
 * and omissions are compared in one step; other tests use a real 48K, a real Next or live loopback
 * sockets. A LogCapture has to exist before the call whose messages it checks. Failures end in one
 * of two ways: an unopenable trace file is returned as an error, while SLD and port problems are
 * logged and the setup still succeeds.
 */
#include "frontend/run/run_options.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fd.hpp"
#include "frontend/run/recording_machine.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/machine_interface.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/paths.hpp"

namespace frontend::run {
namespace {

using test_support::connect_to;

using namespace std::chrono_literals;
using Path = std::filesystem::path;
using Calls = std::vector<std::string>;

// What every run does when nothing is asked for.
const Calls kAlways{
    "attach_uart none", "set_mix_levels 1 1 1 1", "set_mouse_enabled true", "set_next_joysticks 0 0",
    "set_kempston_enabled true", "set_joystick_interface 0",
};

// The calls are compared as whole lists, so a call too many, a missing one or a swapped pair fails
// alike. The settings in kAlways are sent in each case with the option values; the rest appear
// where an option asks for them.
TEST(SetupEspAndTraces, OperationsComeInTheirOrderAndOnlyWhenAsked) {
    const Path dir = test_support::scratch_dir("run_options_order");
    RunOptions everything;
    everything.tape_mode = 1;
    everything.cue_tape = true;
    everything.max_speed = 2;
    everything.no_mem_wait = true;
    everything.no_im2_daisy = true;
    everything.no_rtc = true;
    everything.esp_endpoint = esp::EspEndpointKind::Loopback;
    everything.wav_sources = dir / "sources";
    everything.gains = {0.5f, 0.25f, 2.0f, 0.0f};
    everything.mouse_enabled = false;
    everything.next_joy_left = 4;
    everything.next_joy_right = 7;
    everything.classic_kempston_enabled = false;
    everything.classic_interface = 3;
    everything.pc_trace = dir / "trace.txt";
    everything.pc_trace_from = 10;
    everything.pc_trace_to = 20;
    everything.esxdos_trace = true;

    // Zero is a real value for max_speed and tape_mode, not a sign for unset: both calls must
    // appear with 0, whereas the default RunOptions make neither call.
    RunOptions speed_zero;
    speed_zero.max_speed = 0;
    speed_zero.tape_mode = 0;
    speed_zero.esp_endpoint = esp::EspEndpointKind::Esp;

    struct Case {
        const char* what;
        // The reference may bind to the RunOptions{} temporary in the first case, because brace
        // initialization of an aggregate extends that temporary's life to the life of the array.
        const RunOptions& options;
        Calls calls;
    };
    const Case cases[] = {
        {"nothing asked: no cap, the three switches left on", RunOptions{}, kAlways},
        {"a cap of 0 and fast tapes are still asked for", speed_zero,
         {"set_tape_mode 0", "set_cpu_speed 0", "attach_uart endpoint", "set_mix_levels 1 1 1 1",
          "set_mouse_enabled true", "set_next_joysticks 0 0", "set_kempston_enabled true",
          "set_joystick_interface 0"}},
        {"everything, on a machine with both traces", everything,
         {"set_tape_mode 1", "cue_tape", "set_cpu_speed 2", "set_mem_wait false", "set_im2_daisy false",
          "set_rtc_fitted false", "attach_uart endpoint", "start_wav_sources " + (dir / "sources").string(),
          "set_mix_levels 0.5 0.25 2 0", "set_mouse_enabled false", "set_next_joysticks 4 7",
          "set_kempston_enabled false", "set_joystick_interface 3", "open_pc_trace " + (dir / "trace.txt").string(),
          "set_pc_trace_range 10 20", "enable_esxdos_trace"}},
    };
    for (const Case& c : cases) {
        RecordingMachine machine(true);
        const auto result = setup_esp_and_traces(machine, c.options, 48000);
        ASSERT_TRUE(result) << c.what << ": " << result.error().to_string();
        EXPECT_EQ(machine.calls, c.calls) << c.what;
    }
}

TEST(SetupEspAndTraces, TracesOnAClassicMachineWarnAndWriteNothing) {
    test_support::LogCapture log({"frontend::run"});
    const Path dir = test_support::scratch_dir("run_options_classic_traces");
    RunOptions options;
    options.pc_trace = dir / "trace.txt";
    options.esxdos_trace = true;
    // Built without the true argument, this machine turns both traces down. The two calls are
    // still recorded, so the setup asks the machine and warns on its answer.
    RecordingMachine machine;
    ASSERT_TRUE(setup_esp_and_traces(machine, options, 44100));
    EXPECT_FALSE(std::filesystem::exists(dir / "trace.txt"));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "--pc-trace is only available on the Next; " + (dir / "trace.txt").string() +
                                   " will not be written",
                               "--esxdos-trace is only available on the Next; nothing will be traced"}));
    Calls expected = kAlways;
    expected.push_back("open_pc_trace " + (dir / "trace.txt").string());
    expected.push_back("enable_esxdos_trace");
    EXPECT_EQ(machine.calls, expected);

    // The real 48K answers the same.
    test_support::LogCapture real_log({"frontend::run"});
    machines::Spectrum48K real(std::array<std::uint8_t, 16384>{});
    ASSERT_TRUE(setup_esp_and_traces(real, options, 44100));
    EXPECT_FALSE(std::filesystem::exists(dir / "trace.txt"));
    EXPECT_EQ(real_log.texts(spdlog::level::warn).size(), 2u);
}

// The trace range counts the machine's frames: one that ends before the
// frame where the machine starts (a restored savestate, a cached boot) is
// warned about, on the Next, the only machine that traces.
TEST(SetupEspAndTraces, ATraceRangeBeforeTheStartFrameIsWarnedAbout) {
    using machines::spectrum_next::SpectrumNext;
    machines::spectrum_next::SpectrumNextMachine next(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    RecordingMachine classic;
    RunOptions traced;
    traced.pc_trace = "trace.txt";
    traced.pc_trace_from = 100;
    traced.pc_trace_to = 299;
    struct Case {
        const machines::Machine& machine;
        const RunOptions& options;
        std::uint32_t start;
        std::size_t warnings;
    };
    const RunOptions untraced;
    // The last frame of the range is included: with a range of 100 to 299, a start at 299 still
    // leaves one frame to trace and a start at 300 leaves none. The other two cases start at 300
    // as well but have no Next or no trace file, so they stay silent.
    const Case cases[] = {{next, traced, 299, 0}, {next, traced, 300, 1}, {classic, traced, 300, 0},
                          {next, untraced, 300, 0}};
    for (const Case& c : cases) {
        test_support::LogCapture log({"frontend::run"});
        warn_if_trace_behind(c.machine, c.options, c.start);
        const auto texts = log.texts();
        ASSERT_EQ(texts.size(), c.warnings) << c.start;
        if (c.warnings != 0) {
            EXPECT_EQ(texts[0], "--pc-trace-from/-to: every traced frame is before frame 300, where the machine starts");
        }
    }
}

TEST(SetupEspAndTraces, ATraceThatCannotOpenSkipsTheEsxdosTraceAndTheSldFiles) {
    test_support::LogCapture log({"frontend::run"});
    const Path dir = test_support::scratch_dir("run_options_trace_error");
    const Path sld = dir / "program.sld";
    test_support::write_file(sld, {'|', 'S', 'L', 'D', '.', 'd', 'a', 't', 'a', '.', 'v', 'e', 'r', 's', 'i', 'o',
                                   'n', '|', '1', '\n'});
    RunOptions options;
    options.pc_trace = dir / "missing" / "trace.txt";
    options.esxdos_trace = true;
    options.sld = {sld};
    RecordingMachine machine(true);
    const auto result = setup_esp_and_traces(machine, options, 44100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "cannot open the --pc-trace file " + (dir / "missing" / "trace.txt").string() +
                                              ": No such file or directory");
    // The failed open is the last call, which proves that neither enable_esxdos_trace nor load_sld
    // came after it. The empty log shows that the error reaches the caller as a return value and
    // is not printed here as well.
    EXPECT_EQ(machine.calls.back(), "open_pc_trace " + (dir / "missing" / "trace.txt").string());
    EXPECT_TRUE(log.texts().empty());

    // The same run on a writable path goes on to both.
    options.pc_trace = dir / "trace.txt";
    RecordingMachine fine(true);
    ASSERT_TRUE(setup_esp_and_traces(fine, options, 44100));
    // With no range given, the defaults cover the whole 32-bit frame count, 0 to 4294967295. The
    // SLD files come last.
    EXPECT_EQ(std::vector<std::string>(fine.calls.end() - 3, fine.calls.end()),
              (Calls{"set_pc_trace_range 0 4294967295", "enable_esxdos_trace", "load_sld program.sld"}));
    EXPECT_TRUE(log.has(spdlog::level::info, "pc-trace: " + (dir / "trace.txt").string()));
    EXPECT_TRUE(log.has(spdlog::level::info, "esxdos-trace: on"));
}

TEST(SetupEspAndTraces, SldFilesOlderThanTheProgramAreNamed) {
    const Path dir = test_support::scratch_dir("run_options_sld_age");
    const std::string header = "|SLD.data.version|1\n";
    const Path program = dir / "game.nex";
    const Path older = dir / "older.sld";
    const Path same = dir / "same.sld";
    const Path newer = dir / "newer.sym";
    test_support::write_file(program, {0});
    test_support::write_file(older, std::vector<std::uint8_t>(header.begin(), header.end()));
    test_support::write_file(same, std::vector<std::uint8_t>(header.begin(), header.end()));
    test_support::write_file(newer, {'x', '\t', '$', '1', '\n'});
    // A failing ASSERT leaves the lambda alone, not the test that calls it.
    const auto touch = [](const Path& path, const char* when) {
        ASSERT_EQ(std::system(fmt::format("touch -d '{}' '{}'", when, path.string()).c_str()), 0);
    };
    touch(program, "2026-01-02 12:00:00");
    // One second before the program counts as older; the equal time of same.sld does not, which
    // fixes the comparison as strict.
    touch(older, "2026-01-02 11:59:59");
    touch(same, "2026-01-02 12:00:00");
    touch(newer, "2026-01-03 00:00:00");

    test_support::LogCapture log({"frontend::run"});
    RunOptions options;
    // One unreadable file drops the whole list: the log below has the read error alone, without a
    // loaded line for the three good files and without the age warning for older.sld.
    options.sld = {older, same, newer, dir / "gone.sld"};
    options.program = program;
    RecordingMachine failing;
    ASSERT_TRUE(setup_esp_and_traces(failing, options, 44100));  // the SLD outcome never fails the setup
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"sld: failed to read " + (dir / "gone.sld").string() +
                                                     ": No such file or directory"}));

    test_support::LogCapture good_log({"frontend::run"});
    options.sld = {older, same, newer};
    RecordingMachine machine;
    ASSERT_TRUE(setup_esp_and_traces(machine, options, 44100));
    EXPECT_EQ(good_log.texts(),
              (std::vector<std::string>{
                  fmt::format("sld: loaded {}, {}, {} (2 sld, 1 symbols)", older.string(), same.string(),
                              newer.string()),
                  fmt::format("sld: {} is older than {} — symbols and source positions may name the wrong things",
                              older.string(), program.string())}));
    // The one list of paths is split by kind: the two .sld files go out in a single load_sld call
    // in the order given, then the .sym file goes to load_symbol_file. The loaded line counts them
    // as 2 and 1.
    EXPECT_EQ(std::vector<std::string>(machine.calls.end() - 2, machine.calls.end()),
              (Calls{"load_sld older.sld same.sld", "load_symbol_file newer.sym"}));

    // Without a program, or with one whose time cannot be read, nothing is old.
    test_support::LogCapture no_program_log({"frontend::run"});
    // The program path now has no file behind it, so there is no time to compare and the warning
    // about older.sld must vanish.
    options.program = dir / "no-such.nex";
    RecordingMachine again;
    ASSERT_TRUE(setup_esp_and_traces(again, options, 44100));
    EXPECT_EQ(no_program_log.texts(spdlog::level::warn).size(), 0u);
}

// The local addresses listening on `port`, from `ss`.
std::string listeners(std::uint16_t port) {
    const Path out = test_support::scratch_dir("run_options_ss") / "ss.txt";
    // ss prints one line for each listening TCP socket on the port, with numeric addresses and no
    // header, and awk keeps the local address and port. A port nobody listens on therefore gives
    // an empty string.
    const std::string command = fmt::format("ss -Hltn 'sport = :{}' | awk '{{print $4}}' > '{}'", port, out.string());
    if (std::system(command.c_str()) != 0) return "ss failed";
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SetupEspAndTraces, TheBridgeListensOnLoopbackAndCarriesBytes) {
    test_support::LogCapture log({"frontend::run", "frontend::esp_bridge"});
    const test_support::ReservedPort reserved;
    const std::uint16_t port = reserved.number();
    RunOptions options;
    options.esp_endpoint = esp::EspEndpointKind::Bridge;
    options.esp_port = port;
    RecordingMachine machine(true);
    ASSERT_TRUE(setup_esp_and_traces(machine, options, 44100));
    ASSERT_TRUE(machine.uart);
    EXPECT_TRUE(log.has(spdlog::level::info, "frontend::esp_bridge", fmt::format("esp bridge: listening on 127.0.0.1:{}", port)));
    EXPECT_EQ(listeners(port), fmt::format("127.0.0.1:{}\n", port));

    common::Fd client = connect_to(port);
    ASSERT_TRUE(client);
    std::string received;
    // Bytes pass through the bridge at their own pace, so read_byte is polled; an empty result
    // means nothing has come yet, and the deadline keeps a silent bridge from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    ASSERT_EQ(::send(client.get(), "AT\r\n", 4, MSG_NOSIGNAL), 4);
    while (received.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        if (const auto byte = machine.uart->read_byte()) received.push_back(static_cast<char>(*byte));
        else std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(received, "AT\r\n");

    // Bytes the guest sends while a client is connected reach it.
    std::string echoed;
    // An O is sent in each round until something arrives, for at most 2000 rounds of 10 ms, or
    // about 20 seconds. recv with MSG_DONTWAIT gives -1 while nothing is there. Several letters
    // may arrive together, so their number is left open.
    for (int attempt = 0; attempt < 2000 && echoed.empty(); ++attempt) {
        machine.uart->write_byte('O');
        std::this_thread::sleep_for(10ms);
        char buffer[64];
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) echoed.assign(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_FALSE(echoed.empty());
    EXPECT_EQ(echoed.find_first_not_of('O'), std::string::npos);
}

// Only the Next has the UART: a 48K asked for a bridge attaches nothing and
// never claims to listen.
TEST(SetupEspAndTraces, AClassicMachineOpensNoBridge) {
    test_support::LogCapture log({"frontend::run", "frontend::esp_bridge"});
    const test_support::ReservedPort reserved;
    RunOptions options;
    options.esp_endpoint = esp::EspEndpointKind::Bridge;
    options.esp_port = reserved.number();
    machines::Spectrum48K classic(std::array<std::uint8_t, 16384>{});
    ASSERT_TRUE(setup_esp_and_traces(classic, options, 44100));
    EXPECT_EQ(log.texts(), std::vector<std::string>{});
    EXPECT_EQ(listeners(reserved.number()), "");
}

TEST(SetupEspAndTraces, ATakenPortAttachesNothing) {
    test_support::LogCapture log({"frontend::run"});
    // Takes a port the way another program would: port 0 in the zeroed address lets the kernel
    // choose, getsockname reads the choice back, and the socket stays open through the setup so
    // that the bridge's own bind meets EADDRINUSE.
    common::Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    RunOptions options;
    options.esp_endpoint = esp::EspEndpointKind::Bridge;
    options.esp_port = port;
    RecordingMachine machine(true);
    // A port in use is no reason to stop the run: the setup succeeds and the failure is an error
    // line in the log. The calls equal kAlways, so the machine is still told attach_uart none.
    ASSERT_TRUE(setup_esp_and_traces(machine, options, 44100));
    EXPECT_FALSE(machine.uart);
    EXPECT_EQ(machine.calls, kAlways);
    EXPECT_TRUE(log.has(spdlog::level::err, "frontend::run",
                        fmt::format("esp bridge: cannot listen on port {}: Address already in use; nothing attached",
                                    port)));
}

TEST(SetupEspAndTraces, TheLoopbackEchoes) {
    RunOptions options;
    options.esp_endpoint = esp::EspEndpointKind::Loopback;
    RecordingMachine machine(true);
    ASSERT_TRUE(setup_esp_and_traces(machine, options, 44100));
    ASSERT_TRUE(machine.uart);
    // 0x00 and 0xFF are included because they are easily mistaken for an end or an empty read. The
    // three bytes must come back in order, and read_byte then returns empty, which ends the loop.
    for (const std::uint8_t byte : {0x41, 0x00, 0xFF}) machine.uart->write_byte(byte);
    std::vector<std::uint8_t> back;
    while (const auto byte = machine.uart->read_byte()) back.push_back(*byte);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0x41, 0x00, 0xFF}));
}

}  // namespace
}  // namespace frontend::run
