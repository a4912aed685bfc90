// The fill callback allocates nothing on the worker thread, dump included.

#include <atomic>

#include <gtest/gtest.h>

#include "../../../bench/counting_allocator.hpp"
#include "frontend/audio/audio_output.hpp"
#include "frontend/audio/fake_backend.hpp"
#include "support/paths.hpp"

namespace frontend::audio {
namespace {

TEST(FillAllocation, AThousandCallbacksWithADumpAllocateNothing) {
    FakeBackend backend;
    backend.device = OutputDevice{"fake", DeviceConfig{"F32", 48'000, 2}};
    std::atomic<bool> done{false};
    std::uint64_t counted = 0;
    std::uint64_t before = 0;
    // Counting starts after the first callback and covers the next thousand.
    backend.each_fill = [&](StreamCallbacks&, std::size_t fills) {
        if (fills == 0) before = bench_support::thread_allocations;
        if (fills == 1000) {
            counted = bench_support::thread_allocations - before;
            done = true;
        }
    };
    auto [producer, consumer] = spectrum::AudioRing::make(4096);
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(producer.push(static_cast<float>(i % 100) / 100.0f));
    const auto path = test_support::scratch_dir("fill_allocation") / "dump.wav";
    auto output = open_audio_output(backend, std::move(consumer), 48'000, 1, path);
    ASSERT_TRUE(output);
    while (!done) std::this_thread::yield();
    output.reset();
    EXPECT_EQ(counted, 0u);
    EXPECT_GT(std::filesystem::file_size(path), 56u + 1000 * 512 * 4);  // the dump was written meanwhile
}

}  // namespace
}  // namespace frontend::audio
