/*
 * Checks a bounded queue of float samples whose two ends, a producer and a consumer, come as a
 * pair from one make call. The tests push on one end and pop on the other: a full queue refuses
 * new samples rather than overwrite old ones, and an empty one pops nullopt. Small capacities
 * bring frames up against the last free slot, and the last test runs the two ends on separate
 * threads.
 */
#include "spectrum/audio_ring.hpp"

#include <array>
#include <thread>

#include <gtest/gtest.h>

namespace spectrum {
namespace {

TEST(AudioRing, CapacityIsAbout185MillisecondsAndNeverBelow2048) {
    struct Case {
        std::uint32_t rate;
        unsigned channels;
        std::size_t capacity;
    };
    // The product of rate and channels is scaled by 0.185 before it is truncated: 44,100 Hz stereo
    // gives 16,317, not twice 8,158. Low rates meet the floor, as 11,025 Hz mono would need only
    // 2,039.
    const Case cases[] = {{44'100, 1, 8158}, {48'000, 1, 8880}, {11'025, 1, 2048},
                          {44'100, 2, 16317}, {48'000, 2, 17760}, {8'000, 2, 2960}, {5'000, 2, 2048}};
    for (const Case& c : cases) {
        EXPECT_EQ(AudioRing::capacity_for(c.rate, c.channels), c.capacity) << c.rate << " Hz, " << c.channels;
    }
}

TEST(AudioRing, FullRingDropsTheNewestAndKeepsOrder) {
    auto [producer, consumer] = AudioRing::make(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(producer.push(float(i)));
    EXPECT_FALSE(producer.push(99.0f));
    EXPECT_EQ(consumer.pop(), 0.0f);
    EXPECT_TRUE(producer.push(4.0f));  // room seen again after one read
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(consumer.pop(), float(i));
    EXPECT_EQ(consumer.pop(), std::nullopt);
}

TEST(AudioRing, StereoFramesAreStoredWholeOrNotAtAll) {
    auto [producer, consumer] = AudioRing::make(5);  // an odd capacity
    const std::array<float, 2> frame1 = {1.0f, -1.0f}, frame2 = {2.0f, -2.0f}, frame3 = {3.0f, -3.0f};
    EXPECT_EQ(producer.push_frames(frame1, 2), 1u);
    EXPECT_EQ(producer.push_frames(frame2, 2), 1u);
    EXPECT_EQ(producer.push_frames(frame3, 2), 0u);  // one free slot: nothing stored
    for (const float expected : {1.0f, -1.0f, 2.0f, -2.0f}) EXPECT_EQ(consumer.pop(), expected);
    EXPECT_EQ(consumer.pop(), std::nullopt);
}

TEST(AudioRing, AFramesListIsStoredWholeFramesFirstUntilFull) {
    auto [producer, consumer] = AudioRing::make(7);
    const std::array<float, 8> frames = {1, -1, 2, -2, 3, -3, 4, -4};
    EXPECT_EQ(producer.push_frames(std::span(frames).first(3), 2), 1u);  // the odd sample is no frame
    // Two slots are taken, so five are free: two frames fit and one slot stays empty, since half a
    // frame would swap the sides for later reads.
    EXPECT_EQ(producer.push_frames(frames, 2), 2u);                      // room for two more of four
    EXPECT_EQ(producer.push_frames(frames, 2), 0u);
    for (int i = 0; i < 4; ++i) consumer.pop();
    EXPECT_EQ(producer.push_frames(std::span(frames).subspan(4), 2), 2u);  // around the end of the slots
    for (const float expected : {2.0f, -2.0f, 3.0f, -3.0f, 4.0f, -4.0f}) EXPECT_EQ(consumer.pop(), expected);
    EXPECT_EQ(consumer.pop(), std::nullopt);
}

TEST(AudioRing, EitherEndOutlivesTheOther) {
    auto [producer, consumer] = AudioRing::make(8);
    producer.push(0.25f);
    {
        // The moved-to end dies with the block, so the storage must live until both ends are gone.
        auto gone = std::move(producer);
    }
    EXPECT_EQ(consumer.pop(), 0.25f);
    auto [producer2, consumer2] = AudioRing::make(8);
    {
        auto gone = std::move(consumer2);
    }
    EXPECT_TRUE(producer2.push(1.0f));
}

TEST(AudioRing, ConcurrentProducerAndConsumerSeeEverySampleInOrder) {
    constexpr int kSamples = 200'000;
    // Far smaller than the sample count, so the slots are reused hundreds of times.
    auto [producer, consumer] = AudioRing::make(257);
    std::thread reader([&consumer = consumer] {
        int expected = 0;
        while (expected < kSamples) {
            if (const auto sample = consumer.pop()) {
                ASSERT_EQ(*sample, float(expected));
                ++expected;
            }
        }
    });
    for (int i = 0; i < kSamples;) {
        // The counter moves on only after a successful push, so a full ring delays a sample but
        // does not lose it.
        if (producer.push(float(i))) ++i;
    }
    reader.join();
}

}  // namespace
}  // namespace spectrum
