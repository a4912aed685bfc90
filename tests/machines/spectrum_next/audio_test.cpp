// The Next's sound to the host: the sound ports' levels, the ring, the
// capture and the per-source WAVE files, checked with sox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

// Runs `count` whole frames of an idle loop.
void run_frames(SpectrumNext& m, unsigned count) {
    // Counts frame boundaries, not T-states: the loop ends after the instruction that crosses the
    // last one. Comparing with != also works if the counter wraps.
    const std::uint32_t target = m.timing.frame + count;
    while (m.timing.frame != target) m.step_instruction();
}

// The program only jumps to itself, so any sound comes from the port and register writes the test
// makes.
std::unique_ptr<SpectrumNext> idle_next() {
    auto m = blank_next();
    start_program(*m, {0x18, 0xFE});  // jr $
    return m;
}

// The register must be selected before its value is written. Values near 0xFF on the same select
// port choose a chip instead, so reg has to be a real register number.
void write_ay(SpectrumNext& m, std::uint8_t reg, std::uint8_t value) {
    m.write_port(0xFFFD, reg);
    m.write_port(0xBFFD, value);
}

// A loud tone on the current chip's channel A.
void play_ay_tone(SpectrumNext& m) {
    // Register 0 is the low byte of channel A's period. In register 7 a 0 bit enables, so 0x3E
    // leaves only tone A on, and 0x0F in register 8 is full fixed volume.
    write_ay(m, 0, 0x40);
    write_ay(m, 7, 0x3E);
    write_ay(m, 8, 0x0F);
}

// sox's maximum and minimum amplitude of a file.
std::pair<double, double> amplitude(const std::filesystem::path& file) {
    std::string output;
    // The stat effect reports on the error stream, so that is merged into the captured output; -n
    // means no audio is written.
    EXPECT_EQ(test_support::run_command("sox '" + file.string() + "' -n stat 2>&1", &output), 0) << output;
    // Takes the number after the first colon that follows the label. A missing label fails the
    // test and gives 0.0, so std::stod never sees unrelated text.
    const auto value = [&](const std::string& label) {
        const auto at = output.find(label);
        EXPECT_NE(at, std::string::npos) << output;
        return at == std::string::npos ? 0.0 : std::stod(output.substr(output.find(':', at) + 1));
    };
    return {value("Maximum amplitude"), value("Minimum amplitude")};
}

