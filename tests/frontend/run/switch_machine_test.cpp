/*
 * Exercises switch_machine from the outside: a session holds a pending request, the call gets the
 * running machine, its sound and the session, and the tests check which of them were replaced or
 * given back. The RecordedSwitch tests put the calls of a recording machine and of the fake audio
 * backend into one list, so the order of release, build and restore can be compared as a whole.
 * The other tests build real machines and judge by what can be seen outside them: the WAV file,
 * the lock on the card image, the listening port and the sectors read back.
 */
#include "frontend/run/switch_machine.hpp"

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/little_endian.hpp"
#include "frontend/audio/fake_backend.hpp"
#include "frontend/run/build_machine.hpp"
#include "frontend/run/recording_machine.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/paths.hpp"

namespace frontend::run {
namespace {

using namespace std::chrono_literals;
using machines::MachineKind;
using session::SwitchState;
using Path = std::filesystem::path;
using Events = std::vector<std::string>;

audio::OutputDevice device(std::uint32_t rate, std::uint16_t channels) {
    return {"fake", audio::DeviceConfig{"f32", rate, channels}};
}

// Every fill of the fake stream takes a millisecond, so a dump grows at a
// steady pace instead of as fast as the thread can spin.
void pace(audio::FakeBackend& backend) {
    backend.each_fill = [](audio::StreamCallbacks&, std::size_t) { std::this_thread::sleep_for(1ms); };
}

// A session with something of its own and a pending switch to `word`.
session::DebugSession session_switching_to(std::string_view word) {
    // The holder, the pause and the breakpoint tell the two outcomes apart. After a kept machine
    // the pause and the breakpoint are still there; after an installed one only the holder is.
    session::DebugSession session;
    session.control.holder = "client-7";
    session.paused = true;
    session.set_breakpoint(3, session::AddressKind::Cpu, 0x8000, "PC $8000");
    // EXPECT rather than ASSERT, because the fatal form returns without a value and so compiles
    // only in functions returning void.
    EXPECT_TRUE(session.machine_switch.request(word));
    return session;
}

// A recording 48K with a loopback on its UART and sound on `backend`, every
// operation, stream call and drop going to `events`.
class RecordedSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        backend.device = device(48000, 2);
        pace(backend);
        backend.on_joined = [this] { events.push_back("stream joined"); };  // each stream takes it when built
        auto recording = std::make_unique<RecordingMachine>(true);  // a Next: the endpoint attaches
        // Taken before the move below. Moving the unique_ptr leaves the object where it is, so the
        // pointer holds until the switch destroys the machine.
        old_machine = recording.get();
        ASSERT_TRUE(setup_esp_and_traces(*recording, arguments.options, 48000));
        audio_output = open_machine_audio(*recording, 48000, std::nullopt, backend);
        ASSERT_TRUE(audio_output);
        machine = std::move(recording);
        // Logging of calls starts only here, after the endpoint and the stream are set up, so the
        // tests' lists begin with what the switch itself does.
        const auto log = [this](const std::string& call) { events.push_back(call); };
        old_machine->on_call = log;
        backend.on_call = log;
    }

    Events events;  // outlives the machine and the stream that write to it
    audio::FakeBackend backend;
    SwitchArguments arguments{.options = {.esp_endpoint = esp::EspEndpointKind::Loopback}};
    // Members are destroyed in reverse order, so the stream in audio_output goes before the
    // machine, and both go before the backend and the event list.
    std::unique_ptr<machines::Machine> machine;
    RecordingMachine* old_machine = nullptr;
    std::optional<audio::AudioOutput> audio_output;
};

TEST_F(RecordedSwitch, AFailedBuildGivesTheOldMachineItsSoundAndEndpointBack) {
    test_support::LogCapture log({"frontend::frame_loop"});
    // The directory has no ROM files, so the build fails at the first one it reads, 128-0.rom.
    arguments.rom_dir = test_support::scratch_dir("switch_no_roms");
    session::DebugSession session = session_switching_to("128k");

    EXPECT_EQ(switch_machine(MachineKind::Spectrum128K, arguments, machine, audio_output, session, backend),
              SwitchOutcome::Kept);

    // The sound, the UART and the card images are let go before the build, since the new machine
    // may need the same ones. After the failure the images and the endpoint are taken back, and
    // the sound is opened again at the old 48000 Hz and two channels.
    EXPECT_EQ(events, (Events{"stream joined", "attach_uart none", "release_sd_images",
                              "default_output_device",  // the build begins: every release came before it
                              "retake_sd_images", "attach_uart endpoint", "default_output_device",
                              "configure_audio 48000", "default_output_device", "build_output_stream 2ch 48000"}));
    // Kept means the very same object, not an equal machine built anew, so pointers to it stay
    // good.
    ASSERT_EQ(machine.get(), old_machine);
    EXPECT_TRUE(audio_output);
    ASSERT_TRUE(old_machine->uart);
    old_machine->uart->write_byte(0x5A);
    EXPECT_EQ(old_machine->uart->read_byte(), 0x5A);  // a loopback again
    machine->run_frame();

    const std::string error = "failed to read ROM: " + (arguments.rom_dir / "128-0.rom").string() +
                              ": No such file or directory";
    // The log line names the target model in front of the error, while the session's record below
    // holds the bare error text.
    EXPECT_EQ(log.texts(), Events{"cannot switch to ZX Spectrum 128K: " + error});
    EXPECT_EQ(session.machine_switch.state, SwitchState::Failed);
    EXPECT_EQ(session.machine_switch.message, error);
    EXPECT_TRUE(session.paused);  // the old session goes on
    EXPECT_EQ(session.breakpoints.size(), 1u);
}

