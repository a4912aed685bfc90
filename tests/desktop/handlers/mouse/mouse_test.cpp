/*
 * Checks how pointer motion over the canvas becomes relative mouse movement during capture. Each
 * motion adds its distance from the last position, the anchor kept in SharedState, and a pointer
 * too far from the centre is warped back to it. Capture has to come first, since it puts the
 * anchor at the centre. A warp clears the anchor so that the jump back is not counted as movement,
 * and a run of far events makes the code give up warping. A fake port stands for the toolkit and
 * records what is asked of it, so no window is needed.
 */
#include "desktop/handlers/mouse/mouse.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace desktop::handlers::mouse {
namespace {

using frontend::session::PointerPosition;
using frontend::session::SharedState;

// A 400×300 canvas at screen (1000, 2000); records what capture asks of the
// toolkit.
class FakePort final : public CapturePort {
public:
    // Can be changed by a test, which is how the canvas is made to disappear.
    Point size{400, 300};
    std::vector<std::string> calls;
    std::vector<Point> warps;

    Point client_size() const override { return size; }
    Point client_to_screen(Point client) const override { return {client.x + 1000, client.y + 2000}; }
    // No handles means no Wayland pointer lock, so these tests always exercise the warping path.
    std::optional<pointer_lock::WaylandHandles> canvas_wayland_handles() const override { return std::nullopt; }
    // Only records the request: the pointer does not move and no motion follows, as on a display
    // server that ignores warps. A test has to send the next motion itself. The calls list shows
    // the order among other requests, the warps list the bare points.
    void warp_pointer(Point screen) override {
        warps.push_back(screen);
        calls.push_back("warp " + std::to_string(screen.x) + "," + std::to_string(screen.y));
    }
    void grab_seat(bool on) override { calls.push_back(on ? "grab" : "ungrab"); }
    void set_pointer_locked(bool on) override { calls.push_back(on ? "lock" : "unlock"); }
    void hide_cursor(bool hidden) override { calls.push_back(hidden ? "blank cursor" : "default cursor"); }
};

class CanvasCaptureTest : public ::testing::Test {
protected:
    SharedState shared;
    FakePort port;

