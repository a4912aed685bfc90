/*
 * Exercises a sound chip with three channels driven by tone, noise and envelope generators.
 * Registers are set by a select followed by a write, advance moves time on in T-states, and
 * finished samples collect in channel_samples until mix_frame combines them or discard_frame drops
 * them. Several tests set the sample rate to one sample per generator tick, so that a sample's
 * index tells which tick made it. Others compare state fields directly, or run two chips side by
 * side that differ only in amplitude.
 */
#include "spectrum/ay.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace spectrum {
namespace {

// The register stays selected afterwards, so a read_register right after this call returns what
// was stored.
void write(Ay& ay, std::uint8_t reg, std::uint8_t value) {
    ay.select_register(reg);
    ay.write_register(value);
}

// A chip that makes one sample per generator tick.
Ay tick_sampled_chip() {
    Ay ay;
    ay.set_sample_rate(Ay::kTstatesPerTick);
    return ay;
}

// On a chip from tick_sampled_chip, entry i is the output after tick i + 1. The samples are copied
// out before discard_frame clears them, so the next run starts again at index 0 while the
// generators keep their state.
std::vector<float> run_ticks(Ay& ay, unsigned channel, unsigned ticks) {
    ay.advance(ticks * Ay::kTstatesPerTick);
    std::vector<float> samples = ay.channel_samples[channel];
    ay.discard_frame();
    return samples;
}

TEST(Ay, RegisterWritesKeepOnlyTheirBits) {
    struct Case {
        std::uint8_t reg, stored;
    };
    // Each register is given all ones, so what reads back is its mask: R1 keeps four bits, R6 five
    // and R7 all eight.
    const Case cases[] = {{0, 0xFF}, {1, 0x0F},  {2, 0xFF},  {3, 0x0F},  {4, 0xFF},  {5, 0x0F},  {6, 0x1F},  {7, 0xFF},
                          {8, 0x1F}, {9, 0x1F},  {10, 0x1F}, {11, 0xFF}, {12, 0xFF}, {13, 0x0F}, {14, 0xFF}, {15, 0xFF}};
    Ay ay;
    for (const Case& c : cases) {
        write(ay, c.reg, 0xFF);
        EXPECT_EQ(ay.read_register(), c.stored) << "R" << int(c.reg);
        EXPECT_EQ(ay.register_values[c.reg], c.stored);
    }
    // Only the low four bits select: 0x1E becomes 14.
    ay.select_register(0x1E);
    EXPECT_EQ(ay.selected, 14);
}

TEST(Ay, VolumeTables) {
    // In the first mode the 32 indices share 16 levels in pairs, so index 31 is entry 15; in the
    // second the levels are counted in 255ths.
    EXPECT_FLOAT_EQ(Ay::volume(true, 0), 0.0f);
    EXPECT_FLOAT_EQ(Ay::volume(true, 3), 0.01374f);   // fixed level 1
    EXPECT_FLOAT_EQ(Ay::volume(true, 17), 0.16913f);  // index 17 → entry 8
    EXPECT_FLOAT_EQ(Ay::volume(true, 31), 1.0f);
    EXPECT_FLOAT_EQ(Ay::volume(false, 1), 1 / 255.0f);
    EXPECT_FLOAT_EQ(Ay::volume(false, 24), 84 / 255.0f);
    EXPECT_FLOAT_EQ(Ay::volume(false, 31), 1.0f);
}

TEST(Ay, FixedLevelWithEverythingGatedOffIsConstantAndAZeroAmplitudeIsSilent) {
    Ay ay;
    // All tone and noise gates are off, which leaves channel A at its level instead of silencing
    // it. The mix is then 1.0 + 0 + 0, divided by three and halved: about 0.1667.
    write(ay, 7, 0x3F);
    write(ay, 8, 0x0F);
    ay.advance(70'908);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(ay.channel_samples[0].empty());
    for (const float s : ay.channel_samples[0]) EXPECT_FLOAT_EQ(s, 1.0f);
    for (const float s : ay.mix_frame()) EXPECT_NEAR(s, 1.0f / 3 * 0.5f, 1e-6);
    EXPECT_TRUE(ay.channel_samples[0].empty());

    Ay silent;
    write(silent, 7, 0x00);
    write(silent, 8, 0x00);
    write(silent, 13, 0x0C);  // a rising envelope, unused by a zero amplitude
    silent.advance(70'908);
    for (const float s : silent.channel_samples[0]) EXPECT_EQ(s, 0.0f);
}

TEST(Ay, ToneHalfWaveLastsThePeriodInTicksAndPeriodZeroActsAsOne) {
    const unsigned periods[] = {0, 1, 2, 5, 253, 0xFFF};
    for (const unsigned period : periods) {
        SCOPED_TRACE(period);
        Ay ay = tick_sampled_chip();
        write(ay, 0, period & 0xFF);
        write(ay, 1, period >> 8);
        write(ay, 7, 0x3E);  // tone A only
        write(ay, 8, 0x0F);
        const unsigned half = period == 0 ? 1 : period;
        // Three full waves and one tick more. With period 2 the samples run 1, 1, 0, 0, 1, 1 and
        // so on, just as (i / 2) % 2 predicts.
        const auto samples = run_ticks(ay, 0, 6 * half + 1);
        // Toggles on the first tick, then every half wave.
        for (unsigned i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i], (i / half) % 2 == 0 ? 1.0f : 0.0f) << i;
        }
    }
}

TEST(Ay, NoisePeriodStretchesTheSameSequence) {
    auto noise = [](unsigned period, unsigned ticks) {
        Ay ay = tick_sampled_chip();
        write(ay, 6, static_cast<std::uint8_t>(period));
        write(ay, 7, 0x37);  // noise A only
        write(ay, 8, 0x0F);
        return run_ticks(ay, 0, ticks);
    };
    const auto one = noise(1, 400);
    EXPECT_EQ(noise(0, 400), one);
    const auto three = noise(3, 1200);
    // With period 3 the noise steps on every third tick, so sample 3i must match sample i of
    // period 1; 1200 ticks cover the same 400 steps.
    for (unsigned i = 0; i < one.size(); ++i) ASSERT_EQ(three[3 * i], one[i]) << i;
    // Both levels must occur, or constant outputs would satisfy the comparisons above.
    EXPECT_NE(std::count(one.begin(), one.end(), 1.0f), 0);
    EXPECT_NE(std::count(one.begin(), one.end(), 0.0f), 0);
}

TEST(Ay, EnvelopeShapes) {
    // Volume after 0, 16, 31, 32, 48, 63, 64 and 80 envelope periods.
    constexpr unsigned checkpoints[] = {0, 16, 31, 32, 48, 63, 64, 80};
    using Curve = std::array<std::uint8_t, 8>;
    constexpr Curve fall_once = {31, 15, 0, 0, 0, 0, 0, 0};
    constexpr Curve rise_once = {0, 16, 31, 0, 0, 0, 0, 0};
    // Each row is read at the checkpoints above. Shape 10 falls from 31 to 0 over the first 32
    // periods and rises over the next 32, so period 48 finds it at 16, and period 64 starts the
    // next fall at 31.
    const Curve shapes[16] = {
        fall_once, fall_once, fall_once, fall_once, rise_once, rise_once, rise_once, rise_once,
        {31, 15, 0, 31, 15, 0, 31, 15},  // 8: saw down
        fall_once,                       // 9
        {31, 15, 0, 0, 16, 31, 31, 15},  // 10: triangle, falling first
        {31, 15, 0, 31, 31, 31, 31, 31}, // 11: fall, then hold high
        {0, 16, 31, 0, 16, 31, 0, 16},   // 12: saw up
        {0, 16, 31, 31, 31, 31, 31, 31}, // 13: rise and hold
        {0, 16, 31, 31, 15, 0, 0, 16},   // 14: triangle, rising first
        rise_once,                       // 15
    };
    for (unsigned shape = 0; shape < 16; ++shape) {
        SCOPED_TRACE(shape);
        Ay ay = tick_sampled_chip();
        // With an envelope period of 1, one tick is one envelope step, so the checkpoints can be
        // counted in ticks.
        write(ay, 11, 1);
        write(ay, 13, static_cast<std::uint8_t>(shape));
        unsigned clocks = 0;
        for (unsigned k = 0; k < std::size(checkpoints); ++k) {
            // Only the distance from the last checkpoint is run, since the chip keeps its state.
            // The first run is of zero ticks and shows the starting volume.
            run_ticks(ay, 0, checkpoints[k] - clocks);
            clocks = checkpoints[k];
            EXPECT_EQ(ay.envelope_volume, shapes[shape][k]) << "after " << clocks << " periods";
        }
    }
}

TEST(Ay, EnvelopePeriodSetsTheStepLengthAndDrivesEnvelopeChannels) {
    Ay ay = tick_sampled_chip();
    // With tone and noise gated off, the samples show the envelope level itself.
    write(ay, 7, 0x3F);
    write(ay, 8, 0x10);  // channel A follows the envelope
    write(ay, 11, 3);
    write(ay, 13, 0x0D);  // rise and hold
    // 106 ticks make 35 steps of three, more than the 31 needed to reach the top, so the last
    // sample shows the hold.
    const auto samples = run_ticks(ay, 0, 3 * 32 + 10);
    EXPECT_FLOAT_EQ(samples[1], Ay::volume(true, 0));
    EXPECT_FLOAT_EQ(samples[2], Ay::volume(true, 1));  // first step after three ticks
    // Index 62 is tick 63, when 21 steps are done.
    EXPECT_FLOAT_EQ(samples[3 * 20 + 2], Ay::volume(true, 21));
    EXPECT_FLOAT_EQ(samples.back(), 1.0f);
}

TEST(Ay, SamplesFollowTheTstateRate) {
    Ay ay;
    ay.advance(80);  // below one sample's 80.43 T-states
    EXPECT_TRUE(ay.channel_samples[0].empty());
    EXPECT_DOUBLE_EQ(ay.tstate_accumulator, 80.0);
    ay.advance(1);
    EXPECT_EQ(ay.channel_samples[0].size(), 1u);

    Ay frames;
    std::size_t total = 0;
    for (int frame = 1; frame <= 50; ++frame) {
        // 70,908 is a multiple of 12, so the steps add up to exactly one frame.
        for (int t = 0; t < 70'908; t += 12) frames.advance(12);
        const std::size_t count = frames.mix_frame().size();
        // A frame is worth about 881.6 samples. The remainder must carry over mix_frame, or the
        // total below would come out short.
        EXPECT_TRUE(count == 881 || count == 882) << count;
        total += count;
    }
    EXPECT_EQ(total, static_cast<std::size_t>(50 * 70'908 / Ay::kDefaultTstatesPerSample));
}

// The generators' state, which the amplitudes never change.
void expect_same_generators(const Ay& a, const Ay& b) {
    EXPECT_EQ(a.tone_counters, b.tone_counters);
    EXPECT_EQ(a.tone_outputs, b.tone_outputs);
    EXPECT_EQ(a.noise_counter, b.noise_counter);
    EXPECT_EQ(a.noise_lfsr, b.noise_lfsr);
    EXPECT_EQ(a.noise_output, b.noise_output);
    EXPECT_EQ(a.envelope_counter, b.envelope_counter);
    EXPECT_EQ(a.envelope_step, b.envelope_step);
    EXPECT_EQ(a.envelope_volume, b.envelope_volume);
    EXPECT_EQ(a.envelope_first_cycle, b.envelope_first_cycle);
    EXPECT_EQ(a.envelope_inverted, b.envelope_inverted);
    // Compared exactly, though these are doubles: the shortcut has to add up time to the same last
    // bit, or a later sample could fall on a different tick.
    EXPECT_EQ(a.tstate_accumulator, b.tstate_accumulator);
    EXPECT_EQ(a.tick_fraction, b.tick_fraction);
    EXPECT_EQ(a.envelope_tick_fraction, b.envelope_tick_fraction);
    // Only the number of samples is compared, as the silent chip's are all zero.
    EXPECT_EQ(a.channel_samples[0].size(), b.channel_samples[0].size());
}

// A chip with every amplitude 0 is silent, and takes a shortcut; its
// generators must still end where those of an audible chip do, so that it
// sounds the same once an amplitude is set.
TEST(Ay, ASilentChipsGeneratorsRunAsAnAudibleOnes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
        double tstates_per_sample;
    };
    const Case cases[] = {
        {"power-on registers", {}, Ay::kDefaultTstatesPerSample},
        {"short periods", {{0, 1}, {2, 2}, {4, 3}, {6, 1}, {7, 0}, {11, 1}, {13, 0x08}}, Ay::kDefaultTstatesPerSample},
        {"long periods", {{0, 0xFF}, {1, 0x0F}, {3, 0x03}, {6, 31}, {11, 0x00}, {12, 0x03}, {13, 0x0E}},
         Ay::kDefaultTstatesPerSample},
        {"envelope that holds", {{0, 7}, {6, 5}, {11, 2}, {13, 0x0B}}, Ay::kDefaultTstatesPerSample},
        {"low output rate", {{0, 40}, {2, 33}, {4, 90}, {6, 17}, {11, 9}, {13, 0x0A}}, 3546900.0 / 8000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ay silent;
        Ay audible;
        for (Ay* ay : {&silent, &audible}) {
            ay->set_sample_rate(c.tstates_per_sample);
            for (const auto& [reg, value] : c.writes) write(*ay, reg, value);
        }
        // One channel follows the envelope and two have fixed levels. Only this chip gets them, so
        // the other stays on the silent path.
        write(audible, 8, 0x10);
        write(audible, 9, 0x0F);
        write(audible, 10, 0x07);
        for (unsigned step = 0; step < 6000; ++step) {
            // Spans of 4 to 23 T-states end at varying points within a tick and a sample, which
            // puts the carried fractions to the test.
            const std::uint32_t tstates = 4 + step % 20;
            silent.advance(tstates);
            audible.advance(tstates);
            // Both paths must deal in the same way with a counter that is already past its new
            // period.
            if (step == 3000) {
                // Periods below the running counters.
                for (Ay* ay : {&silent, &audible}) {
                    write(*ay, 0, 1);
                    write(*ay, 1, 0);
                    write(*ay, 6, 1);
                    write(*ay, 11, 1);
                    write(*ay, 12, 0);
                }
            }
        }
        // Long spans, as a machine that runs its chips between port writes.
        for (unsigned span = 0; span < 8; ++span) {
            silent.advance(30011);
            audible.advance(30011);
        }
        expect_same_generators(silent, audible);
        for (const auto& samples : silent.channel_samples) {
            EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), static_cast<long>(samples.size()));
        }

        // The samples so far differ by design. They are dropped, so that the last comparison sees
        // only those made once the amplitudes match.
        silent.discard_frame();
        audible.discard_frame();
        for (std::uint8_t reg = 8; reg <= 10; ++reg) {
            audible.select_register(reg);
            write(silent, reg, audible.read_register());
        }
        for (unsigned step = 0; step < 2000; ++step) {
            silent.advance(7);
            audible.advance(7);
        }
        expect_same_generators(silent, audible);
        EXPECT_EQ(silent.channel_samples, audible.channel_samples);
    }
}

TEST(Ay, MixUsesTheLongestChannelWithMissingEntriesAsZero) {
    Ay ay;
    ay.channel_samples[0] = {0.3f, 0.6f, 0.9f};
    ay.channel_samples[1] = {0.3f};
    ay.channel_samples[2] = {};
    const auto mix = ay.mix_frame();
    ASSERT_EQ(mix.size(), 3u);
    // 0.3 + 0.3 + 0 is divided by three and halved, giving 0.1. The divisor stays three where
    // channels have run out, so 0.9 alone gives 0.15.
    EXPECT_FLOAT_EQ(mix[0], 0.6f / 3 * 0.5f);
    EXPECT_FLOAT_EQ(mix[1], 0.6f / 3 * 0.5f);
    EXPECT_FLOAT_EQ(mix[2], 0.9f / 3 * 0.5f);
    for (const auto& samples : ay.channel_samples) EXPECT_TRUE(samples.empty());
}

TEST(Ay, ResetRestoresPowerOnStateButKeepsTheRate) {
    Ay ay;
    // This differs from the default rate, so the check after the reset can tell a kept rate from a
    // restored one.
    ay.set_sample_rate(3'546'900.0 / 48'000);
    ay.ay_mode = false;
    write(ay, 13, 0x0B);
    write(ay, 8, 0x1F);
    ay.advance(10'000);
    ay.reset();
    EXPECT_EQ(ay.register_values, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(ay.selected, 0);
    EXPECT_EQ(ay.noise_lfsr, 1u);
    EXPECT_TRUE(ay.envelope_first_cycle);
    EXPECT_EQ(ay.envelope_volume, 0);
    EXPECT_EQ(ay.tstate_accumulator, 0.0);
    EXPECT_FALSE(ay.ay_mode);
    EXPECT_DOUBLE_EQ(ay.tstates_per_sample, 3'546'900.0 / 48'000);
    EXPECT_TRUE(ay.holds_invariants());
}

TEST(Ay, RestoredRecordsOutsideTheInvariantsAreRecognised) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(Ay&);
    };
    const Case cases[] = {
        {"selected register", [](Ay& ay) { ay.selected = 16; }},
        {"envelope step", [](Ay& ay) { ay.envelope_step = 32; }},
        {"envelope volume", [](Ay& ay) { ay.envelope_volume = 200; }},
        {"zero rate", [](Ay& ay) { ay.tstates_per_sample = 0.0; }},
        {"accumulator", [](Ay& ay) { ay.tstate_accumulator = 1e300; }},
        {"tick fraction", [](Ay& ay) { ay.tick_fraction = -1.0; }},
    };
    EXPECT_TRUE(Ay{}.holds_invariants());
    for (const Case& c : cases) {
        // Each case starts from a fresh chip, so only the one spoiled field can make
        // holds_invariants fail. A selected register of 16, for instance, is one past the last
        // index of register_values.
        Ay ay;
        c.spoil(ay);
        EXPECT_FALSE(ay.holds_invariants()) << c.what;
    }
}

}  // namespace
}  // namespace spectrum
