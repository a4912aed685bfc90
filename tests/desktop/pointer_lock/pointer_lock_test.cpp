/*
 * Checks the pointer lock from both ends of a real Wayland connection: a PointerLockSlot works on
 * the client side while a TestCompositor in the same process notes what it was asked for. Requests
 * are checked by reading the compositor's record inside run(), after a round trip has made sure
 * they arrived. Motion goes the other way, from the compositor through the "wayland-pointer"
 * thread into SharedState, so the tests wait for it with eventually(). The compositor is declared
 * before the client, which therefore disconnects first.
 */
#include "desktop/pointer_lock/pointer_lock.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "desktop/pointer_lock/test_compositor.hpp"
#include "support/log_capture.hpp"
#include "support/eventually.hpp"
#include "support/threads.hpp"

namespace desktop::pointer_lock {
namespace {

using frontend::session::SharedState;
using test_support::TestCompositor;

using test_support::eventually;

// A client of the test compositor with the surface and pointer a toolkit
// would own, all on the default queue.
class Client {
public:
    // The connection takes over the descriptor. The first round trip delivers the globals, which
    // fills in compositor_ and seat_, so it has to come before the surface and the pointer are
    // requested. The second lets the compositor handle those two requests.
    explicit Client(TestCompositor& compositor) : display_(wl_display_connect_to_fd(compositor.take_client_fd())) {
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display_);
        surface_ = wl_compositor_create_surface(compositor_);
        pointer_ = wl_seat_get_pointer(seat_);
        wl_display_roundtrip(display_);
        // Objects bound through the registry live on without it.
        wl_registry_destroy(registry);
    }
    ~Client() { wl_display_disconnect(display_); }

    WaylandHandles handles() const { return {display_, surface_, pointer_}; }
    // Every request sent so far has reached the compositor.
    void sync() { wl_display_roundtrip(display_); }

private:
    // Called during the first round trip of the constructor. The versions asked for, 4 and 5, are
    // the ones TestCompositor announces; asking for a higher one would be a protocol error.
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto& client = *static_cast<Client*>(data);
        if (std::string_view(interface) == "wl_compositor") {
            client.compositor_ = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        } else if (std::string_view(interface) == "wl_seat") {
            client.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        }
    }
    static void global_remove(void*, wl_registry*, std::uint32_t) {}
    // libwayland keeps the address of the listener, so it needs static storage.
    static constexpr wl_registry_listener listener = {global, global_remove};

    wl_display* display_;
    wl_compositor* compositor_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_surface* surface_ = nullptr;
    wl_pointer* pointer_ = nullptr;
};

class PointerLockTest : public ::testing::Test {
protected:
    test_support::LogCapture log{{"desktop::pointer_lock"}, spdlog::level::info};
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    PointerLockSlot slot;

    // The handles are passed as a callback, so the slot decides whether to look them up. The round
    // trip afterwards makes sure the requests have arrived before a test reads the record.
    void lock(bool on, Client& client) {
        slot.set_pointer_locked(on, [&] { return client.handles(); }, shared);
        client.sync();
    }
    // Locked because the motion thread writes the counter.
    std::int32_t dx() {
        std::lock_guard guard(shared->mutex);
        return shared->mouse_dx;
    }
};

TEST_F(PointerLockTest, LocksOnceAndTakesUnacceleratedMotion) {
    // Threads are counted relative to this start value, so one left from elsewhere does not upset
    // the test.
    const int threads_before = test_support::threads_named("wayland-pointer");
    TestCompositor compositor({});
    {
        Client client(compositor);
        // Starts out true so that the slot has to clear it: once the compositor delivers the
        // motion, the raw input devices must not count it as well.
        shared->raw_mouse_active = true;
        shared->mouse_captured = true;
        lock(true, client);
        // Asking for a state that already holds must not send a second request, so the record
        // below still shows one lock.
        lock(true, client);
        EXPECT_TRUE(log.has(spdlog::level::info, "mouse: compositor pointer constraints in use (motion from the compositor: true)"));
        EXPECT_FALSE(shared->raw_mouse_active);
        EXPECT_TRUE(eventually([&] { return test_support::threads_named("wayland-pointer") == threads_before + 1; }));
        compositor.run([](TestCompositor::Record& record) {
            EXPECT_EQ(record.constraints_binds, std::vector<std::uint32_t>{1});
            EXPECT_EQ(record.relative_binds, std::vector<std::uint32_t>{1});
            EXPECT_EQ(record.lock_requests, 1);
            // 2 is the protocol's persistent lifetime, with which a lock can become active again
            // after the surface has lost the pointer.
            EXPECT_EQ(record.last_lifetime, 2u);
            EXPECT_FALSE(record.last_region_given);
            EXPECT_EQ(record.relative_pointers.size(), 1u);
        });
        lock(false, client);
        lock(false, client);
        compositor.run([](TestCompositor::Record& record) {
            EXPECT_EQ(record.lock_requests, 1);
            EXPECT_EQ(record.locks_destroyed, 1);
        });

        // The test never dispatches the default queue: the motion arrives
        // through the program's queue and thread.
        for (int i = 0; i < 3; ++i) compositor.send_motion(0.5, 0);
        EXPECT_TRUE(eventually([&] { return dx() == 1; }));
        // Released: the whole unit the remainders make up is dropped.
        {
            std::lock_guard guard(shared->mutex);
            shared->mouse_captured = false;
        }
        // The carried 0.5 and this 0.5 make a whole unit, which is dropped because the mouse is
        // not captured. The 0.25 that follows stays as the remainder.
        compositor.send_motion(0.5, 0);
        compositor.send_motion(0.25, 0);
        // Read from the socket once the round trip is back; dispatched just after.
        client.sync();
        // A dropped motion leaves no sign to wait for, hence the fixed pause. Capturing again too
        // early could count the motion that is meant to be dropped.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            std::lock_guard guard(shared->mutex);
            shared->mouse_captured = true;
        }
        // 0.25 + 0.75 makes one unit and dx goes from 1 to 2. Had the dropped unit been kept, it
        // would be 3.
        compositor.send_motion(0.75, 0);
        EXPECT_TRUE(eventually([&] { return dx() == 2; }));

        // The client is still connected at this point, so the motion thread has to notice the
        // closed connection and end by itself.
        compositor.kill();
        EXPECT_TRUE(log.wait_for("mouse: compositor motion stopped"));
        EXPECT_TRUE(eventually([&] { return test_support::threads_named("wayland-pointer") == threads_before; }));
    }
}