TEST_F(RecordedSwitch, ASuccessfulBuildInstallsTheNewMachineAndAFreshSession) {
    arguments.rom_dir = test_support::scratch_dir("switch_48_rom");
    // The 16K model is built from 48.rom too. A blank image of the full 16384 bytes is enough, as
    // the test needs no working ROM code.
    test_support::write_file(arguments.rom_dir / "48.rom", std::vector<std::uint8_t>(16384, 0));
    session::DebugSession session = session_switching_to("16k");

    EXPECT_EQ(switch_machine(MachineKind::Spectrum16K, arguments, machine, audio_output, session, backend),
              SwitchOutcome::Installed);

    // "dropped" comes last: the old machine lives until the new one and its stream exist. From
    // then on old_machine dangles, so the checks below go through machine. No retake appears,
    // because nothing is handed back.
    EXPECT_EQ(events, (Events{"stream joined", "attach_uart none", "release_sd_images", "default_output_device",
                              "default_output_device", "build_output_stream 2ch 48000", "dropped"}));
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->kind(), MachineKind::Spectrum16K);
    EXPECT_TRUE(audio_output);
    machine->run_frame();

    // The session has been replaced by a fresh one that carries over the controller and the switch
    // record, and nothing else that session_switching_to had set.
    EXPECT_EQ(session.control.holder, "client-7");
    EXPECT_FALSE(session.paused);
    EXPECT_TRUE(session.breakpoints.empty());
    EXPECT_EQ(session.machine_switch.state, SwitchState::Done);
    EXPECT_EQ(session.machine_switch.sequence, 1u);
    EXPECT_EQ(session.machine_switch.target, "16k");
}

TEST_F(RecordedSwitch, ARunOptionErrorStillInstallsTheNewMachineAndFailsTheRecord) {
    test_support::LogCapture log({"frontend::frame_loop"});
    arguments.rom_dir = test_support::scratch_dir("switch_next_rom");
    test_support::write_file(arguments.rom_dir / "tbblue_loader.rom", std::vector<std::uint8_t>(8192, 0));
    // The directory "missing" is never created, so opening the trace file fails although the ROM
    // loads and the machine can be built.
    arguments.options.pc_trace = arguments.rom_dir / "missing" / "trace.txt";
    session::DebugSession session = session_switching_to("next");

    // A run option that fails does not bring the old machine back. The outcome is Installed while
    // the record says Failed, so a Failed state alone does not tell which machine is running.
    EXPECT_EQ(switch_machine(MachineKind::SpectrumNext, arguments, machine, audio_output, session, backend),
              SwitchOutcome::Installed);

    EXPECT_EQ(machine->kind(), MachineKind::SpectrumNext);
    const std::string error = "cannot open the --pc-trace file " + arguments.options.pc_trace->string() +
                              ": No such file or directory";
    EXPECT_EQ(log.texts(), Events{error});
    EXPECT_EQ(session.machine_switch.state, SwitchState::Failed);
    EXPECT_EQ(session.machine_switch.message, error);
    EXPECT_TRUE(session.breakpoints.empty());
}

// The sizes a WAVE file's header gives against its length, with soxi's
// sample count as an independent reading.
void expect_whole_wave(const Path& path, std::uint16_t channels) {
    const auto bytes = test_support::read_file(path);
    // Guards the reads at offsets 4 and 52 and the subtractions below, which would wrap round on a
    // shorter file. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_GE(bytes.size(), 56u);
    // The RIFF size leaves out the first 8 bytes, and the data size leaves out the whole 56-byte
    // header. With 1000 mono samples of 4 bytes the file has 4056 bytes, the two fields hold 4048
    // and 4000, and soxi reports 4000 / (4 * 1) = 1000.
    EXPECT_EQ(common::read_u32le(bytes, 4), bytes.size() - 8) << "RIFF size";
    EXPECT_EQ(common::read_u32le(bytes, 52), bytes.size() - 56) << "data size";
    std::string samples;
    ASSERT_EQ(test_support::run_command("soxi -s '" + path.string() + "'", &samples), 0);
    EXPECT_EQ(std::stoull(samples), (bytes.size() - 56) / (4u * channels));
}

