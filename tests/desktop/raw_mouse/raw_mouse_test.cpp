/*
 * Exercises the reading of relative motion from mice: which devices qualify, how a batch of events
 * becomes mouse_dx and mouse_dy in the shared state, when a reader stops and how a scan starts
 * readers. No real device is needed, since a fake source lists entries and each device it opens
 * blocks on a queue that the test fills. Readers started by a scan run on threads the tests hold
 * no handle to, so log lines tell when they have stopped. While such a reader may run, the shared
 * mutex guards the motion counters.
 */
#include "desktop/raw_mouse/raw_mouse.hpp"

#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/threads.hpp"

namespace desktop::raw_mouse {
namespace {

using frontend::session::SharedState;

// Batches handed to a reader one at a time; an error batch ends it.
class FeedDevice final : public InputDevice {
public:
    // Shared between the test and the device, so a test can go on pushing after a reader has taken
    // ownership of the device.
    struct Feed {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<common::Result<std::vector<RawEvent>>> batches;

        void push(common::Result<std::vector<RawEvent>> batch) {
            {
                // The lock is dropped before the notification, so the woken reader does not run
                // straight into a held mutex.
                std::lock_guard lock(mutex);
                batches.push_back(std::move(batch));
            }
            ready.notify_one();
        }
    };

    explicit FeedDevice(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}

    // Blocks until a batch is there. The condition is tested before waiting, so batches pushed
    // ahead of the reader are found; a reader whose queue runs dry without an error batch waits
    // on.
    common::Result<std::vector<RawEvent>> next_batch() override {
        std::unique_lock lock(feed_->mutex);
        feed_->ready.wait(lock, [this] { return !feed_->batches.empty(); });
        common::Result<std::vector<RawEvent>> batch = std::move(feed_->batches.front());
        feed_->batches.pop_front();
        return batch;
    }

private:
    std::shared_ptr<Feed> feed_;
};

// The defaults describe a mouse that opens. Copies of an entry share one feed through the pointer,
// so a test pushes into the same queue that the opened device reads.
struct FakeEntry {
    std::string name;
    bool pointing = true;
    bool opens = true;
    std::shared_ptr<FeedDevice::Feed> feed = std::make_shared<FeedDevice::Feed>();
};

class FakeSource final : public InputDeviceSource {
public:
    std::vector<std::pair<std::string, FakeEntry>> entries;