    // Starts a test in the captured state and forgets the requests made on the way, including
    // capture's own warp to the centre, so that only warps caused by motion are counted.
    void capture() {
        apply_capture_change(shared, port, true);
        port.calls.clear();
        port.warps.clear();
    }
    void move(std::int32_t x, std::int32_t y) { on_canvas_motion(shared, port, {x, y}); }
};

TEST_F(CanvasCaptureTest, MotionWhileNotCapturedOrRawAddsNothing) {
    // A stale anchor: if it were used, the motion to (300, 10) would add 295 across. Without
    // capture it is dropped instead.
    shared.last_pointer_pos = PointerPosition{5, 5};
    move(300, 10);
    EXPECT_FALSE(shared.last_pointer_pos);
    EXPECT_EQ(shared.mouse_dx, 0);
    EXPECT_TRUE(port.warps.empty());

    capture();
    shared.raw_mouse_active = true;
    // Far from the centre, yet with raw input active it neither moves the anchor, adds motion,
    // counts as a miss nor asks for a warp.
    move(390, 290);
    EXPECT_EQ(shared.last_pointer_pos, (PointerPosition{200, 150}));
    EXPECT_EQ(shared.mouse_dx, 0);
    EXPECT_EQ(shared.warp_misses, 0u);
    EXPECT_TRUE(port.warps.empty());

    // Released with the raw readers active: only the position goes.
    apply_capture_change(shared, port, false);
    shared.last_pointer_pos = PointerPosition{1, 1};
    move(10, 10);
    EXPECT_FALSE(shared.last_pointer_pos);
}

TEST_F(CanvasCaptureTest, NearRegionAndFirstMotionFromTheCentre) {
    // Centre (200, 150); near is within 100 across and 75 down.
    struct Case {
        const char* what;
        Point at;
        bool warped;
    };
    const Case cases[] = {
        {"w/4 right of the centre", {300, 150}, false},
        {"w/4 left and h/4 up", {100, 75}, false},
        {"one past w/4", {301, 150}, true},
        {"one past h/4", {200, 226}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own state and port, so that neither a miss nor a cleared anchor
        // carries over to the next.
        SharedState state;
        FakePort fake;
        apply_capture_change(state, fake, true);
        fake.warps.clear();
        on_canvas_motion(state, fake, c.at);
        // The motion counts in full even when it leads to a warp: (301, 150) adds 101 across and
        // is then sent back. The warp goes to the centre in screen coordinates, (1200, 2150).
        EXPECT_EQ(state.mouse_dx, c.at.x - 200);
        EXPECT_EQ(state.mouse_dy, c.at.y - 150);
        const std::vector<Point> warps = c.warped ? std::vector<Point>{{1200, 2150}} : std::vector<Point>{};
        EXPECT_EQ(fake.warps, warps);
        EXPECT_EQ(state.last_pointer_pos.has_value(), !c.warped);
    }
}

TEST_F(CanvasCaptureTest, WarpingGivesUpAtTheNinthFarEvent) {
    test_support::LogCapture log({"desktop::handlers::mouse"});
    capture();
    // A near event between far ones resets the count.
    for (int i = 0; i < 5; ++i) move(390, 10);
    EXPECT_EQ(shared.warp_misses, 5u);
    // This near event also sets the anchor to the centre again, which the first far event of the
    // next run is measured from.
    move(200, 150);
    EXPECT_EQ(shared.warp_misses, 0u);
    port.warps.clear();
    shared.mouse_dx = 0;
    shared.mouse_dy = 0;

    // Eight misses in a row still leave warping on and log nothing. The ninth warps once more and
    // only then turns it off.
    for (int i = 0; i < 8; ++i) move(390, 10);
    EXPECT_EQ(port.warps.size(), 8u);
    EXPECT_TRUE(shared.warp_enabled);
    EXPECT_TRUE(log.lines().empty());
    move(390, 10);
    EXPECT_EQ(port.warps.size(), 9u);
    EXPECT_FALSE(shared.warp_enabled);
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>{
                  "mouse: pointer warping has no effect on this display server, so mouse capture is limited to the "
                  "window. Under Wayland, running with GDK_BACKEND=x11 restores it."});
    EXPECT_EQ(log.texts(spdlog::level::info),
              std::vector<std::string>{"mouse: no Wayland locked-pointer handles here (not a Wayland display, or the "
                                       "window is not realised)"});
    // Only the first far event counted motion: the warps cleared the anchor.
    EXPECT_EQ(shared.mouse_dx, 190);

    // Later far events re-anchor at their own position, without warps.
    move(395, 12);
    // The motion before this one found no anchor and only set it to (395, 12). This one adds 380 -
    // 395 = -15 across and 20 - 12 = 8 down.
    move(380, 20);
    EXPECT_EQ(port.warps.size(), 9u);
    EXPECT_EQ(shared.mouse_dx, 190 - 15);
    EXPECT_EQ(shared.mouse_dy, -140 + 8);
    EXPECT_EQ(shared.last_pointer_pos, (PointerPosition{380, 20}));
    // Still the one warning and the one info line: giving up is reported once and not for every
    // later far event.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(CanvasCaptureTest, AccumulatorsWrapAndAGoneCanvasMakesEverythingFar) {
    capture();
    // One step right and one step up from the centre push each counter past its end. Plain signed
    // addition would be undefined there, so the sum has to wrap on purpose.
    shared.mouse_dx = INT32_MAX;
    shared.mouse_dy = INT32_MIN;
    move(201, 149);
    EXPECT_EQ(shared.mouse_dx, INT32_MIN);
    EXPECT_EQ(shared.mouse_dy, INT32_MAX);

    // The canvas is gone: size (-1, -1), centre (0, 0), warps unconverted.
    port.size = {-1, -1};
    // With size -1 the quarter that bounds the near region also comes to 0, so (0, 0) alone is
    // near and one pixel beside it is already far.
    move(0, 0);
    EXPECT_TRUE(port.warps.empty());
    move(1, 0);
    ASSERT_EQ(port.warps.size(), 1u);
    EXPECT_EQ(port.warps[0], (Point{1000, 2000}));  // the fake converts all the same
    // The toolkit's position for an event without one is ignored.
    shared.last_pointer_pos = PointerPosition{3, 3};
    move(-1, -1);
    EXPECT_EQ(shared.last_pointer_pos, (PointerPosition{3, 3}));
}

TEST_F(CanvasCaptureTest, CaptureChangesAreAppliedEvenWhenEqual) {
    // Amounts left from before the capture. Taking the capture must keep them, giving it up must
    // clear them.
    shared.mouse_dx = 7;
    shared.mouse_dy = -3;
    shared.mouse_wheel = 2;
    shared.mouse_buttons = 1;
    apply_capture_change(shared, port, true);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"grab", "lock", "blank cursor", "warp 1200,2150"}));
    EXPECT_TRUE(shared.mouse_captured);
    // The anchor is in canvas coordinates while the warp above is in screen coordinates; both are
    // the same point.
    EXPECT_EQ(shared.last_pointer_pos, (PointerPosition{200, 150}));
    // Capture keeps what was not taken yet.
    EXPECT_EQ(shared.mouse_dx, 7);
    EXPECT_EQ(shared.mouse_wheel, 2);
    EXPECT_EQ(shared.mouse_buttons, 1);

    port.calls.clear();
    // Already captured, yet every request is made again in the same order: apply_capture_change
    // does not compare with the current state.
    apply_capture_change(shared, port, true);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"grab", "lock", "blank cursor", "warp 1200,2150"}));

    port.calls.clear();
    apply_capture_change(shared, port, false);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"ungrab", "unlock", "default cursor"}));
    EXPECT_FALSE(shared.mouse_captured);
    EXPECT_FALSE(shared.last_pointer_pos);
    // Release clears what was gathered, buttons included, so no movement or held button lingers
    // after it.
    EXPECT_EQ(shared.mouse_dx, 0);
    EXPECT_EQ(shared.mouse_dy, 0);
    EXPECT_EQ(shared.mouse_wheel, 0);
    EXPECT_EQ(shared.mouse_buttons, 0);

    port.calls.clear();
    apply_capture_change(shared, port, false);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"ungrab", "unlock", "default cursor"}));

    // Releasing what is not captured does nothing.
    port.calls.clear();
    // Unlike apply_capture_change with false, which has just repeated its three requests,
    // release_capture looks at mouse_captured first.
    release_capture(shared, port);
    EXPECT_TRUE(port.calls.empty());
}

}  // namespace
}  // namespace desktop::handlers::mouse
