// The libasound path for real: ALSA's own configuration, read from a
// temporary HOME, routes the default PCM through its file plugin into a raw
// file over the null device.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "frontend/audio/alsa_backend.hpp"
#include "frontend/audio/audio_output.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::audio {
namespace {

TEST(AlsaOutput, AToneFromAProducerThreadReachesTheDeviceAndTheDump) {
    const auto home = test_support::scratch_dir("alsa_home");
    const auto raw = home / "device.raw";
    const auto dump = home / "dump.wav";
    test_support::write_text(home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                     raw.string() + "\"\n  format \"raw\"\n}\n");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("ALSA_CONFIG_PATH");
    test_support::LogCapture log({"frontend::audio"}, spdlog::level::info);

    constexpr std::uint32_t kRate = 48'000;
    constexpr std::size_t kSamples = kRate * 6 / 10;
    auto [producer, consumer] = spectrum::AudioRing::make(spectrum::AudioRing::capacity_for(kRate, 1));
    std::size_t pushed = 0;
    auto tone = [&] {
        return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(pushed) / kRate));
    };
    while (producer.push(tone())) ++pushed;  // a full ring before playback starts

    auto output = open_audio_output(alsa_backend(), std::move(consumer), kRate, 1, dump);
    ASSERT_TRUE(output);
    std::thread machine([&, &producer = producer] {
        while (pushed < kSamples) {
            if (producer.push(tone())) {
                ++pushed;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    machine.join();
    output.reset();  // before the ring runs dry, so that only the tone was played

    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               "audio: output device \"default\" — building f32 @ 48000 Hz, 2ch [--wav dump active] | "
                               "device native default: FLOAT_LE 48000 Hz 2ch"});
    const auto played = test_support::read_file(raw);
    const auto dumped = test_support::read_file(dump);
    ASSERT_GT(played.size(), std::size_t{kRate} * 2 * 4 / 5);  // more than 200 ms
    EXPECT_EQ(std::vector<std::uint8_t>(dumped.begin() + 56, dumped.end()), played);

    std::string stat;
    ASSERT_EQ(test_support::run_command("sox -t f32 -r 48000 -c 2 '" + raw.string() + "' -n remix 1 stat 2>&1", &stat), 0);
    const auto at = stat.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat;
    const double frequency = std::atof(stat.c_str() + at + 18);
    EXPECT_NEAR(frequency, 1000.0, 10.0) << stat;
}

}  // namespace
}  // namespace frontend::audio
