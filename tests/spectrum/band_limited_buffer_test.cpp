/*
 * Checks the resampler that turns level changes stamped in clock ticks into 16-bit samples at an
 * output rate. add_delta puts a step at a time within the frame, end_frame turns the frame's
 * length into available samples, and read_samples takes them out. The tests hold the sample counts
 * against the exact ratio of rate to clock, and look at a step's place, height and decay.
 */
#include "spectrum/band_limited_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace spectrum {
namespace {

std::vector<std::int16_t> read_all(BandLimitedBuffer& buffer) {
    std::vector<std::int16_t> out(buffer.samples_available());
    out.resize(buffer.read_samples(out));
    return out;
}

TEST(BandLimitedBuffer, EveryKernelPhaseSumsToUnity) {
    // A step thus settles at the same height wherever it falls between two samples.
    for (const auto& phase : BandLimitedBuffer::kernel()) {
        EXPECT_EQ(std::accumulate(phase.begin(), phase.end(), 0), 1 << BandLimitedBuffer::kKernelBits);
    }
}

TEST(BandLimitedBuffer, FramesYieldClockTimesRateSamplesCarryingTheFraction) {
    struct Case {
        const char* what;
        std::uint32_t clock, rate, frame;
    };
    const Case cases[] = {
        {"48K at 44.1 kHz", 3'500'000, 44'100, 69'888},
        {"128K at 44.1 kHz", 3'546'900, 44'100, 70'908},
        {"128K at 48 kHz", 3'546'900, 48'000, 70'908},
        {"48K at 11.025 kHz", 3'500'000, 11'025, 69'888},
        {"128K at 192 kHz", 3'546'900, 192'000, 70'908},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for a fifth of a second, about ten frames, though each frame is read at once.
        BandLimitedBuffer buffer(c.rate / 5);
        buffer.set_rates(c.clock, c.rate);
        std::uint64_t total = 0;
        for (int frame = 1; frame <= 100; ++frame) {
            buffer.end_frame(c.frame);
            const std::size_t count = read_all(buffer).size();
            const double exact = static_cast<double>(c.frame) * c.rate / c.clock;
            EXPECT_NEAR(static_cast<double>(count), exact, 1.0);
            total += count;
            // At 44.1 kHz a 48K frame is worth 880.59 samples. Dropping the fraction each time
            // would leave the total almost 59 short after 100 frames, far outside this tolerance.
            const double exact_total = static_cast<double>(c.frame) * frame * c.rate / c.clock;
            EXPECT_NEAR(static_cast<double>(total), exact_total, 1.0);
        }
    }
}

TEST(BandLimitedBuffer, StepRisesToItsLevelAtItsTimeThenDecaysToZero) {
    BandLimitedBuffer buffer(8820);
    buffer.set_rates(3'500'000, 44'100);
    // A step at 1000 T-states, 12.6 samples in; the kernel delays it by half its width.
    buffer.add_delta(1000, 20000);
    buffer.end_frame(69'888);
    const auto out = read_all(buffer);
    const std::size_t centre = 13 + BandLimitedBuffer::kTaps / 2 - 1;
    // Adding 3 to the index avoids an unsigned subtraction that could wrap. The last three samples
    // before the centre are left out because the step may already be rising there.
    for (std::size_t i = 0; i + 3 < centre; ++i) EXPECT_NEAR(out[i], 0, 300) << i;
    const auto peak = *std::max_element(out.begin(), out.end());
    EXPECT_GT(peak, 19000);
    EXPECT_LT(peak, 20000 * 1.13);  // band-limiting rings a little, no more
    EXPECT_GT(out[centre + 8], 19000);
    // The high-pass lets a held level fade, by 1/512 a sample.
    EXPECT_NEAR(out[centre + 400], 20000 * std::exp(-400.0 / 512), 500);
    // Ten frames make some 8,806 samples, just inside the buffer's 8,820 and long enough for the
    // level to reach exactly 0.
    buffer.end_frame(69'888 * 10);
    const auto later = read_all(buffer);
    EXPECT_EQ(later.back(), 0);
}

TEST(BandLimitedBuffer, OppositeStepsCancelAndBufferedStepsSurviveAPartialRead) {
    BandLimitedBuffer buffer(8820);
    buffer.set_rates(3'500'000, 44'100);
    buffer.add_delta(500, 10000);
    buffer.add_delta(500, -10000);
    buffer.end_frame(69'888);
    for (const std::int16_t sample : read_all(buffer)) EXPECT_EQ(sample, 0);

    BandLimitedBuffer whole(8820), split(8820);
    for (auto* b : {&whole, &split}) {
        b->set_rates(3'500'000, 44'100);
        b->add_delta(30'000, -12000);
        b->end_frame(69'888);
    }
    const auto expected = read_all(whole);
    std::vector<std::int16_t> first(100);
    // The step lies about 378 samples in, so it is still unread when the first 100 are taken and
    // must come out unchanged in the rest.
    ASSERT_EQ(split.read_samples(first), 100u);
    auto rest = read_all(split);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, expected);
}

}  // namespace
}  // namespace spectrum
