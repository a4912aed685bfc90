// Frame images and status reach the desktop through shares of pooled
// buffers: never a buffer the desktop holds, no allocation once the pool is
// warm, and the sprite snapshot only while the viewer wants one.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../../bench/counting_allocator.hpp"
#include "frontend/frame_loop/fake_loop.hpp"
#include "frontend/frame_loop/frame_pool.hpp"

namespace frontend::frame_loop {
namespace {

TEST(FramePublishing, FirstFrameIsACompleteBlackImageAtFullSpeed) {
    FakeLoop f;
    const session::FrameImage initial = f.loop.shared->frame_image;
    f.full_passes = 1;
    f.run();
    const session::FrameImage image = f.loop.shared->frame_image;
    ASSERT_NE(image, initial);
    EXPECT_EQ(image->size(), 312'576u);
    EXPECT_TRUE(std::all_of(image->begin(), image->end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(f.loop.shared->frame_width, 352u);
    EXPECT_EQ(f.loop.shared->frame_height, 296u);
    EXPECT_EQ(f.loop.shared->speed_percent, 100u);
    EXPECT_FLOAT_EQ(f.loop.shared->cpu_mhz, 3.5f);
}

TEST(FramePublishing, AHeldBufferIsNeverWrittenAndAReleasedOneIsReused) {
    FramePool pool;
    const std::vector<std::uint8_t> first(12, 1);
    const std::vector<std::uint8_t> second(12, 2);
    const FrameBuffer held = fill_free_buffer(pool, first);
    const FrameBuffer other = fill_free_buffer(pool, second);
    EXPECT_NE(held, other);
    EXPECT_EQ(*held, first);
    EXPECT_EQ(pool.size(), 2u);
    const auto* reused = other.get();
    {
        const FrameBuffer released = std::move(const_cast<FrameBuffer&>(other));
    }
    EXPECT_EQ(fill_free_buffer(pool, first).get(), reused);
    EXPECT_EQ(*held, first);
    EXPECT_EQ(pool.size(), 2u);
}

TEST(FramePublishing, SpriteSnapshotFollowsTheViewer) {
    struct SpriteCase {
        const char* what;
        bool open, live, refresh;
        bool snapshot_expected;  // a snapshot (new or kept) after the pass
        bool new_snapshot;
    };
    const SpriteCase cases[] = {
        {"viewer closed: none", false, true, true, false, false},
        {"open and live: a new snapshot", true, true, false, true, true},
        {"open with a refresh request: a new snapshot", true, false, true, true, true},
        {"open, neither live nor asked: the previous one stays", true, false, false, true, false},
    };
    for (const SpriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLoop f;
        f.machine->sprite_image = machines::RgbImage{2, 1, {1, 2, 3, 4, 5, 6}};
        const auto previous = std::make_shared<const machines::RgbImage>(machines::RgbImage{1, 1, {9, 9, 9}});
        f.loop.shared->sprite_snapshot = previous;
        f.loop.shared->sprite_window_open = c.open;
        f.loop.shared->sprite_live = c.live;
        f.loop.shared->sprite_refresh_request = c.refresh;
        f.full_passes = 1;
        f.run();
        EXPECT_FALSE(f.loop.shared->sprite_refresh_request);
        const auto& snapshot = f.loop.shared->sprite_snapshot;
        EXPECT_EQ(snapshot != nullptr, c.snapshot_expected);
        if (snapshot) {
            EXPECT_EQ(snapshot->width, c.new_snapshot ? 2u : 1u);
        }
    }
}

// A desktop thread takes and drops frame shares the whole time; after the
// pool has grown to the buffers it needs, 1,000 passes allocate nothing.
TEST(FramePublishing, SteadyStateAllocatesNothing) {
    constexpr std::uint32_t kWarmUp = 400;
    constexpr std::uint32_t kMeasured = 1000;
    FakeLoop f;
    f.machine->record_input = false;
    f.clock.sleeps.reserve(2 * (kWarmUp + kMeasured));
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> checksum{0};
    const auto paint = [&] {
        while (!done.load()) {
            session::FrameImage painted;
            {
                std::lock_guard lock(f.loop.shared->mutex);
                painted = f.loop.shared->frame_image;
            }
            checksum += (*painted)[painted->size() / 2];
            std::this_thread::yield();
        }
    };
    std::thread desktop;

    std::uint64_t allocations_at_warm = 0;
    session::FrameImage held_a;
    session::FrameImage held_b;
    LoopServices services{&f.clock,
                          [&](FrameLoop& l) {
                              const std::uint32_t pass = f.passes++;
                              std::lock_guard lock(l.shared->mutex);
                              // Hold two frames at once while warming up, the most the
                              // desktop ever holds with the published one.
                              if (pass == 2) held_a = l.shared->frame_image;
                              if (pass == 3) held_b = l.shared->frame_image;
                              if (pass == 4) held_a.reset(), held_b.reset();
                              // The painting desktop starts once those two are let go; it
                              // holds one frame besides the published one.
                              if (pass == 5) desktop = std::thread(paint);
                              if (pass == kWarmUp) allocations_at_warm = bench_support::allocations.load();
                              if (pass == kWarmUp + kMeasured) l.shared->quit = true;
                              return false;
                          },
                          lookup_hit};
    run(f.loop, services);
    const std::uint64_t allocated = bench_support::allocations.load() - allocations_at_warm;
    done = true;
    desktop.join();
    EXPECT_EQ(allocated, 0u);
    EXPECT_LE(f.loop.frame_pool.size(), 3u);
    EXPECT_EQ(f.machine->frames, kWarmUp + kMeasured);
}

}  // namespace
}  // namespace frontend::frame_loop