TEST(SwitchMachine, A48KTo128KSwitchFinalisesTheWavDumpBeforeTheNewOneStarts) {
    audio::FakeBackend backend;
    backend.device = device(44100, 1);
    pace(backend);
    const Path dir = test_support::scratch_dir("switch_wav");
    for (const char* name : {"48.rom", "128-0.rom", "128-1.rom"}) {
        test_support::write_file(dir / name, std::vector<std::uint8_t>(16384, 0));
    }
    // Both machines dump to the same path, so the first file can be examined only during the
    // switch, before the second dump replaces it.
    SwitchArguments arguments{.wav_dump = dir / "dump.wav", .rom_dir = dir};
    auto built = build_machine(MachineKind::Spectrum48K, std::nullopt, true, arguments.wav_dump, dir, std::nullopt,
                               std::nullopt, 0, backend);
    ASSERT_TRUE(built) << built.error().to_string();
    ASSERT_TRUE(built->audio_output);
    std::unique_ptr<machines::Machine> machine = std::move(built->machine);
    std::optional<audio::AudioOutput> audio_output = std::move(built->audio_output);
    for (int frame = 0; frame < 10; ++frame) {
        machine->run_frame();
        // The stream is filled at its own pace, so the sleep gives it time to write samples to the
        // dump.
        std::this_thread::sleep_for(2ms);
    }

    // What the 48K left, as the 128K's build begins.
    std::optional<std::size_t> first_length;
    // Set after the first build, so the first device query seen here belongs to the 128K's build.
    // By then the 48K's dump must be complete, with its header sizes filled in. first_length keeps
    // later queries from measuring the file again.
    backend.on_call = [&](const std::string& call) {
        if (first_length || call != "default_output_device") return;
        first_length = std::filesystem::file_size(dir / "dump.wav");
        expect_whole_wave(dir / "dump.wav", 1);
    };
    session::DebugSession session = session_switching_to("128k");
    ASSERT_EQ(switch_machine(MachineKind::Spectrum128K, arguments, machine, audio_output, session, backend),
              SwitchOutcome::Installed);
    ASSERT_TRUE(first_length);
    // More than the bare header, so the 48K really left samples behind.
    EXPECT_GT(*first_length, 56u);
    EXPECT_EQ(machine->kind(), MachineKind::Spectrum128K);
    ASSERT_TRUE(audio_output);
    for (int frame = 0; frame < 10; ++frame) {
        machine->run_frame();
        std::this_thread::sleep_for(2ms);
    }
    // Closing the stream completes the dump. The header is checked only after that.
    audio_output.reset();
    expect_whole_wave(dir / "dump.wav", 1);
}

void send_command(machines::Machine& next, std::uint8_t index, std::uint32_t argument) {
    next.write_port(0x00E7, 0xFE);
    // A six-byte SD command in SPI mode: 0x40 plus the index, the argument with its high byte
    // first, then the CRC place with its end bit set. CMD24 for sector 100 goes out as 58 00 00 00
    // 64 01.
    const std::array<std::uint8_t, 6> frame{static_cast<std::uint8_t>(0x40 | index),
                                            static_cast<std::uint8_t>(argument >> 24),
                                            static_cast<std::uint8_t>(argument >> 16),
                                            static_cast<std::uint8_t>(argument >> 8),
                                            static_cast<std::uint8_t>(argument), 0x01};
    for (std::uint8_t byte : frame) next.write_port(0x00EB, byte);
}

// CMD24 through the ports; the card's data response token.
std::uint8_t write_sector(machines::Machine& next, std::uint32_t sector, const std::vector<std::uint8_t>& data) {
    send_command(next, 24, sector);
    for (int i = 0; i < 3; ++i) next.read_port(0x00EB);  // the R1 reply; each read clocks 0xFF in
    next.write_port(0x00EB, 0xFE);                        // start of the block
    for (std::uint8_t byte : data) next.write_port(0x00EB, byte);
    next.write_port(0x00EB, 0xFF);  // CRC, ignored
    next.write_port(0x00EB, 0xFF);
    // Only the low five bits of the token carry meaning, and 0x05 there means the card accepted
    // the data. The callers compare with that value.
    const std::uint8_t response = next.read_port(0x00EB) & 0x1F;
    for (int i = 0; i < 2; ++i) next.read_port(0x00EB);  // the rest of the response
    return response;
}

