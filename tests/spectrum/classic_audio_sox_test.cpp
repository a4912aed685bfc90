// Captures checked by sox, an independent reader of WAVE files.

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "spectrum/classic_audio.hpp"
#include "support/paths.hpp"

namespace spectrum {
namespace {

constexpr std::uint32_t kRate = 44'100;
constexpr std::uint32_t kFrames = 100;

// Both output streams are joined because sox prints its stat report on stderr. A failing command
// is recorded as a test failure, yet the text is returned and the caller goes on.
std::string sox(const std::string& arguments) {
    std::string output;
    EXPECT_EQ(test_support::run_command("sox " + arguments + " 2>&1", &output), 0) << output;
    return output;
}

// The number is read from the first capture group, so the pattern passed in must have no group of
// its own. Without a match the test is marked failed and 0 comes back.
double number_after(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern + R"(\s*(-?[0-9.]+))"))) {
        ADD_FAILURE() << "no '" << pattern << "' in:\n" << text;
        return 0.0;
    }
    return std::stod(match[1]);
}

// Format and length from `sox --i`; the frequency from `sox … stat` once the
// mean is taken out and a low-pass has left only the square wave's fundamental.
void expect_wave(const std::filesystem::path& path, double samples, double frequency) {
    const std::string info = sox("--i '" + path.string() + "'");
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Encoding: 32-bit Floating Point PCM"), std::string::npos) << info;
    // Reads the sample count that sox prints after the equals sign, not the clock time before it.
    EXPECT_NEAR(number_after(info, R"(Duration\s*: [0-9:.]+ =)"), samples, 1.0);

    const std::string quoted = "'" + path.string() + "'";
    // The mean takes a pass of its own, as the next command needs it as an argument.
    const double mean = number_after(sox(quoted + " -n stat"), R"(Mean\s+amplitude:)");
    // The cut-off at 1.6 times the fundamental removes a square wave's next harmonic, which lies
    // at three times: for 500 Hz, 800 against 1,500.
    const std::string stat = sox(quoted + " -n dcshift " + std::to_string(-mean) + " sinc -" +
                                 std::to_string(int(frequency * 1.6)) + " stat");
    EXPECT_NEAR(number_after(stat, R"(Rough\s+frequency:)"), frequency, frequency * 0.01) << stat;
}

TEST(ClassicAudioSox, AyToneCapture) {
    const auto path = test_support::scratch_dir("sox_ay") / "tone.wav";
    ClassicAudio audio(kAudio128K);
    Ay ay;
    constexpr unsigned kPeriod = 252;
    ay.select_register(0), ay.write_register(kPeriod & 0xFF);
    ay.select_register(1), ay.write_register(kPeriod >> 8);
    ay.select_register(7), ay.write_register(0x3E);
    ay.select_register(8), ay.write_register(0x0F);
    // The capture has to end by itself at the last end_frame; the check after the loop makes sure
    // of that before sox reads the file.
    ASSERT_TRUE(audio.start_capture(path, 2, kFrames, 0, &ay));
    for (std::uint32_t frame = 1; frame <= kFrames; ++frame) {
        for (std::uint32_t t = 0; t < kAudio128K.frame_tstates; t += 12) ay.advance(12);
        audio.end_frame(&ay, frame);
    }
    ASSERT_FALSE(audio.capture_active());

    // One wave is two half waves of kPeriod ticks each.
    const double tone = 3'546'900.0 / (2.0 * Ay::kTstatesPerTick * kPeriod);
    // Starting from a double keeps the product, about 3 × 10^11, from overflowing 32 bits.
    const double samples = std::floor(double(kFrames) * kAudio128K.frame_tstates * kRate / kAudio128K.clock_hz);
    expect_wave(path, samples, tone);
}

TEST(ClassicAudioSox, BeeperSquareWaveCapture) {
    const auto path = test_support::scratch_dir("sox_beeper") / "square.wav";
    ClassicAudio audio(kAudio48K);
    ASSERT_TRUE(audio.start_capture(path, 1, kFrames, 0, nullptr));
    constexpr std::uint64_t kHalfWave = 3'500;  // 500 Hz at 3.5 MHz
    // Edges are counted in absolute time across frames, because a frame is no multiple of a half
    // wave. With 69,888 T-states a frame, the edge at 70,000 is stamped 112 in the second frame;
    // starting over at 0 there would break the phase.
    std::uint64_t next_edge = 0;
    bool ear = false;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        const std::uint64_t start = std::uint64_t{frame} * kAudio48K.frame_tstates;
        for (; next_edge < start + kAudio48K.frame_tstates; next_edge += kHalfWave) {
            ear = !ear;
            audio.beeper()->set_ula_outputs(ear, false, static_cast<std::uint32_t>(next_edge - start));
        }
        audio.end_frame(nullptr, frame + 1);
    }
    ASSERT_FALSE(audio.capture_active());

    const double samples = std::floor(double(kFrames) * kAudio48K.frame_tstates * kRate / kAudio48K.clock_hz);
    expect_wave(path, samples, 500.0);
}

}  // namespace
}  // namespace spectrum