    std::vector<std::string> device_paths() override {
        std::vector<std::string> paths;
        for (const auto& [path, entry] : entries) paths.push_back(path);
        return paths;
    }
    std::optional<OpenedDevice> open(const std::string& path) override {
        for (const auto& [name, entry] : entries) {
            // An entry that refuses to open ends in the same empty result as an unknown path.
            if (name != path || !entry.opens) continue;
            return OpenedDevice{entry.name, entry.pointing, std::make_unique<FeedDevice>(entry.feed)};
        }
        return std::nullopt;
    }
};

// Sums to 3 - 1 = 2 across and 2 down; the wheel must not count.
const std::vector<RawEvent> motion_batch = {
    {EV_REL, REL_X, 3}, {EV_REL, REL_X, -1}, {EV_REL, REL_Y, 2}, {EV_REL, REL_WHEEL, 5}, {EV_SYN, SYN_REPORT, 0}};
// Holds a relative event, but only for the wheel, so a reader that took any EV_REL for motion
// would be caught.
const std::vector<RawEvent> button_batch = {{EV_KEY, BTN_LEFT, 1}, {EV_REL, REL_WHEEL, -1}, {EV_SYN, SYN_REPORT, 0}};

// The usual end of a feed; its error text is the "No such device" seen in the expected log lines.
common::Result<std::vector<RawEvent>> unplugged() { return common::errno_error(ENODEV); }

// Runs one reader over the batches to its end.
void read_all(const std::shared_ptr<SharedState>& shared, std::vector<common::Result<std::vector<RawEvent>>> batches) {
    auto feed = std::make_shared<FeedDevice::Feed>();
    for (auto& batch : batches) feed->push(std::move(batch));
    // Runs on the calling thread and returns when the reader stops, so the batches must include
    // one that ends it.
    run_raw_mouse_reader({"/dev/input/event9", std::make_unique<FeedDevice>(feed), shared});
}

TEST(RawMouse, OnlyDevicesWithTheLeftButtonAndBothAxesAreTaken) {
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned, unsigned>> codes;
        bool taken;
    };
    // Each refused device lacks something: the keyboard has none of the codes, and the touchpad
    // has the left button but absolute axes.
    const Case cases[] = {
        {"mouse", {{EV_KEY, BTN_LEFT}, {EV_REL, REL_X}, {EV_REL, REL_Y}, {EV_REL, REL_WHEEL}}, true},
        {"no left button", {{EV_KEY, BTN_RIGHT}, {EV_REL, REL_X}, {EV_REL, REL_Y}}, false},
        {"no REL_Y", {{EV_KEY, BTN_LEFT}, {EV_REL, REL_X}}, false},
        {"keyboard", {{EV_KEY, KEY_A}, {EV_KEY, KEY_B}}, false},
        {"touchpad", {{EV_KEY, BTN_LEFT}, {EV_ABS, ABS_X}, {EV_ABS, ABS_Y}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A device in memory, with no file behind it, so the check needs no hardware.
        libevdev* device = libevdev_new();
        for (const auto& [type, code] : c.codes) {
            if (type == EV_ABS) {
                // libevdev refuses an absolute axis without its axis data and the other codes here
                // with any, hence the two calls.
                const input_absinfo info{};
                ASSERT_EQ(libevdev_enable_event_code(device, type, code, &info), 0);
            } else {
                ASSERT_EQ(libevdev_enable_event_code(device, type, code, nullptr), 0);
            }
        }
        EXPECT_EQ(is_pointing_device(*device), c.taken);
        libevdev_free(device);
    }
}

TEST(RawMouse, ABatchAddsItsSumWhileCaptured) {
    EXPECT_EQ(sum_motion(motion_batch).dx, 2);
    EXPECT_EQ(sum_motion(motion_batch).dy, 2);
    const std::vector<RawEvent> wrapping = {{EV_REL, REL_X, INT32_MAX}, {EV_REL, REL_X, 1}};
    // The sum wraps round as two's complement at the 32-bit limit.
    EXPECT_EQ(sum_motion(wrapping).dx, INT32_MIN);

    test_support::LogCapture log({"desktop::raw_mouse"}, spdlog::level::info);
    auto shared = std::make_shared<SharedState>();
    // Motion is added only while both flags are set: the raw readers are active and the mouse is
    // captured.
    shared->raw_mouse_active = true;
    shared->mouse_captured = true;
    read_all(shared, {motion_batch, motion_batch, unplugged()});
    // Two batches of 2 each; the error batch after them ends the reader and adds nothing.
    EXPECT_EQ(shared->mouse_dx, 4);
    EXPECT_EQ(shared->mouse_dy, 4);
    // Released: nothing is added and the reader goes on.
    shared->mouse_captured = false;
    read_all(shared, {motion_batch, motion_batch, unplugged()});
    EXPECT_EQ(shared->mouse_dx, 4);
    // One line for each run shows that the second reader got past its ignored motion to the error
    // batch.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"mouse: raw reader stopping: No such device",
                                                     "mouse: raw reader stopping: No such device"}));
}

