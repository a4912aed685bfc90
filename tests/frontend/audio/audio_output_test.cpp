/*
 * Checks how samples get from the machine's ring to the output device and the WAV dump, and what
 * is logged when a step fails. The channel mapping runs alone on a scripted ring, then through
 * fill_output_buffer with a real one. The other tests call open_audio_output with a fake backend,
 * whose worker thread fills buffers unpaced while the test thread waits on its progress. Finished
 * dumps are read back as a 56-byte header followed by 32-bit floats. Tests that limit the file
 * size use a child process, because the limit and the signal setting are process-wide.
 */
#include "frontend/audio/audio_output.hpp"

#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/audio/fake_backend.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::audio {
namespace {

using spectrum::AudioRing;
using Script = std::vector<std::optional<float>>;
using Samples = std::vector<float>;

// Pops a fixed script, then nothing; counts the pops.
struct ScriptedRing {
    // A nullopt entry is a pop that finds nothing although later entries still hold samples.
    Script script;
    std::size_t pops = 0;
    std::optional<float> pop() {
        // Pops past the end still count, so a test can tell how often an empty ring was asked.
        const std::size_t at = pops++;
        return at < script.size() ? script[at] : std::nullopt;
    }
};

// Reads little-endian. The top byte is widened before the shift, as a set high bit would not fit
// in a signed int; at() throws on a file that is too short.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes.at(offset) | (bytes.at(offset + 1) << 8) | (bytes.at(offset + 2) << 16) |
           (std::uint32_t{bytes.at(offset + 3)} << 24);
}

Samples wav_data(const std::vector<std::uint8_t>& bytes) {
    Samples samples;
    // Starts after the 56-byte header and ignores a last group of fewer than four bytes.
    for (std::size_t at = 56; at + 4 <= bytes.size(); at += 4) samples.push_back(std::bit_cast<float>(u32_at(bytes, at)));
    return samples;
}

