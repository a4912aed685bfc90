/*
 * Drives ClassicAudio frame by frame with a Beeper and an Ay, and checks what reaches its ring and
 * its WAV captures. The mixing tests feed the same events to twin chips kept outside the mixer, so
 * the expected samples come from the chips' own output and can be compared exactly. The chips are
 * fed during a frame, and end_frame then turns that frame into ring samples and capture data.
 * beeper() is null until an audio path exists, which either configure or start_capture sets up.
 */
#include "spectrum/classic_audio.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace spectrum {
namespace {

// Pops until the ring is empty. The loop tests whether a sample came back, not its value, so a
// silent 0.0 does not end it early.
std::vector<float> drain(AudioRing::Consumer& consumer) {
    std::vector<float> samples;
    while (const auto sample = consumer.pop()) samples.push_back(*sample);
    return samples;
}

// The value goes to whichever register was selected last, so the select must come first.
void write(Ay& ay, std::uint8_t reg, std::uint8_t value) {
    ay.select_register(reg);
    ay.write_register(value);
}

TEST(ClassicAudio, ConfigureSizesTheRingAndSourcesFollowTheModel) {
    ClassicAudio audio(kAudio48K);
    EXPECT_EQ(audio.beeper(), nullptr);
    EXPECT_EQ(audio.configure(44'100, nullptr).capacity(), 8158u);
    // Scaling 8158 by the rate would give about 2039 here, so the capacity is not simply
    // proportional to the rate.
    EXPECT_EQ(audio.configure(11'025, nullptr).capacity(), 2048u);
    EXPECT_NE(audio.beeper(), nullptr);
    EXPECT_EQ(audio.sources(), (std::vector<std::string>{"mixed", "beeper"}));
    EXPECT_EQ(ClassicAudio(kAudioPlus3).sources(), (std::vector<std::string>{"mixed", "beeper", "ay"}));
}

TEST(ClassicAudio, FortyEightKPushesTheBeeperStreamUnchanged) {
    ClassicAudio audio(kAudio48K);
    auto consumer = audio.configure(44'100, nullptr);
    Beeper twin(kAudio48K.clock_hz, 44'100);
    std::vector<float> expected;
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        // ear flips every 4000 T-states: false at 0 to 3000, true at 4000 to 7000. Three frames
        // make about 2,640 samples, well under the ring's 8158, so the drain after the loop still
        // finds them all.
        for (std::uint32_t t = 0; t < kAudio48K.frame_tstates; t += 1000) {
            const bool ear = (t / 4000) % 2 != 0;
            audio.beeper()->set_ula_outputs(ear, false, t);
            twin.set_ula_outputs(ear, false, t);
        }
        audio.end_frame(nullptr, frame);
        const auto samples = twin.end_frame(kAudio48K.frame_tstates);
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(drain(consumer), expected);
}

TEST(ClassicAudio, OneTwoEightKMixesBeeperAndAyClamped) {
    ClassicAudio audio(kAudio128K);
    Ay ay;
    auto consumer = audio.configure(44'100, &ay);
    EXPECT_DOUBLE_EQ(ay.tstates_per_sample, 3'546'900.0 / 44'100);
    // Copied after configure, so the twin starts with the sample period configure has just set.
    Ay twin_ay = ay;
    Beeper twin_beeper(kAudio128K.clock_hz, 44'100);
    for (Ay* chip : {&ay, &twin_ay}) {
        // 0x3F turns off tone and noise on the three channels, which leaves each at the steady
        // level of its volume register.
        write(*chip, 7, 0x3F);
        for (std::uint8_t reg = 8; reg <= 10; ++reg) write(*chip, reg, 0x0F);  // a constant 0.5 mix
    }
    audio.beeper()->set_ula_outputs(true, true, 100);  // level 25000, plus its overshoot
    twin_beeper.set_ula_outputs(true, true, 100);
    // Both chips advance in the same four-T-state steps, so their rounding agrees and the samples
    // can be compared for equality.
    for (std::uint32_t t = 0; t < kAudio128K.frame_tstates; t += 4) {
        ay.advance(4);
        twin_ay.advance(4);
    }
    audio.end_frame(&ay, 1);

    const auto beeper = twin_beeper.end_frame(kAudio128K.frame_tstates);
    const auto chip = twin_ay.mix_frame();
    std::vector<float> expected;
    for (std::size_t i = 0; i < std::max(beeper.size(), chip.size()); ++i) {
        const float b = i < beeper.size() ? beeper[i] : 0.0f;
        const float a = i < chip.size() ? chip[i] : 0.0f;
        expected.push_back(std::clamp(b + a, -1.0f, 1.0f));
    }
    const auto mixed = drain(consumer);
    EXPECT_EQ(mixed, expected);
    // A peak of exactly 1.0 shows that the sum did reach the clamp.
    EXPECT_EQ(*std::max_element(mixed.begin(), mixed.end()), 1.0f);
    EXPECT_TRUE(ay.channel_samples[0].empty());
}

TEST(ClassicAudio, WithoutAPathTheAyFrameIsDroppedAndNothingIsPushed) {
    ClassicAudio audio(kAudio128K);
    Ay ay;
    // No path was configured, yet end_frame must still empty the chip, or its sample vectors would
    // grow with each frame.
    ay.advance(70'908);
    audio.end_frame(&ay, 1);
    for (const auto& samples : ay.channel_samples) EXPECT_TRUE(samples.empty());
    EXPECT_EQ(audio.capture_status(), std::nullopt);
    EXPECT_FALSE(audio.capture_active());
}

TEST(ClassicAudio, UndrainedRingHoldsExactlyItsCapacity) {
    ClassicAudio audio(kAudio48K);
    auto consumer = audio.configure(44'100, nullptr);
    for (std::uint32_t frame = 1; frame <= 12; ++frame) audio.end_frame(nullptr, frame);  // ~10,500 samples
    EXPECT_EQ(drain(consumer).size(), 8158u);
}

TEST(ClassicAudio, CaptureConfiguresAPathRecordsItsFramesAndEndsAtTheLimit) {
    const auto dir = test_support::scratch_dir("classic_capture");
    ClassicAudio audio(kAudio128K);
    Ay ay;
    // Source 2 is the index of "ay" in sources(), 3 is the frame limit and the fourth argument the
    // current frame. The 48K lists two sources, so index 2 is refused before a file is created.
    auto refused = ClassicAudio(kAudio48K).start_capture(dir / "ay.wav", 2, 3, 0, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "audio source not supported by this machine");
    EXPECT_FALSE(std::filesystem::exists(dir / "ay.wav"));

    auto started = audio.start_capture(dir / "ay.wav", 2, 3, 40, &ay);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ((*started)["sample_rate"], 44'100);
    EXPECT_EQ((*started)["machine"], "128k");
    EXPECT_EQ((*started)["source"], "ay");
    EXPECT_EQ((*started)["channels"], 1);
    EXPECT_NE(audio.beeper(), nullptr);
    EXPECT_DOUBLE_EQ(ay.tstates_per_sample, 3'546'900.0 / 44'100);

    std::uint32_t samples = 0;
    // Started at frame 40 with a limit of 3, the capture takes frames 41, 42 and 43, and the third
    // end_frame closes it.
    for (std::uint32_t frame = 41; frame <= 43; ++frame) {
        EXPECT_TRUE(audio.capture_active());
        ay.advance(70'908);
        // Counted before end_frame, which empties the channel.
        samples += static_cast<std::uint32_t>(ay.channel_samples[0].size());
        audio.end_frame(&ay, frame);
    }
    EXPECT_FALSE(audio.capture_active());
    const auto status = audio.capture_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["executed_frames"], 3);
    EXPECT_EQ((*status)["end_frame"], 43);
    EXPECT_EQ((*status)["sample_frames"], samples);
    EXPECT_EQ((*status)["reason"], "frame_limit");
    EXPECT_EQ(std::filesystem::file_size(dir / "ay.wav"), 56u + samples * 4);
}

TEST(ClassicAudio, ReconfiguringEndsARunningCapture) {
    const auto dir = test_support::scratch_dir("classic_reconfigure");
    ClassicAudio audio(kAudio48K);
    auto consumer = audio.configure(48'000, nullptr);
    ASSERT_TRUE(audio.start_capture(dir / "mixed.wav", 0, 100, 0, nullptr));
    audio.end_frame(nullptr, 1);
    audio.configure(44'100, nullptr);
    EXPECT_FALSE(audio.capture_active());
    const auto status = audio.capture_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["reason"], "audio_reconfigured");
    EXPECT_EQ((*status)["active"], false);
    // The ended capture still reports the rate it was recorded at, not the new 44,100.
    EXPECT_EQ((*status)["sample_rate"], 48'000);
    EXPECT_EQ((*status)["source_stage"], "mixer_output");

    auto finished = audio.finish_capture("user");
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["reason"], "audio_reconfigured");  // nothing was running
}

}  // namespace
}  // namespace spectrum