// The trailing newlines are removed so that callers can compare the answer with a plain string.
std::string soxi(const std::filesystem::path& file, const char* option) {
    std::string output;
    EXPECT_EQ(test_support::run_command(std::string("soxi ") + option + " '" + file.string() + "'", &output), 0);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(NextSoundPorts, ChipSelectAndDacLevels) {
    auto m = blank_next();
    m->write_nextreg(0x08, 0x1A);  // TurboSound and the DAC on
    m->write_port(0x00FF, 0);
    // Both enables are cleared first, so that finding them set proves the chip select write did
    // it.
    m->ay_stereo[0] = {false, false};
    m->write_port(0xFFFD, 0xFF);
    EXPECT_EQ(m->ay_select, 0);
    EXPECT_EQ(m->ay_stereo[0], (std::array<bool, 2>{true, true})) << "0xFF: chip 0, both enables";

    EXPECT_EQ(m->dac.left_level(), 0);
    EXPECT_EQ(m->dac.right_level(), 0);
    m->write_port(0x001F, 0x81);
    // A side's level is the sum of its two DAC channels times 60, less 15360, which is two
    // channels resting at 0x80. Here (0x81 + 0x80) * 60 - 15360 = 60.
    EXPECT_EQ(m->dac.left_level(), 60);
    EXPECT_EQ(m->dac.right_level(), 0);
    m->write_nextreg(0x2D, 0xFF);
    // NextREG 0x2D drives one channel on both sides. The left level is 7620, not 7680, so the
    // register replaced the 0x81 written through port 0x001F rather than adding to it.
    EXPECT_EQ(m->dac.left_level(), (0xFF + 0x80) * 60 - 15360);
    EXPECT_EQ(m->dac.right_level(), (0xFF + 0x80) * 60 - 15360);

    m->dac.end_frame(m->tstates_per_frame());
    const auto right = m->dac.right_samples();
    EXPECT_TRUE(std::any_of(right.begin(), right.end(), [](float v) { return v != 0.0f; }));
}

// The capacity is 0.37 values per unit of sample rate: 44100 gives 16317 and 8000 gives 2960. 5000
// would give 1850, so the minimum of 2048 applies.
TEST(NextAudio, RingCapacityFollowsTheRate) {
    auto m = blank_next();
    EXPECT_EQ(m->configure_audio(44100).capacity(), 16317u);
    EXPECT_EQ(m->configure_audio(8000).capacity(), 2960u);
    EXPECT_EQ(m->configure_audio(5000).capacity(), 2048u);
}

// The machine must run without a sound output: no beeper is made and the AY gathers no samples,
// even with a tone playing.
TEST(NextAudio, NothingIsProducedBeforeConfiguring) {
    auto m = idle_next();
    play_ay_tone(*m);
    run_frames(*m, 2);
    EXPECT_FALSE(m->beeper);
    EXPECT_TRUE(m->ay[0].channel_samples[0].empty());
}

// Values alternate left and right, so dropping a single one would swap the sides from then on.
// With only the left side driven, a shift would put a loud value at an odd position, where the
// loop demands 0.
TEST(NextAudio, FullRingDropsWholeFramesSoPairsNeverShift) {
    auto m = idle_next();
    auto reader = m->configure_audio(44100);
    ASSERT_EQ(reader.capacity() % 2, 1u) << "an odd ring leaves one free value";
    m->write_nextreg(0x08, 0x08);
    m->write_port(0x001F, 0xFF);  // left side only
    m->write_port(0x000F, 0xFF);
    // Nothing is popped meanwhile, so the ring must fill: at about 50 frames a second a frame
    // brings some 1764 values, and 16317 are used up during the tenth.
    run_frames(*m, 12);  // more than the ring holds
    std::size_t values = 0;
    while (auto v = reader.pop()) {
        if (values % 2 == 1) {
            ASSERT_EQ(*v, 0.0f) << "right value at " << values;
        }
        ++values;
    }
    // 16316 values are 8158 whole pairs; the last slot stays empty because half a pair must not go
    // in.
    EXPECT_EQ(values, reader.capacity() - 1);
}

TEST(NextAudio, CaptureEndsAtTheFrameLimitWithSortedStatus) {
    const auto dir = test_support::scratch_dir("next_capture");
    auto m = idle_next();
    auto reader = m->configure_audio(44100);
    const std::uint32_t start = m->timing.frame;
    // The second argument picks the source: 0 is the stereo mix, 2 the AY alone, and 4 is refused
    // below. The third is the limit in frames.
    ASSERT_TRUE(m->start_audio_capture(dir / "mixed.wav", 0, 50));
    run_frames(*m, 49);
    EXPECT_TRUE(m->audio_capture.active());
    run_frames(*m, 1);
    const auto status = m->audio_capture_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["reason"], "frame_limit");
    EXPECT_EQ((*status)["end_frame"], start + 50);
    EXPECT_EQ((*status)["channels"], 2);
    // The empty string sorts before any key, so the first comparison passes too.
    std::string previous;
    for (const auto& [key, value] : status->items()) {
        EXPECT_LT(previous, key);
        previous = key;
    }

    ASSERT_TRUE(m->start_audio_capture(dir / "again.wav", 3, 50));
    // The running capture can't continue at another sample rate, so configuring again ends it and
    // records why.
    m->configure_audio(48000);
    EXPECT_EQ((*m->audio_capture_status())["reason"], "audio_reconfigured");
    EXPECT_FALSE(m->start_audio_capture(dir / "bad.wav", 4, 1));
}