TEST(RawMouse, ButtonBatchesNeverLockAndMotionAfterTheHandOverStops) {
    test_support::LogCapture log({"desktop::raw_mouse"}, spdlog::level::info);
    auto shared = std::make_shared<SharedState>();
    // raw_mouse_active is left unset, which stands for the hand-over: motion now comes from
    // elsewhere.
    shared->mouse_captured = true;
    {
        // Buttons alone, even after the hand-over: the reader never waits for
        // the lock the test holds, and goes on to its end.
        std::unique_lock held(shared->mutex);
        auto reader = std::async(std::launch::async, [&] { read_all(shared, {button_batch, button_batch, unplugged()}); });
        // A reader that took the lock would block here, as the test holds it, and the wait would
        // time out.
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(log.texts(), std::vector<std::string>{"mouse: raw reader stopping: No such device"});

    // The first batch with motion ends the reader without adding it; later
    // batches are not read.
    read_all(shared, {button_batch, motion_batch, motion_batch});
    // The button batch passes, the first motion batch stops the reader with its message, and no
    // error batch is needed.
    EXPECT_EQ(shared->mouse_dx, 0);
    EXPECT_EQ(log.texts().back(), "mouse: compositor motion took over; stopping the device reader");
}

// Waits for a log line to appear `times` times.
bool wait_for_count(const test_support::LogCapture& log, const std::string& text, std::size_t times) {
    // The lines are written by reader threads, so the count is polled rather than read once.
    return test_support::eventually([&] { return log.count(text) >= times; });
}

TEST(RawMouse, ScanStartsAReaderPerMouse) {
    test_support::LogCapture log({"desktop::raw_mouse"}, spdlog::level::info);
    FakeSource source;
    // Only events 1 and 3 qualify: event 0 is no mouse, event 2 does not open, and event 3 is a
    // mouse with an empty name.
    source.entries = {{"/dev/input/event0", {"Keyboard", false}},
                      {"/dev/input/event1", {"Wheel Mouse"}},
                      {"/dev/input/event2", {"Locked", true, false}},
                      {"/dev/input/event3", {""}}};
    auto shared = std::make_shared<SharedState>();
    shared->mouse_captured = true;
    ASSERT_EQ(scan_raw_mice(source, shared), 2u);
    {
        // The readers are already running, so shared fields are read under the lock from here on.
        std::lock_guard lock(shared->mutex);
        EXPECT_TRUE(shared->raw_mouse_active);
    }
    // The lines follow the order of the device paths, and the empty name is shown as "(unnamed)"
    // inside the usual brackets.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"mouse: reading relative motion from /dev/input/event1 (Wheel Mouse)",
                                                     "mouse: reading relative motion from /dev/input/event3 ((unnamed))"}));
    // pthread names are cut to 15 bytes.
    for (int i = 0; i < 1000 && test_support::threads_named("raw-mouse /dev/") < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test_support::threads_named("raw-mouse /dev/"), 2);

    // Unplugging one mouse ends only its reader.
    source.entries[1].second.feed->push(unplugged());
    // Waiting for the first stop before feeding the other mouse proves that its reader outlives
    // the unplugged one.
    ASSERT_TRUE(wait_for_count(log, "mouse: raw reader stopping: No such device", 1));
    source.entries[3].second.feed->push(motion_batch);
    source.entries[3].second.feed->push(unplugged());
    // The motion was queued ahead of the error, so once the second stop is logged the sums are
    // complete.
    ASSERT_TRUE(wait_for_count(log, "mouse: raw reader stopping: No such device", 2));
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->mouse_dx, 2);
    EXPECT_EQ(shared->mouse_dy, 2);
}

TEST(RawMouse, AScanThatStartsNoneLeavesTheReadersInactive) {
    FakeSource source;
    // The keyboard opens but is no mouse, and the mouse does not open, so no reader starts and the
    // flag stays false.
    source.entries = {{"/dev/input/event0", {"Keyboard", false}}, {"/dev/input/event1", {"Mouse", true, false}}};
    auto shared = std::make_shared<SharedState>();
    EXPECT_EQ(scan_raw_mice(source, shared), 0u);
    EXPECT_FALSE(shared->raw_mouse_active);
}

// Two readers and the emulation's consumer meet under the shared lock.
TEST(RawMouse, TwoReadersAndAConsumer) {
    test_support::LogCapture log({"desktop::raw_mouse"}, spdlog::level::info);
    FakeSource source;
    source.entries = {{"/dev/input/event4", {"A"}}, {"/dev/input/event5", {"B"}}};
    constexpr int batches = 500;
    for (auto& [path, entry] : source.entries) {
        // Queued before the scan, so both readers have plenty to do and contend with the consumer
        // from the start.
        for (int i = 0; i < batches; ++i) entry.feed->push(motion_batch);
    }
    auto shared = std::make_shared<SharedState>();
    shared->mouse_captured = true;
    std::atomic<bool> done{false};
    std::int64_t taken_x = 0;
    std::int64_t taken_y = 0;
    std::thread consumer([&] {
        for (;;) {
            // Read before the counters are emptied. The flag is set after both readers have
            // stopped, so a round that sees it collects the remainder; reading it afterwards could
            // miss motion added in between.
            const bool last = done;
            {
                std::lock_guard lock(shared->mutex);
                // Taking the value and zeroing it under one lock means no motion is lost or
                // counted twice.
                taken_x += std::exchange(shared->mouse_dx, 0);
                taken_y += std::exchange(shared->mouse_dy, 0);
            }
            if (last) return;
            std::this_thread::yield();
        }
    });
    ASSERT_EQ(scan_raw_mice(source, shared), 2u);
    // Goes in behind the 500 motion batches, so each reader stops only after adding them all.
    for (auto& [path, entry] : source.entries) entry.feed->push(unplugged());
    const bool ended = wait_for_count(log, "mouse: raw reader stopping: No such device", 2);
    // The consumer is told to finish and joined before the result is asserted, because leaving the
    // test with a joinable thread would terminate the program.
    done = true;
    consumer.join();
    ASSERT_TRUE(ended);
    // Two readers, 500 batches each and 2 per batch make 2000 on each axis.
    EXPECT_EQ(taken_x, 2 * batches * 2);
    EXPECT_EQ(taken_y, 2 * batches * 2);
}

}  // namespace
}  // namespace desktop::raw_mouse