std::string soxi(const std::filesystem::path& path, const char* option) {
    std::string output;
    EXPECT_EQ(test_support::run_command(std::string("soxi ") + option + " '" + path.string() + "'", &output), 0);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

OutputDevice stereo_device(std::uint32_t rate = 48'000) { return {"fake", DeviceConfig{"F32", rate, 2}}; }

TEST(AudioOutput, FillMapsSourceChannelsOntoTheDevice) {
    struct Case {
        const char* what;
        unsigned source, device;
        Script ring;
        // In samples, not frames, and not always a multiple of the device channels: 5 samples on 2
        // channels are 2 whole frames and one left over, which must come out as zero.
        std::size_t length;
        Samples expected;
    };
    const Case cases[] = {
        {"mono on one channel, trailing zero", 1, 1, {0.1f, 0.2f}, 3, {0.1f, 0.2f, 0}},
        {"mono on both channels, trailing zero", 1, 2, {0.1f, 0.2f}, 5, {0.1f, 0.1f, 0.2f, 0.2f, 0}},
        {"mono on six channels, then an empty ring", 1, 6, {0.5f}, 13,
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0}},
        {"stereo mixed down on one channel", 2, 1, {0.2f, 0.4f, 1.0f, -0.5f}, 3, {0.3f, 0.25f, 0}},
        {"stereo on two channels, a lone left sample", 2, 2, {0.1f, 0.2f, 0.3f}, 7, {0.1f, 0.2f, 0.3f, 0, 0, 0, 0}},
        {"stereo on six channels: zeros on 2 to 5", 2, 6, {0.1f, 0.2f, 0.3f, 0.4f}, 15,
         {0.1f, 0.2f, 0, 0, 0, 0, 0.3f, 0.4f, 0, 0, 0, 0, 0, 0, 0}},
        {"an empty ring", 2, 2, {}, 5, {0, 0, 0, 0, 0}},
        {"the right sample after a missing left one", 2, 2, {std::nullopt, 0.7f}, 2, {0, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t frames = c.length / c.device;
        ScriptedRing scripted{c.ring};
        // 9.0 occurs in no expected result, so a sample the mapping leaves unwritten shows up.
        Samples buffer(c.length, 9.0f);
        // The result counts the samples in whole frames only: 13 samples on 6 channels give 2
        // frames, so 12.
        EXPECT_EQ(map_channels(scripted, std::span<float>(buffer), c.device, c.source), frames * c.device);
        EXPECT_EQ(buffer, c.expected);
        // The ring is popped once per source channel for every whole frame, even when it has run
        // dry. That keeps left and right in step: in the last case the missing left sample becomes
        // 0 and 0.7 still lands on the right.
        EXPECT_EQ(scripted.pops, frames * c.source);

        // The same through a real ring, with the dump receiving the whole frames.
        if (std::find(c.ring.begin(), c.ring.end(), std::nullopt) != c.ring.end()) continue;
        auto [producer, consumer] = AudioRing::make(64);
        // Dereferencing is fine here because scripts with a gap were skipped above; a real ring
        // cannot hold one.
        for (const auto& sample : c.ring) ASSERT_TRUE(producer.push(*sample));
        const auto path = test_support::scratch_dir("fill_dump") / "dump.wav";
        auto dump = capture::WavWriter::create(path, 44'100, static_cast<std::uint16_t>(c.device));
        ASSERT_TRUE(dump.ok());
        FillState state{std::move(*dump), std::move(consumer), c.device, static_cast<std::uint16_t>(c.source)};
        std::fill(buffer.begin(), buffer.end(), 9.0f);
        fill_output_buffer(state, buffer);
        EXPECT_EQ(buffer, c.expected);
        // Closes the dump, which puts the finished file at its path for the read below.
        state.dump.reset();
        // The leftover samples of a partial frame reach the device buffer but not the dump.
        EXPECT_EQ(wav_data(test_support::read_file(path)), Samples(c.expected.begin(), c.expected.begin() + frames * c.device));
    }
}

TEST(AudioOutput, NoDeviceWarnsOnceAndCreatesNoDump) {
    test_support::LogCapture log({"frontend::audio"});
    FakeBackend backend;
    const auto path = test_support::scratch_dir("no_device") / "dump.wav";
    auto [producer, consumer] = AudioRing::make(2048);
    EXPECT_FALSE(open_audio_output(backend, std::move(consumer), 44'100, 1, path));
    EXPECT_EQ(log.texts(), std::vector<std::string>{"audio unavailable: no audio output device found — --wav " +
                                                    path.string() + " will not be written"});
    EXPECT_FALSE(std::filesystem::exists(path));
    // The consumer was moved into the failed call and is gone by now; pushing must still work.
    EXPECT_TRUE(producer.push(0.5f));  // the producer outlives the released consumer
}

TEST(AudioOutput, AStreamThatCannotBeBuiltLeavesAnEmptyDump) {
    test_support::LogCapture log({"frontend::audio"});
    FakeBackend backend;
    backend.device = stereo_device();
    backend.build_error = "Device or resource busy";
    const auto path = test_support::scratch_dir("no_stream") / "dump.wav";
    auto [producer, consumer] = AudioRing::make(2048);
    EXPECT_FALSE(open_audio_output(backend, std::move(consumer), 48'000, 1, path));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "audio: output device \"fake\" — building f32 @ 48000 Hz, 2ch [--wav dump active] | "
                               "device native default: F32 48000 Hz 2ch",
                               "audio unavailable: Device or resource busy"}));
    EXPECT_TRUE(log.has(spdlog::level::warn, "audio unavailable: Device or resource busy"));
    // The dump is created before the stream is built, so a failed build leaves a header and no
    // samples.
    EXPECT_EQ(std::filesystem::file_size(path), 56u);
    EXPECT_EQ(soxi(path, "-s"), "0");
    // The channel count is the device's 2, not the machine's 1.
    EXPECT_EQ(soxi(path, "-c"), "2");
}

TEST(AudioOutput, AnUnreadableDefaultConfigurationTakesTheMachinesChannels) {
    test_support::LogCapture log({"frontend::audio"});
    FakeBackend backend;
    backend.device = OutputDevice{"fake", std::nullopt};
    auto [producer, consumer] = AudioRing::make(2048);
    auto output = open_audio_output(backend, std::move(consumer), 44'100, 2, std::nullopt);
    EXPECT_TRUE(output);
    // With no device configuration to go by, the stream takes the source's 2 channels and the
    // requested rate.
    EXPECT_EQ(backend.calls.back(), "build_output_stream 2ch 44100");
    EXPECT_TRUE(log.has(spdlog::level::info,
                        "audio: output device \"fake\" — building f32 @ 44100 Hz, 2ch | device native default: unknown"));
}

TEST(AudioOutput, AStreamErrorIsLoggedAndPlayGoesOn) {
    test_support::LogCapture log({"frontend::audio"});
    FakeBackend backend;
    backend.device = stereo_device();
    // Declared before the output, so it is destroyed after it: the worker is joined before the
    // counter it writes to goes away.
    std::atomic<std::size_t> fills{0};
    backend.each_fill = [&](StreamCallbacks& callbacks, std::size_t count) {
        // Fills are counted from 0, so the error comes after the third one, on the worker thread.
        // The wait for 50 further down ends only if filling continues after it.
        if (count == 2) callbacks.error("underrun occurred");
        fills = count;
    };
    auto [producer, consumer] = AudioRing::make(2048);
    auto output = open_audio_output(backend, std::move(consumer), 48'000, 1, std::nullopt);
    ASSERT_TRUE(output);
    ASSERT_TRUE(log.wait_for("audio stream error: underrun occurred"));
    EXPECT_TRUE(log.has(spdlog::level::err, "audio stream error: underrun occurred"));
    while (fills < 50) std::this_thread::yield();
}

TEST(AudioOutput, DroppingTheOutputJoinsTheWorkerBeforeFinalisingTheDump) {
    FakeBackend backend;
    backend.device = stereo_device();
    const auto path = test_support::scratch_dir("drop_order") / "dump.wav";
    std::atomic<std::size_t> fills{0};
    backend.each_fill = [&](StreamCallbacks&, std::size_t count) { fills = count; };
    std::optional<bool> in_place_when_joined;
    // Runs in the stream's destructor, just after the join. The dump appears at its path only once
    // finalised, so a file found here would mean it was closed too early.
    backend.on_joined = [&] { in_place_when_joined = std::filesystem::exists(path); };
    auto [producer, consumer] = AudioRing::make(2048);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(producer.push(0.25f));
    auto output = open_audio_output(backend, std::move(consumer), 48'000, 1, path);
    ASSERT_TRUE(output);
    while (fills < 20) std::this_thread::yield();
    output.reset();
    EXPECT_EQ(in_place_when_joined, false);  // not finalised while the worker could still fill
    const auto bytes = test_support::read_file(path);
    // The hook runs after its fill, so a count of 20 means at least 21 buffers of 512 four-byte
    // samples were dumped, hence strictly greater.
    EXPECT_GT(bytes.size(), 56u + 20 * 512 * 4);
    // The header's data length, at offset 52, must match what follows the header.
    EXPECT_EQ(u32_at(bytes, 52), bytes.size() - 56);
    // A stereo frame is two floats, 8 bytes.
    EXPECT_EQ(std::stoul(soxi(path, "-s")), (bytes.size() - 56) / 8);
    const Samples data = wav_data(bytes);
    EXPECT_EQ(Samples(data.begin(), data.begin() + 2000), Samples(2000, 0.25f));  // each sample on both channels
    // The 1000 pushed mono samples fill 2000 device samples; from there on the ring is empty and
    // silence is dumped.
    EXPECT_EQ(data[2000], 0.0f);
}

TEST(AudioOutput, ADumpThatStopsAcceptingWritesKeepsItsWholeFramesAndSaysSo) {
    const auto path = test_support::scratch_dir("dump_limit") / "dump.wav";
    constexpr std::uint64_t kWholeFrames = 3000;
    const auto outcome = test_support::run_in_child(
        [&] {
            // With the signal ignored, a write past the limit fails with an error instead of
            // ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            // Room for the header, 3000 frames and 5 bytes of the next one, 24061 bytes in all.
            // The file must still end at 24056, with the partial frame cut off.
            const rlimit limit{56 + kWholeFrames * 8 + 5, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            FakeBackend backend;
            backend.device = stereo_device();
            std::atomic<std::size_t> fills{0};
            backend.each_fill = [&](StreamCallbacks&, std::size_t count) { fills = count; };
            auto [producer, consumer] = AudioRing::make(2048);
            test_support::LogCapture log({"frontend::audio"});
            auto output = open_audio_output(backend, std::move(consumer), 48'000, 1, path);
            if (!output) return std::string("no output");
            while (fills < 100) std::this_thread::yield();  // 100 buffers of 256 frames pass the limit
            // Nobody took the failure while playing, so closing the output has to log it, once.
            output.reset();
            const std::string told = "--wav " + path.string() + ": not written whole: File too large";
            return std::string(log.matching(told).size() == 1 ? "played, told" : "played, not told");
        },
        0, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.finished);
    ASSERT_EQ(outcome.output, "played, told");
    EXPECT_EQ(std::filesystem::file_size(path), 56 + kWholeFrames * 8);
    EXPECT_EQ(soxi(path, "-s"), std::to_string(kWholeFrames));
}

// A failed write is taken once, naming the dump and the error, whenever it is
// asked for after the fill callback stopped the dump; the close then says
// nothing more.
TEST(AudioOutput, ADumpsFailedWriteIsTakenOnceAndNotRepeatedAtTheClose) {
    // The line break in the name checks that messages show it escaped, as \x0A.
    const auto path = test_support::scratch_dir("dump_failure") / "dump\nx.wav";
    const auto outcome = test_support::run_in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            // Room for exactly 1000 frames, which the fourth buffer of 256 frames passes.
            const rlimit limit{56 + 1000 * 8, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            FakeBackend backend;
            backend.device = stereo_device();
            auto [producer, consumer] = AudioRing::make(2048);
            test_support::LogCapture log({"frontend::audio"});
            auto output = open_audio_output(backend, std::move(consumer), 48'000, 1, path);
            if (!output) return std::string("no output");
            std::optional<std::string> failure;
            while (!(failure = output->take_dump_failure())) std::this_thread::yield();
            // The first take clears the failure, so a second one must come back empty.
            const bool again = output->take_dump_failure().has_value();
            output.reset();
            return *failure + (again ? " | again" : "") + " | close lines: " +
                   std::to_string(log.matching("not written whole").size());
        },
        0, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.finished);
    const std::string shown = path.parent_path().string() + "/dump\\x0Ax.wav";
    EXPECT_EQ(outcome.output, "--wav " + shown + ": File too large | close lines: 0");
}

}  // namespace
}  // namespace frontend::audio