// Calls on_relative_motion() directly, without a compositor or a thread, so the counters can be
// read without the lock.
TEST_F(PointerLockTest, RemaindersCarryTheFractions) {
    shared->mouse_captured = true;
    struct Run {
        std::vector<double> steps;
        std::vector<std::int32_t> added;
        double left;
    };
    // Whole units are cut off towards zero. In the second run -0.75 adds 0, then -0.75 - 0.5 =
    // -1.25 adds -1 and leaves -0.25. The steps are multiples of 1/256, the unit of wl_fixed_t, so
    // the remainders compare exactly.
    const Run runs[] = {{{0.5, 0.5, 0.5}, {0, 1, 0}, 0.5}, {{-0.75, -0.5}, {0, -1}, -0.25}};
    for (const Run& run : runs) {
        // The remainders start afresh for each run while the counters in SharedState go on
        // growing, which is why differences are compared.
        MotionState motion{shared};
        for (std::size_t i = 0; i < run.steps.size(); ++i) {
            const std::int32_t before_x = shared->mouse_dx;
            const std::int32_t before_y = shared->mouse_dy;
            // y gets the opposite sign of x, so a mixed-up axis or a different rounding of
            // negative values would show.
            on_relative_motion(motion, wl_fixed_from_double(run.steps[i]), wl_fixed_from_double(-run.steps[i]));
            EXPECT_EQ(shared->mouse_dx - before_x, run.added[i]) << run.steps[i];
            EXPECT_EQ(shared->mouse_dy - before_y, -run.added[i]) << run.steps[i];
        }
        EXPECT_DOUBLE_EQ(motion.rx, run.left);
        EXPECT_DOUBLE_EQ(motion.ry, -run.left);
    }
}

TEST_F(PointerLockTest, WithoutRelativePointerLocksWithoutAThread) {
    const int threads_before = test_support::threads_named("wayland-pointer");
    TestCompositor compositor({.constraints = true, .relative_pointer = false});
    Client client(compositor);
    shared->raw_mouse_active = true;
    lock(true, client);
    // Compares the complete list of messages, so an additional one or another order fails too.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "mouse: no relative-pointer protocol (the requested global was not found in the "
                               "registry); motion stays with the input devices",
                               "mouse: compositor pointer constraints in use (motion from the compositor: false)"}));
    // Without motion from the compositor the raw input devices must stay in charge.
    EXPECT_TRUE(shared->raw_mouse_active);
    EXPECT_EQ(test_support::threads_named("wayland-pointer"), threads_before);
    lock(false, client);
    lock(true, client);
    compositor.run([](TestCompositor::Record& record) {
        // Locking works repeatedly without the motion protocol: two requests, of which the first
        // was released in between.
        EXPECT_EQ(record.lock_requests, 2);
        EXPECT_EQ(record.locks_destroyed, 1);
    });
}

// Three calls produce one message, so the slot remembers that the protocol is not there. The
// relative-pointer global is on offer but must not be bound when the pointer cannot be locked.
TEST_F(PointerLockTest, WithoutConstraintsNothingIsLocked) {
    TestCompositor compositor({.constraints = false, .relative_pointer = true});
    Client client(compositor);
    shared->raw_mouse_active = true;
    lock(true, client);
    lock(false, client);
    lock(true, client);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"mouse: this compositor offers no pointer constraints (the requested "
                                                    "global was not found in the registry); the cursor cannot be "
                                                    "confined to the window"});
    EXPECT_TRUE(shared->raw_mouse_active);
    compositor.run([](TestCompositor::Record& record) { EXPECT_TRUE(record.relative_binds.empty()); });
}

TEST_F(PointerLockTest, NoHandlesMeansUnavailableWithoutAMessage) {
    int lookups = 0;
    for (const bool on : {true, false, true}) {
        slot.set_pointer_locked(on, [&] { ++lookups; return std::optional<WaylandHandles>{}; }, shared);
    }
    // The first failed lookup is remembered, so the later calls do not ask for the handles again.
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(wayland_handles(nullptr));
}

}  // namespace
}  // namespace desktop::pointer_lock
