#pragma once
// The compositor's pointer lock under Wayland: while the mouse is captured
// the pointer is locked over the main window and its unaccelerated relative
// motion drives the emulated mouse. Works on GTK's own connection with an
// event queue of its own, read by the thread "wayland-pointer".

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "frontend/session/shared_state.hpp"

struct wl_display;
struct wl_surface;
struct wl_pointer;
struct wl_event_queue;
struct zwp_pointer_constraints_v1;
struct zwp_relative_pointer_manager_v1;
struct zwp_relative_pointer_v1;
struct zwp_locked_pointer_v1;
typedef struct _GtkWidget GtkWidget;

namespace desktop::pointer_lock {

// Borrowed from GTK, which owns them for the life of the window.
struct WaylandHandles {
    wl_display* display = nullptr;
    wl_surface* surface = nullptr;
    wl_pointer* pointer = nullptr;
};

// The handles of a realised widget on a Wayland display; none elsewhere.
std::optional<WaylandHandles> wayland_handles(GtkWidget* widget);

// The lock machinery once started. None of its objects is ever destroyed
// but the outstanding lock.
struct PointerLock {
    wl_display* connection = nullptr;  // not owned
    wl_event_queue* queue = nullptr;
    zwp_pointer_constraints_v1* constraints = nullptr;
    wl_surface* surface = nullptr;  // not owned
    wl_pointer* pointer = nullptr;  // not owned
    zwp_relative_pointer_manager_v1* relative_manager = nullptr;
    zwp_relative_pointer_v1* relative_pointer = nullptr;
    zwp_locked_pointer_v1* locked = nullptr;  // while a lock is asked for
    bool compositor_motion = false;  // the event thread delivers relative motion
};

// Binds both globals at version 1 on a private queue and, with relative
// motion, starts the detached event thread. None when locking is not possible.
std::optional<PointerLock> start_pointer_lock(const WaylandHandles& handles,
                                              std::shared_ptr<frontend::session::SharedState> shared);

// Sub-unit remainders of relative motion, owned by the event thread.
struct MotionState {
    std::shared_ptr<frontend::session::SharedState> shared;
    double rx = 0;
    double ry = 0;
};

// One relative motion event (24.8 fixed-point unaccelerated deltas).
void on_relative_motion(MotionState& state, int dx_unaccel, int dy_unaccel);

// Untried, then unavailable or available for the rest of the run.
class PointerLockSlot {
public:
    using HandlesLookup = std::function<std::optional<WaylandHandles>()>;

    // Locks or unlocks; the first call tries to start. GUI thread, never
    // with the shared state locked.
    void set_pointer_locked(bool on, const HandlesLookup& handles,
                            const std::shared_ptr<frontend::session::SharedState>& shared);

private:
    enum class Stage { Untried, Unavailable, Available };
    std::mutex mutex_;
    Stage stage_ = Stage::Untried;
    PointerLock lock_;
};

// The process's slot, for the main frame.
void set_pointer_locked(bool on, GtkWidget* main_frame, const std::shared_ptr<frontend::session::SharedState>& shared);

}  // namespace desktop::pointer_lock
