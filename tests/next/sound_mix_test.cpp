// The stereo mix: gains, clamping before the master gain, AY panning by the
// stereo enables, mono and ACB, and lists of unequal length.

#include "next/sound_mix.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace next {
namespace {

const std::vector<float> kOne = {1.0f};
const std::vector<float> kZero = {0.0f};

AyPanning both_sides() { return AyPanning{{{{true, true}, {true, true}, {true, true}}}, false, 0, false}; }

// The (left, right) pair that a single AY channel at 1.0 gives.
std::pair<float, float> ay_channel_pair(unsigned chip, unsigned channel, const AyPanning& panning) {
    MixSources sources;
    sources.beeper = kZero;  // keeps one sample frame when the AY is left out
    // The nine AY lists are grouped by chip, three channels each, so chip 2 channel 2 is list 8.
    sources.ay[chip * 3 + channel] = kOne;
    std::vector<float> out;
    mix_stereo(sources, MixLevels{}, panning, out);
    // The output is interleaved, left before right.
    return {out.at(0), out.at(1)};
}

TEST(SoundMix, GainsPerSourceAndHeadroom) {
    std::vector<float> out;
    MixSources beeper;
    beeper.beeper = kOne;
    mix_stereo(beeper, MixLevels{}, both_sides(), out);
    // With default levels only the source gain and the headroom remain: 0.18 * 0.7 = 0.126.
    EXPECT_FLOAT_EQ(out[0], 0.18f * 0.7f);
    EXPECT_FLOAT_EQ(out[1], 0.18f * 0.7f);

    MixSources dac;
    dac.dac_left = kOne;
    mix_stereo(dac, MixLevels{0.5f, 0.25f, 1.0f, 1.0f}, both_sides(), out);
    // The product is 0.14. The right side stays at 0 because each DAC list feeds its own side
    // alone.
    EXPECT_FLOAT_EQ(out[0], 0.25f * 1.6f * 0.5f * 0.7f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
}

TEST(SoundMix, ClampsBeforeTheMasterGain) {
    const std::vector<float> loud = {5.0f, -5.0f, 0.5f};
    MixSources sources;
    sources.beeper = loud;
    sources.dac_left = loud;
    sources.dac_right = loud;
    // With every source at 5.0 the sum is far above 1, so the mix is clamped to 1 and then scaled
    // to 0.7. A clamp placed last would let 1.0 through.
    for (auto& list : sources.ay) list = loud;
    std::vector<float> out;
    mix_stereo(sources, MixLevels{}, both_sides(), out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_FLOAT_EQ(out[0], 0.7f);
    // Index 3 is the right side of the second frame.
    EXPECT_FLOAT_EQ(out[3], -0.7f);
    for (const float v : out) EXPECT_LE(std::abs(v), 0.7f);
}

TEST(SoundMix, AyPanning) {
    const float g = kAyGain * kHeadroom;
    struct Case {
        const char* what;
        AyPanning panning;
        unsigned chip, channel;
        float left, right;
    };
    // Bit 1 of the mono mask is chip 1. Its three channels then go to every enabled side, here the
    // right one, whatever their usual place.
    AyPanning mono1_right{{{{true, true}, {false, true}, {true, true}}}, false, 0x02, false};
    AyPanning acb = both_sides();
    acb.acb = true;
    // Channel C belongs on the right in ABC order. With that side disabled it is dropped, not
    // moved to the left.
    AyPanning left_only{{{{true, false}, {true, true}, {true, true}}}, false, 0, false};
    const Case cases[] = {
        {"ABC: A left", both_sides(), 0, 0, g, 0},
        {"ABC: B centre", both_sides(), 0, 1, g, g},
        {"ABC: C right", both_sides(), 2, 2, 0, g},
        {"ACB: B right", acb, 1, 1, 0, g},
        {"ACB: C centre", acb, 1, 2, g, g},
        {"mono chip 1, right enable only: A", mono1_right, 1, 0, 0, g},
        {"mono chip 1, right enable only: C", mono1_right, 1, 2, 0, g},
        {"left enable only: C silent", left_only, 0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [left, right] = ay_channel_pair(c.chip, c.channel, c.panning);
        EXPECT_FLOAT_EQ(left, c.left) << c.what;
        EXPECT_FLOAT_EQ(right, c.right) << c.what;
    }
    AyPanning silenced = both_sides();
    silenced.silenced = true;
    // The silent beeper list still provides one frame, so the result is a pair of zeros and not an
    // empty output.
    EXPECT_EQ(ay_channel_pair(0, 1, silenced), (std::pair<float, float>{0.0f, 0.0f}));
    // The same three register bytes must yield all three settings at once, so none may disturb
    // another.
    EXPECT_EQ(AyPanning::from_nextregs({}, 0x02, 0x20, 0x40).mono, 0x02);
    EXPECT_TRUE(AyPanning::from_nextregs({}, 0x02, 0x20, 0x40).silenced);
    EXPECT_TRUE(AyPanning::from_nextregs({}, 0x02, 0x20, 0x40).acb);
}

TEST(SoundMix, ShortListsRepeatTheirLastValue) {
    const std::vector<float> longer = {0.0f, 0.0f, 0.0f};
    const std::vector<float> shorter = {0.5f};
    MixSources sources;
    sources.beeper = longer;
    sources.dac_left = shorter;
    std::vector<float> out;
    mix_stereo(sources, MixLevels{}, both_sides(), out);
    ASSERT_EQ(out.size(), 6u);
    // Index 4 is the left side of the third frame, past the end of the one-sample list: 0.5 * 1.6
    // * 0.7 = 0.56.
    EXPECT_FLOAT_EQ(out[4], 0.5f * 1.6f * 0.7f);

    std::vector<float> sum;
    std::array<std::span<const float>, 9> ay{};
    ay[0] = longer;
    ay[4] = shorter;
    // Here a list that has run out adds nothing, so 0.5 appears in the first of the three frames
    // only.
    sum_ay(ay, 3, sum);
    EXPECT_EQ(sum, (std::vector<float>{0.5f, 0.0f, 0.0f})) << "the per-source sum does not repeat";
    // The vector is used again on purpose of the check: sum_dac replaces its contents, otherwise
    // the first frame would be 1.0.
    sum_dac(shorter, longer, 3, sum);
    EXPECT_EQ(sum, (std::vector<float>{0.5f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace next
