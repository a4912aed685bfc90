/*
 * Takes the display, surface and pointer from a GTK window, binds the pointer-constraints and
 * relative-pointer globals on a separate event queue, and asks for or drops a pointer lock as
 * told. The first call on the slot makes the one attempt at setting this up, and its outcome
 * decides what later calls do. When relative motion is offered, a detached thread reads the queue
 * and adds whole units of motion to the shared state while the mouse is captured. The slot's mutex
 * guards the lock objects, the shared state's mutex the motion counters, and the two are never
 * held together.
 */
#include "desktop/pointer_lock/pointer_lock.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include "common/log.hpp"
#include "common/result.hpp"
#include "pointer-constraints-unstable-v1-client-protocol.h"
#include "relative-pointer-unstable-v1-client-protocol.h"

namespace desktop::pointer_lock {

using frontend::session::SharedState;

namespace {

const common::log::Logger& logger() {
    static const common::log::Logger log = common::log::get("desktop::pointer_lock");
    return log;
}

// One registry announcement: name is the number that binding needs, and interface is copied
// because the event's string lasts only for the callback.
struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<std::vector<Global>*>(data)->push_back({name, interface, version});
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

// A global bound at version 1, or why not.
common::Result<void*> bind_version_1(wl_registry* registry, const std::vector<Global>& globals,
                                     const wl_interface& interface) {
    // Tells a global that was announced too old from one that was not announced at all; the first
    // usable match wins.
    bool found = false;
    for (const Global& global : globals) {
        if (global.interface != interface.name) continue;
        found = true;
        if (global.version >= 1) return wl_registry_bind(registry, global.name, &interface, 1);
    }
    return common::Error(found ? "the requested version of the global is not supported"
                               : "the requested global was not found in the registry");
}

bool names_live_object(void* handle, const char* interface) {
    return handle != nullptr && std::strcmp(wl_proxy_get_class(static_cast<wl_proxy*>(handle)), interface) == 0;
}

// Clamps before the cast, since converting a double outside the int32 range is undefined.
std::int32_t saturated(double value) {
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Adds as unsigned because signed overflow is undefined; INT32_MAX + 1 comes out as INT32_MIN.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The unnamed parameters are the two halves of the timestamp and the accelerated deltas; just the
// unaccelerated pair is passed on.
void relative_motion(void* data, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t, wl_fixed_t, wl_fixed_t,
                     wl_fixed_t dx_unaccel, wl_fixed_t dy_unaccel) {
    on_relative_motion(*static_cast<MotionState*>(data), dx_unaccel, dy_unaccel);
}
const zwp_relative_pointer_v1_listener relative_listener = {relative_motion};

void ignore_lock_event(void*, zwp_locked_pointer_v1*) {}
const zwp_locked_pointer_v1_listener locked_listener = {ignore_lock_event, ignore_lock_event};

// The motion state lives as long as the loop that hands it to the listener.
void run_pointer_events(wl_display* display, wl_event_queue* queue, std::unique_ptr<MotionState> /*state*/) {
    // Blocks until events arrive on this queue and runs their listeners; a negative result means
    // the connection has failed, and the thread then ends.
    while (wl_display_dispatch_queue(display, queue) >= 0) {
    }
    logger()->info("mouse: compositor motion stopped");
}

PointerLockSlot& process_slot() {
    static PointerLockSlot slot;
    return slot;
}

}  // namespace

std::optional<WaylandHandles> wayland_handles(GtkWidget* widget) {
    if (widget == nullptr) return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr) return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(window);
    if (display == nullptr) return std::nullopt;
    // Checked before the gdk_wayland calls below, which are valid only on Wayland objects; an X11
    // display stops here.
    if (std::string_view(g_type_name_from_instance(reinterpret_cast<GTypeInstance*>(display))) != "GdkWaylandDisplay") {
        return std::nullopt;
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    WaylandHandles handles{gdk_wayland_display_get_wl_display(display), gdk_wayland_window_get_wl_surface(window),
                           device != nullptr ? gdk_wayland_device_get_wl_pointer(device) : nullptr};
    // The pointer is null when there is no seat or no pointer device, and a lock needs all three
    // handles.
    if (handles.display == nullptr || handles.surface == nullptr || handles.pointer == nullptr) return std::nullopt;
    return handles;
}

std::optional<PointerLock> start_pointer_lock(const WaylandHandles& handles, std::shared_ptr<SharedState> shared) {
    PointerLock lock;
    lock.connection = handles.display;
    lock.queue = wl_display_create_queue(handles.display);
    if (lock.queue == nullptr) return std::nullopt;
    // The registry and the bound objects live on the program's queue.
    auto* display_wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(handles.display));
    if (display_wrapper == nullptr) return std::nullopt;
    // Objects made through the wrapper inherit its queue from birth, so GTK's dispatching of the
    // default queue cannot pick up their events first.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display_wrapper), lock.queue);
    // The registry is dropped on return (a local proxy, nothing is sent), so
    // that later announcements never reach the list below.
    const std::unique_ptr<wl_registry, void (*)(wl_registry*)> registry_owner(wl_display_get_registry(display_wrapper),
                                                                              wl_registry_destroy);
    wl_registry* registry = registry_owner.get();
    wl_proxy_wrapper_destroy(display_wrapper);
    // Filled by on_global during the roundtrip below, which returns once the compositor has
    // answered, so the list is complete before anything is bound.
    std::vector<Global> globals;
    if (registry == nullptr || wl_registry_add_listener(registry, &registry_listener, &globals) != 0 ||
        wl_display_roundtrip_queue(handles.display, lock.queue) < 0) {
        logger()->warn("mouse: cannot read the Wayland registry: {}",
                       common::errno_text(wl_display_get_error(handles.display)));
        return std::nullopt;
    }
    common::Result<void*> constraints = bind_version_1(registry, globals, zwp_pointer_constraints_v1_interface);
    if (!constraints) {
        logger()->info("mouse: this compositor offers no pointer constraints ({}); the cursor cannot be confined to the window",
                       constraints.error().message());
        return std::nullopt;
    }
    lock.constraints = static_cast<zwp_pointer_constraints_v1*>(constraints.value());
    if (!names_live_object(handles.surface, "wl_surface") || !names_live_object(handles.pointer, "wl_pointer")) {
        return std::nullopt;
    }
    lock.surface = handles.surface;
    lock.pointer = handles.pointer;
    common::Result<void*> manager = bind_version_1(registry, globals, zwp_relative_pointer_manager_v1_interface);
    if (!manager) {
        // Not a failure: the lock is returned without a thread and with compositor_motion false,
        // so the pointer can still be locked.
        logger()->info("mouse: no relative-pointer protocol ({}); motion stays with the input devices",
                       manager.error().message());
        return lock;
    }
    lock.relative_manager = static_cast<zwp_relative_pointer_manager_v1*>(manager.value());
    lock.relative_pointer = zwp_relative_pointer_manager_v1_get_relative_pointer(lock.relative_manager, lock.pointer);
    auto motion = std::make_unique<MotionState>();
    motion->shared = std::move(shared);
    // Attached before the thread starts to dispatch the queue, so no motion event goes by without
    // a listener. Moving the unique_ptr into the thread leaves the address given here unchanged.
    zwp_relative_pointer_v1_add_listener(lock.relative_pointer, &relative_listener, motion.get());
    try {
        std::thread thread([display = lock.connection, queue = lock.queue, motion = std::move(motion)]() mutable {
            pthread_setname_np(pthread_self(), "wayland-pointer");
            run_pointer_events(display, queue, std::move(motion));
        });
        thread.detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // Set only once the thread is running, because set_pointer_locked turns raw mouse input off on
    // the strength of it.
    lock.compositor_motion = true;
    return lock;
}

// Keeps the fraction of each axis for the next event, so slow motion is not lost. Two events of
// 192 are 0.75 each: the first yields 0 and leaves 0.75, the second reaches 1.5, yields 1 and
// leaves 0.5. Truncation is towards zero, so -1.25 yields -1 and leaves -0.25.
void on_relative_motion(MotionState& state, int dx_unaccel, int dy_unaccel) {
    state.rx += wl_fixed_to_double(dx_unaccel);
    state.ry += wl_fixed_to_double(dy_unaccel);
    const double ix = std::trunc(state.rx);
    const double iy = std::trunc(state.ry);
    state.rx -= ix;
    state.ry -= iy;
    // Events without a whole unit return before taking the shared mutex.
    if (ix == 0 && iy == 0) return;
    SharedState& shared = *state.shared;
    std::lock_guard lock(shared.mutex);
    // Whole units that arrive while the mouse is not captured are dropped, not saved up for the
    // next capture.
    if (!shared.mouse_captured) return;
    shared.mouse_dx = wrapping_add(shared.mouse_dx, saturated(ix));
    shared.mouse_dy = wrapping_add(shared.mouse_dy, saturated(iy));
}

void PointerLockSlot::set_pointer_locked(bool on, const HandlesLookup& handles,
                                         const std::shared_ptr<SharedState>& shared) {
    bool compositor_motion = false;
    {
        std::lock_guard slot_lock(mutex_);
        if (stage_ == Stage::Untried) {
            // Set before the attempt, so that each way of failing below leaves the slot
            // unavailable and no later call tries again.
            stage_ = Stage::Unavailable;
            if (const std::optional<WaylandHandles> found = handles()) {
                if (std::optional<PointerLock> started = start_pointer_lock(*found, shared)) {
                    logger()->info("mouse: compositor pointer constraints in use (motion from the compositor: {})",
                                   started->compositor_motion);
                    lock_ = *started;
                    stage_ = Stage::Available;
                }
            }
        }
        if (stage_ == Stage::Unavailable) return;
        // Repeating the current state creates and destroys nothing. The protocol treats a second
        // lock on the same surface and pointer as an error, so an outstanding one must not be
        // asked for again.
        if (on && lock_.locked == nullptr) {
            // The null region stands for the surface's whole input region. A persistent lock can
            // become active again after the compositor deactivates it, where a one-shot lock would
            // be spent.
            lock_.locked = zwp_pointer_constraints_v1_lock_pointer(lock_.constraints, lock_.surface, lock_.pointer,
                                                                   nullptr, ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
            if (lock_.locked != nullptr) zwp_locked_pointer_v1_add_listener(lock_.locked, &locked_listener, nullptr);
        } else if (!on && lock_.locked != nullptr) {
            // Clears the field along with destroying the lock, so the next locking call creates a
            // new one.
            zwp_locked_pointer_v1_destroy(std::exchange(lock_.locked, nullptr));
        }
        // Requests only sit in the client's buffer until flushed; without this the change could
        // wait for some later traffic.
        wl_display_flush(lock_.connection);
        compositor_motion = lock_.compositor_motion;
    }
    // Done after mutex_ is released, and on unlocking as well as locking.
    if (compositor_motion) {
        std::lock_guard lock(shared->mutex);
        shared->raw_mouse_active = false;
    }
}

void set_pointer_locked(bool on, GtkWidget* main_frame, const std::shared_ptr<SharedState>& shared) {
    // The lookup runs inside this call and only on the first attempt, so main_frame is not kept
    // and later calls ignore it.
    process_slot().set_pointer_locked(on, [main_frame] { return wayland_handles(main_frame); }, shared);
}

}  // namespace desktop::pointer_lock
