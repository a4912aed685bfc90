/*
 * Turns absolute canvas positions into relative motion, summed in the shared state's mouse_dx and
 * mouse_dy while capture is on and raw_mouse_active is off. Each position is compared with
 * last_pointer_pos, the anchor. When the pointer strays too far from the centre it is warped back
 * and the anchor cleared, so the jump itself adds no motion. apply_capture_change sets the first
 * anchor and the flag that on_canvas_motion depends on.
 */
#include "desktop/handlers/mouse/mouse.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "common/log.hpp"

namespace desktop::handlers::mouse {

using frontend::session::PointerPosition;
using frontend::session::SharedState;

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::handlers::mouse");
    return log;
}

// Adds modulo 2^32 through unsigned arithmetic, because signed overflow would be undefined:
// 2147483647 plus 1 gives -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int64_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The count has to exceed this, so the ninth far motion without a near one in between turns
// warping off.
constexpr std::uint32_t warps_before_giving_up = 8;

void log_warp_failure(const CapturePort& port) {
    logger()->warn(
        "mouse: pointer warping has no effect on this display server, so mouse capture is limited to the window. "
        "Under Wayland, running with GDK_BACKEND=x11 restores it.");
    if (const std::optional<pointer_lock::WaylandHandles> handles = port.canvas_wayland_handles()) {
        logger()->info(
            "mouse: Wayland locked-pointer handles resolve (display {}, surface {}, pointer {}) — "
            "zwp_relative_pointer_v1 is reachable",
            fmt::ptr(handles->display), fmt::ptr(handles->surface), fmt::ptr(handles->pointer));
    } else {
        logger()->info("mouse: no Wayland locked-pointer handles here (not a Wayland display, or the window is not "
                       "realised)");
    }
}

}  // namespace

void on_canvas_motion(SharedState& shared, CapturePort& port, Point position) {
    if (position == Point{-1, -1}) return;
    bool warp = false;
    Point centre;
    {
        std::lock_guard lock(shared.mutex);
        if (!shared.mouse_captured) {
            shared.last_pointer_pos.reset();
            return;
        }
        if (shared.raw_mouse_active) return;
        const Point size = port.client_size();
        centre = {size.x / 2, size.y / 2};
        if (const std::optional<PointerPosition> last = shared.last_pointer_pos) {
            shared.mouse_dx = wrapping_add(shared.mouse_dx, std::int64_t{position.x} - last->x);
            shared.mouse_dy = wrapping_add(shared.mouse_dy, std::int64_t{position.y} - last->y);
        }
        // Near means within a quarter of the canvas size on both axes: at a width of 640 the
        // centre is 320 and x may run from 160 to 480.
        const bool near = std::llabs(std::int64_t{position.x} - centre.x) <= size.x / 4 &&
                          std::llabs(std::int64_t{position.y} - centre.y) <= size.y / 4;
        if (near) {
            shared.warp_misses = 0;
            shared.last_pointer_pos = PointerPosition{position.x, position.y};
        } else if (!shared.warp_enabled) {
            // With warping off the anchor follows the pointer everywhere, so motion still counts
            // until the window's edge stops it.
            shared.last_pointer_pos = PointerPosition{position.x, position.y};
        } else {
            // The motion the warp causes only re-anchors.
            shared.last_pointer_pos.reset();
            warp = true;
            if (++shared.warp_misses > warps_before_giving_up) {
                shared.warp_enabled = false;
                log_warp_failure(port);
            }
        }
    }
    if (warp) port.warp_pointer(port.client_to_screen(centre));
}

// The port calls come before the lock is taken. Starting warps to the centre and anchors there, so
// the first motion is measured from that point; ending clears the anchor, buttons, wheel and
// motion, leaving no remainder for the next capture.
void apply_capture_change(SharedState& shared, CapturePort& port, bool on) {
    port.grab_seat(on);
    port.set_pointer_locked(on);
    port.hide_cursor(on);
    Point centre;
    if (on) {
        const Point size = port.client_size();
        centre = {size.x / 2, size.y / 2};
        port.warp_pointer(port.client_to_screen(centre));
    }
    std::lock_guard lock(shared.mutex);
    shared.mouse_captured = on;
    if (on) {
        shared.last_pointer_pos = PointerPosition{centre.x, centre.y};
    } else {
        shared.last_pointer_pos.reset();
        shared.mouse_buttons = 0;
        shared.mouse_wheel = 0;
        shared.mouse_dx = 0;
        shared.mouse_dy = 0;
    }
}

void release_capture(SharedState& shared, CapturePort& port) {
    {
        // The lock is held for the test alone, since apply_capture_change takes it itself.
        std::lock_guard lock(shared.mutex);
        if (!shared.mouse_captured) return;
    }
    apply_capture_change(shared, port, false);
}

}  // namespace desktop::handlers::mouse
