// The fill callback allocates nothing on the worker thread, dump included.
// This program replaces the global operator new to count per thread.

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "frontend/audio/audio_output.hpp"
#include "frontend/audio/fake_backend.hpp"
#include "support/paths.hpp"

namespace {

thread_local bool counting = false;
std::atomic<std::uint64_t> counted_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++counted_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace frontend::audio {
namespace {

TEST(FillAllocation, AThousandCallbacksWithADumpAllocateNothing) {
    FakeBackend backend;
    backend.device = OutputDevice{"fake", DeviceConfig{"F32", 48'000, 2}};
    std::atomic<bool> done{false};
    std::uint64_t counted = 0;
    // Counting starts after the first callback and covers the next thousand.
    backend.each_fill = [&](StreamCallbacks&, std::size_t fills) {
        if (fills == 0) counting = true;
        if (fills == 1000) {
            counting = false;
            counted = counted_allocations;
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
