/*
 * Checks two sound sources that keep a current level and turn each change of it into a
 * band-limited step. The beeper combines the ear, mic and tape bits into one level; the DAC adds
 * its four channels in pairs, one pair for each side. Both take time-stamped writes, and end_frame
 * then makes the frame's samples. The tests look at the levels directly and at the sample peaks,
 * which ringing and decay move somewhat off the level.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "spectrum/beeper.hpp"
#include "spectrum/dac.hpp"

namespace spectrum {
namespace {

constexpr std::uint32_t kClock48 = 3'500'000;
constexpr std::uint32_t kFrame48 = 69'888;

std::vector<float> frame_of(Beeper& beeper) {
    const auto samples = beeper.end_frame(kFrame48);
    return {samples.begin(), samples.end()};
}

// A step's peak: its level plus the band-limited overshoot.
void expect_step_peak(std::span<const float> samples, std::int32_t level) {
    float largest = 0.0f;
    for (const float s : samples) largest = std::max(largest, std::abs(s));
    // Full scale is 32767: a level of 20000 is 0.610, so its peak may lie from 0.580 to 0.690. The
    // sign is ignored.
    EXPECT_GE(largest, 0.95f * level / 32767.0f);
    EXPECT_LE(largest, 1.13f * level / 32767.0f);
}

float peak(std::span<const float> samples) {
    float largest = 0.0f;
    for (const float s : samples) largest = std::max(largest, std::abs(s));
    return largest;
}

TEST(Beeper, LevelFollowsEarMicAndTape) {
    struct Case {
        const char* what;
        bool ear, mic, tape;
        std::int32_t level;
    };
    // Ear adds 20000, and 5000 comes on top when mic and tape differ, so mic and tape together add
    // nothing.
    const Case cases[] = {
        {"silent", false, false, false, 0},       {"mic, tape low", false, true, false, 5000},
        {"mic and tape cancel", false, true, true, 0}, {"tape alone", false, false, true, 5000},
        {"ear", true, false, false, 20000},       {"ear and mic", true, true, false, 25000},
        {"ear, mic and tape", true, true, true, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Beeper::level_of(c.ear, c.mic, c.tape), c.level);
        Beeper beeper(kClock48, 44'100);
        // The tape goes in first and must still count when the other two bits are written.
        beeper.set_tape_input(c.tape, 0);
        beeper.set_ula_outputs(c.ear, c.mic, 10);
        EXPECT_EQ(beeper.level(), c.level);
    }
}

TEST(Beeper, EarEdgeIsHeardWhereTheStepWasStampedAndRepeatsAddNothing) {
    Beeper beeper(kClock48, 44'100);
    beeper.set_ula_outputs(true, false, 35'000);  // half way through the frame
    beeper.set_ula_outputs(true, false, 36'000);  // same bits: no step
    const auto samples = frame_of(beeper);
    // 35,000 × 44,100 / 3,500,000 = 441. The int product, about 1.54 billion, still fits 32 bits.
    const std::size_t edge = 35'000 * 44'100 / kClock48;
    // The kernel spreads a step only to later samples, so those before the edge stay at exactly 0.
    EXPECT_EQ(peak(std::span(samples).first(edge)), 0.0f);
    expect_step_peak(samples, 20000);
    // One step only: once it has settled, no edge of the opposite sign follows.
    const auto settled = std::span(samples).subspan(edge + BandLimitedBuffer::kTaps);
    // By the end of the frame, some 440 samples after the step, the high-pass has brought 0.61
    // down to about 0.26, still above this limit.
    EXPECT_GT(*std::min_element(settled.begin(), settled.end()), 0.2f);
}

TEST(Beeper, SilentFrameStillYieldsFrameLengthOfSamples) {
    Beeper beeper(kClock48, 44'100);
    for (int frame = 0; frame < 3; ++frame) {
        const auto samples = frame_of(beeper);
        EXPECT_NEAR(static_cast<double>(samples.size()), double(kFrame48) * 44'100 / kClock48, 1.0);
        EXPECT_EQ(peak(samples), 0.0f);
    }
}

TEST(Beeper, RateChangeRestartsFromTheHeldInputs) {
    Beeper held(kClock48, 44'100);
    held.set_ula_outputs(true, false, 0);
    // The step is played out in the old buffer first, so the one seen after the rate change can
    // only come from the held level.
    frame_of(held);
    held.set_sample_rate(kClock48, 48'000);
    EXPECT_EQ(held.level(), 20000);
    const auto after = held.end_frame(kFrame48);
    EXPECT_NEAR(static_cast<double>(after.size()), double(kFrame48) * 48'000 / kClock48, 1.0);
    expect_step_peak(after, 20000);  // the new buffer starts with the +20000 step

    Beeper quiet(kClock48, 44'100);
    quiet.set_sample_rate(kClock48, 48'000);
    EXPECT_EQ(peak(quiet.end_frame(kFrame48)), 0.0f);
}

TEST(Dac, LevelsOfChannelPairs) {
    struct Case {
        const char* what;
        Dac::Channels channels;
        std::int32_t left, right;
    };
    // Each byte counts from 0x80, and a pair's sum is scaled by 60: 0x00 and 0xFF give (-128 +
    // 127) × 60 = -60.
    const Case cases[] = {
        {"mid values", Dac::kSilent, 0, 0},
        {"left at maximum", {0xFF, 0xFF, 0x80, 0x80}, 15240, 0},
        {"right at minimum", {0x80, 0x80, 0x00, 0x00}, 0, -15360},
        {"mixed pair", {0x00, 0xFF, 0xFF, 0x00}, -60, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Channels given at construction and channels written one by one must lead to the same
        // levels.
        Dac rebuilt(3'546'900, 44'100, c.channels);
        EXPECT_EQ(rebuilt.left_level(), c.left);
        EXPECT_EQ(rebuilt.right_level(), c.right);
        Dac written(3'546'900, 44'100);
        for (unsigned channel = 0; channel < 4; ++channel) written.write_channel(0, channel, c.channels[channel]);
        EXPECT_EQ(written.left_level(), c.left);
        EXPECT_EQ(written.right_level(), c.right);
    }
}

TEST(Dac, FreshDacIsSilentAndAChannelWriteStepsOnlyItsSide) {
    Dac dac(3'546'900, 44'100);
    dac.end_frame(70'908);
    EXPECT_EQ(peak(dac.left_samples()), 0.0f);
    EXPECT_EQ(peak(dac.right_samples()), 0.0f);
    EXPECT_NEAR(static_cast<double>(dac.left_samples().size()), 70'908.0 * 44'100 / 3'546'900, 1.0);

    // Channel 2 belongs to the right side, whose level goes from 0 to 127 × 60 = 7620.
    dac.write_channel(1000, 2, 0xFF);
    dac.end_frame(70'908);
    EXPECT_EQ(peak(dac.left_samples()), 0.0f);
    expect_step_peak(dac.right_samples(), 127 * 60);
}

}  // namespace
}  // namespace spectrum