// Plays all three sources at once and checks the separate files and the mix, then mutes the AY to
// show that muting acts on the mix only.
TEST(NextAudio, SourcesAndMixMeasuredBySox) {
    const auto dir = test_support::scratch_dir("next_wav_sources");
    auto m = idle_next();
    auto reader = m->configure_audio(44100);
    m->write_nextreg(0x08, 0x1A);
    // Each value selects another of the three AY chips with both sides enabled, so the tone is set
    // up once per chip.
    for (const std::uint8_t chip : {0xFF, 0xFE, 0xFD}) {
        m->write_port(0xFFFD, chip);
        play_ay_tone(*m);
    }
    m->write_port(0x001F, 0xFF);
    m->write_port(0x000F, 0xFF);
    m->write_port(0x00FE, 0x10);
    {
        test_support::LogCapture log({"machines::spectrum_next::audio"});
        ASSERT_TRUE(m->start_wav_sources(dir / "loud", 44100));
        EXPECT_EQ(log.matching("--wav-sources: capturing beeper/ay/dac").size(), 1u);
    }
    ASSERT_TRUE(m->start_audio_capture(dir / "loud.wav", 0, 20));
    run_frames(*m, 20);
    // Passing no folder stops the source files, which has to happen before sox reads them.
    ASSERT_TRUE(m->start_wav_sources(std::nullopt, 44100));

    for (const char* name : {"beeper.wav", "ay.wav", "dac.wav"}) {
        const auto file = dir / "loud" / name;
        EXPECT_EQ(soxi(file, "-c"), "1") << name;
        EXPECT_EQ(soxi(file, "-r"), "44100") << name;
        EXPECT_EQ(soxi(file, "-e"), "Floating Point PCM") << name;
        EXPECT_EQ(soxi(file, "-b"), "32") << name;
    }
    const auto [max, min] = amplitude(dir / "loud.wav");
    EXPECT_GT(max, 0.5);
    // The mix must stay within 0.7 either way even with every source loud; the 1e-6 allows for
    // rounding in sox's printed figures.
    EXPECT_LE(max, 0.7 + 1e-6);
    EXPECT_GE(min, -0.7 - 1e-6);
    EXPECT_GT(amplitude(dir / "loud" / "dac.wav").first, 0.1);

    // The AY alone, left out of the mix by NextREG 0x06 bit 1.
    auto quiet = idle_next();
    auto quiet_reader = quiet->configure_audio(44100);
    play_ay_tone(*quiet);
    quiet->write_nextreg(0x06, 0x02);
    ASSERT_TRUE(quiet->start_wav_sources(dir / "silenced", 44100));
    ASSERT_TRUE(quiet->start_audio_capture(dir / "silenced.wav", 0, 10));
    run_frames(*quiet, 10);
    ASSERT_TRUE(quiet->start_wav_sources(std::nullopt, 44100));
    // Exact silence is expected here, while ay.wav from the same frames still holds the tone.
    EXPECT_EQ(amplitude(dir / "silenced.wav").first, 0.0);
    EXPECT_GT(amplitude(dir / "silenced" / "ay.wav").first, 0.1);
    // The earlier capture reached its 10-frame limit, so a new one can start. A single source is
    // written as one channel, unlike the mix.
    ASSERT_TRUE(quiet->start_audio_capture(dir / "silenced_ay.wav", 2, 5));
    run_frames(*quiet, 5);
    EXPECT_EQ(soxi(dir / "silenced_ay.wav", "-c"), "1");
    EXPECT_GT(amplitude(dir / "silenced_ay.wav").first, 0.1) << "an ay capture still hears it";
}

TEST(NextAudio, UncreatableFolderWarnsAndLeavesFilesOff) {
    auto m = blank_next();
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // permissions the test runs with.
    const auto blocker = test_support::scratch_dir("next_wav_blocked") / "file";
    test_support::write_text(blocker, "x");
    test_support::LogCapture log({"machines::spectrum_next::audio"});
    const auto started = m->start_wav_sources(blocker / "sub", 44100);
    ASSERT_FALSE(started);
    // Only the start is compared, because the system's own error text follows it.
    EXPECT_TRUE(started.error().to_string().starts_with("cannot create " + (blocker / "sub").string() + ": "));
    EXPECT_FALSE(m->wav_sources);
    const auto lines = log.matching("--wav-sources: cannot create " + (blocker / "sub").string() + ": ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
}

}  // namespace
}  // namespace spectrum_next_test
