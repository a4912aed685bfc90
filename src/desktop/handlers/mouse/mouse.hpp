#pragma once
// Pointer capture for the Kempston mouse: the canvas's motion as relative
// motion, warping the pointer back to the canvas centre under X11, and the
// step that starts and ends capture (grab, pointer lock, cursor, centring).
// GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/pointer_lock/pointer_lock.hpp"
#include "frontend/session/shared_state.hpp"

class wxCursor;
class wxFrame;
class wxWindow;

namespace desktop::handlers::mouse {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const Point&) const = default;
};

// The main frame, its canvas and the host pointer as capture sees them;
// the toolkit's, or a fake.
class CapturePort {
public:
    virtual ~CapturePort() = default;
    // The canvas's client size; (-1, -1) once it is gone.
    virtual Point client_size() const = 0;
    // Unchanged once the canvas is gone.
    virtual Point client_to_screen(Point client) const = 0;
    virtual std::optional<pointer_lock::WaylandHandles> canvas_wayland_handles() const = 0;
    virtual void warp_pointer(Point screen) = 0;
    // The seat's pointing devices, with the blank cursor.
    virtual void grab_seat(bool on) = 0;
    virtual void set_pointer_locked(bool on) = 0;
    // The blank cursor over the canvas, or the default one.
    virtual void hide_cursor(bool hidden) = 0;
};

// A motion event on the canvas at a client position. Takes the shared
// state's lock itself.
void on_canvas_motion(frontend::session::SharedState& shared, CapturePort& port, Point position);

// Starts or ends capture, also when it is already in that state.
void apply_capture_change(frontend::session::SharedState& shared, CapturePort& port, bool on);

// Ends a capture in force: before a modal dialog, when the window loses the
// focus.
void release_capture(frontend::session::SharedState& shared, CapturePort& port);

// The toolkit's port; windows are held weakly.
std::shared_ptr<CapturePort> toolkit_capture_port(wxFrame& frame, wxWindow& canvas,
                                                  const std::optional<wxCursor>& blank_cursor,
                                                  std::shared_ptr<frontend::session::SharedState> shared);

}  // namespace desktop::handlers::mouse
