// A gamepad library opened on its own thread: no pads until it is open, then
// the library's; none for good when it cannot open.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "frontend/gamepad/background_open.hpp"
#include "frontend/gamepad/fake_gamepads.hpp"
#include "support/eventually.hpp"

namespace frontend::gamepad {
namespace {

// Refreshes until the source shows `count` pads.
bool refresh_until(GamepadSource& source, std::size_t count) {
    // Each try refreshes before it counts, because the library opens on another thread and the
    // test cannot tell which refresh will first show its pads.
    return test_support::eventually([&] {
        source.refresh();
        return source.count() == count;
    });
}

TEST(BackgroundOpen, NoPadsUntilTheLibraryIsOpenThenItsPads) {
    // The promise holds the opener back, so the first count is certain to come before the library
    // is open, without relying on timing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto source = open_in_background([released] {
        released.wait();
        auto pads = std::make_unique<FakeGamepadSource>();
        pads->add("Pad A");
        pads->add("Pad B");
        return pads;
    });
    source->refresh();
    EXPECT_EQ(source->count(), 0u);
    release.set_value();
    ASSERT_TRUE(refresh_until(*source, 2));
    EXPECT_EQ(source->pad(1).name(), "Pad B");
}

TEST(BackgroundOpen, ALibraryThatCannotOpenLeavesNoPads) {
    std::promise<void> opened;
    std::future<void> done = opened.get_future();
    auto source = open_in_background([&opened]() -> std::unique_ptr<GamepadSource> {
        opened.set_value();
        return nullptr;
    });
    // The opener signals just before it returns null, so these refreshes may run before or after
    // the result arrives; the count must be 0 both ways.
    done.wait();
    for (int i = 0; i < 3; ++i) source->refresh();
    EXPECT_EQ(source->count(), 0u);
}

TEST(BackgroundOpen, DroppedBeforeTheOpenEndsWaitsForIt) {
    // A plain bool is enough only because dropping the source waits for the opener, which writes
    // to this local by reference.
    bool finished = false;
    {
        auto source = open_in_background([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return std::make_unique<FakeGamepadSource>();
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace frontend::gamepad