// CMD17 through the ports: the 512 data bytes after R1, a filler and the token.
std::vector<std::uint8_t> read_sector(machines::Machine& next, std::uint32_t sector) {
    send_command(next, 17, sector);
    std::vector<std::uint8_t> reply;
    // Four bytes come before the start token at index 4, so the data fills indexes 5 to 516. The
    // last two reads clock out the block's CRC, which is dropped, so that the transfer is finished
    // before the next command.
    for (int i = 0; i < 5 + 512 + 2; ++i) reply.push_back(next.read_port(0x00EB));
    EXPECT_EQ(reply[4], 0xFE) << "start token";
    return {reply.begin() + 5, reply.begin() + 5 + 512};
}

// A second opener of the image, as another process would try it.
bool image_locked(const Path& image) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // A flock belongs to the open file description, so this fresh open conflicts with the
    // machine's lock even inside one process. LOCK_NB makes the attempt fail at once instead of
    // waiting, and if it succeeds, the close gives the lock up again.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

TEST(SwitchMachine, ANextSwitchRebindsTheBridgeAndReadsWhatTheOldNextWrote) {
    test_support::LogCapture log({"frontend::frame_loop", "frontend::run", "frontend::esp_bridge", "sdcard"});
    audio::FakeBackend backend;  // no device: the switches run silent
    const Path dir = test_support::scratch_dir("switch_next");
    test_support::write_file(dir / "tbblue_loader.rom", std::vector<std::uint8_t>(8192, 0));
    SwitchArguments arguments{.rom_dir = dir, .sd0 = spectrum_next_test::make_partitioned_image(dir, 4)};
    arguments.options.esp_endpoint = esp::EspEndpointKind::Bridge;
    const test_support::ReservedPort port;
    arguments.options.esp_port = port.number();
    const std::string listening = fmt::format("esp bridge: listening on 127.0.0.1:{}", arguments.options.esp_port);

    auto built = build_machine(MachineKind::SpectrumNext, std::nullopt, true, std::nullopt, dir, arguments.sd0,
                               std::nullopt, 0, backend);
    ASSERT_TRUE(built) << built.error().to_string();
    std::unique_ptr<machines::Machine> machine = std::move(built->machine);
    std::optional<audio::AudioOutput> audio_output;
    ASSERT_TRUE(setup_esp_and_traces(*machine, arguments.options, built->sample_rate));
    ASSERT_TRUE(image_locked(*arguments.sd0));

    // A switch to a model whose ROMs are missing: the card and the port come back.
    session::DebugSession session = session_switching_to("128k");
    EXPECT_EQ(switch_machine(MachineKind::Spectrum128K, arguments, machine, audio_output, session, backend),
              SwitchOutcome::Kept);
    EXPECT_EQ(machine->kind(), MachineKind::SpectrumNext);
    EXPECT_TRUE(image_locked(*arguments.sd0));
    EXPECT_TRUE(test_support::connect_to(arguments.options.esp_port));

    std::vector<std::uint8_t> written(512);
    // The low byte of i * 7 + 1 runs 1, 8, 15 and takes each value once in 256 steps, so shifted
    // or lost bytes show up. Sector 101 gets a constant instead, so a mix-up of the two sectors
    // shows as well.
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_EQ(write_sector(*machine, 100, written), 0x05);
    ASSERT_EQ(write_sector(*machine, 101, std::vector<std::uint8_t>(512, 0xA5)), 0x05);

    // The record of the failed switch does not block a further request on the same session.
    ASSERT_TRUE(session.machine_switch.request("next"));
    // Kept for comparing addresses only; the switch below destroys the object behind it.
    const machines::Machine* old_next = machine.get();
    EXPECT_EQ(switch_machine(MachineKind::SpectrumNext, arguments, machine, audio_output, session, backend),
              SwitchOutcome::Installed);
    EXPECT_NE(machine.get(), old_next);
    EXPECT_EQ(session.machine_switch.state, SwitchState::Done);

    const auto slot = machine->sd_slot_info().first;
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->read_only) << "the new Next took the card's lock";
    EXPECT_TRUE(image_locked(*arguments.sd0));
    // The reads go through the new machine, so they succeed only if the old one's writes had
    // reached the image when it was opened again.
    EXPECT_EQ(read_sector(*machine, 100), written);
    EXPECT_EQ(read_sector(*machine, 101), std::vector<std::uint8_t>(512, 0xA5));

    EXPECT_EQ(log.matching(listening).size(), 3u);  // the first Next, its give-back, the new Next
    EXPECT_TRUE(log.matching("cannot listen").empty());
    EXPECT_TRUE(log.matching("already in use").empty());
    EXPECT_TRUE(test_support::connect_to(arguments.options.esp_port));
}

}  // namespace
}  // namespace frontend::run
