/*
 * Implements the part of the Wayland server side that the pointer lock needs: binding the globals,
 * locking the pointer and sending relative motion. The constructor sets up the display and its
 * globals and starts the thread last; from then on the display and the record are used on that
 * thread. Request handlers fill the record while the event loop dispatches, and run() hands over
 * tasks that read it or send events. Handlers are static functions that find their compositor
 * through the user data of the resource. After kill() has joined the thread, run() returns without
 * doing anything.
 */
#pragma once
// A compositor for the pointer-lock tests, in the test's own process: a
// compositor and a seat with a pointer, and optionally the pointer-constraints
// and relative-pointer globals. It runs on a thread of its own and talks to
// one client over a socket pair; tasks run on its thread.

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <wayland-server.h>

#include "pointer-constraints-unstable-v1-server-protocol.h"
#include "relative-pointer-unstable-v1-server-protocol.h"

namespace test_support {

class TestCompositor {
public:
    struct Globals {
        bool constraints = true;
        bool relative_pointer = true;
    };

    // What the client asked for; read it inside run().
    struct Record {
        // One entry for each bind, so the size tells how often the client bound the global and an
        // empty list that it never did.
        std::vector<std::uint32_t> constraints_binds;  // versions
        std::vector<std::uint32_t> relative_binds;
        int lock_requests = 0;
        int locks_destroyed = 0;
        std::uint32_t last_lifetime = 0;
        bool last_region_given = false;
        // Holds the live objects; an entry is removed when its resource is destroyed.
        std::vector<wl_resource*> relative_pointers;
    };

    explicit TestCompositor(Globals globals) {
        int fds[2];
        // On failure no thread is started, so run() returns at once and kill() has nothing to
        // join.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        client_fd_ = fds[1];
        display_ = wl_display_create();
        // The `this` given here comes back as the data argument of the bind functions. The object
        // must therefore stay at its address, which the deleted copy operations ensure.
        wl_global_create(display_, &wl_compositor_interface, 4, this, bind_compositor);
        wl_global_create(display_, &wl_seat_interface, 5, this, bind_seat);
        if (globals.constraints) {
            wl_global_create(display_, &zwp_pointer_constraints_v1_interface, 1, this, bind_constraints);
        }
        if (globals.relative_pointer) {
            wl_global_create(display_, &zwp_relative_pointer_manager_v1_interface, 1, this, bind_relative_manager);
        }
        // The new client takes over this end of the socket pair and closes it when it is
        // destroyed.
        wl_client_create(display_, fds[0]);
        // Started last, because the setup above uses the display without a lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~TestCompositor() {
        kill();
        // Closes the client's end if it was not taken; after take_client_fd() the member is -1.
        if (client_fd_ >= 0) ::close(client_fd_);
    }
    TestCompositor(const TestCompositor&) = delete;
    TestCompositor& operator=(const TestCompositor&) = delete;

    // The client's end, for wl_display_connect_to_fd (which takes it over).
    int take_client_fd() { return std::exchange(client_fd_, -1); }

    // Runs a task on the compositor's thread and waits for it.
    void run(const std::function<void(Record&)>& task) {
        // Tasks run while serve() holds this mutex, so a task must not call run() or send_motion()
        // itself: it would wait for its own thread.
        std::unique_lock lock(mutex_);
        // After kill() there is no thread to empty the list, and the wait below would not end.
        if (!thread_.joinable()) return;
        tasks_.push_back(task);
        // serve() clears the list after running its tasks, so an empty list means this one is
        // finished. That is what lets a task capture the caller's locals by reference.
        done_.wait(lock, [this] { return tasks_.empty(); });
    }

    // One relative motion event to every relative pointer.
    void send_motion(double dx_unaccel, double dy_unaccel) {
        run([&](Record& record) {
            for (wl_resource* pointer : record.relative_pointers) {
                // The accelerated values are twice the unaccelerated ones, so a client that reads
                // the wrong pair is found out: a step of 0.5 would reach it as 1.0.
                zwp_relative_pointer_v1_send_relative_motion(pointer, 0, 0, wl_fixed_from_double(dx_unaccel * 2),
                                                             wl_fixed_from_double(dy_unaccel * 2),
                                                             wl_fixed_from_double(dx_unaccel),
                                                             wl_fixed_from_double(dy_unaccel));
            }
        });
    }

    // Ends the compositor: the client's connection closes.
    void kill() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        // The check makes a second call harmless, such as the one from the destructor after a test
        // has called kill() itself.
        if (thread_.joinable()) thread_.join();
    }

private:
    void serve() {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        for (;;) {
            wl_display_flush_clients(display_);
            // Waits at most 5 ms for the client, which bounds how long a task or a stop request
            // goes unnoticed.
            wl_event_loop_dispatch(loop, 5);
            std::lock_guard lock(mutex_);
            for (const auto& task : tasks_) task(record_);
            // Sends the events of the tasks before run() is woken, so they are on their way when
            // send_motion() returns.
            if (!tasks_.empty()) wl_display_flush_clients(display_);
            tasks_.clear();
            done_.notify_all();
            // Checked after the tasks, so those queued before the stop still run.
            if (stop_) break;
        }
        // Destroying the clients closes their connection and runs the destroy callbacks of their
        // resources, which still write to the record. The display has to go after them.
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    // Valid for resources whose user data was set to the compositor. Surfaces and pointers are
    // created with null and must not be passed here.
    static TestCompositor& self(wl_resource* resource) {
        return *static_cast<TestCompositor*>(wl_resource_get_user_data(resource));
    }
    // Serves as the handler of several destroy and release requests. The server has to destroy the
    // resource itself, and doing so triggers the callback that updates the record.
    static void destroy_resource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

    static void bind_compositor(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        // The entries follow the order of the requests in the protocol, and a null entry stands
        // for a request the client must not send. The table is static because libwayland keeps its
        // address.
        static const struct wl_compositor_interface compositor = {create_surface, nullptr};
        wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &compositor, data, nullptr);
    }
    static void create_surface(wl_client* client, wl_resource* compositor, std::uint32_t id) {
        static const struct wl_surface_interface surface = {destroy_resource};
        wl_resource* resource = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
        wl_resource_set_implementation(resource, &surface, nullptr, nullptr);
    }

    static void bind_seat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        // The last entry is the release request, which exists from version 5 of the seat on, the
        // version announced above.
        static const struct wl_seat_interface seat = {get_pointer, nullptr, nullptr, destroy_resource};
        wl_resource* resource = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &seat, data, nullptr);
        wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_POINTER);
    }
    static void get_pointer(wl_client* client, wl_resource* seat, std::uint32_t id) {
        static const struct wl_pointer_interface pointer = {nullptr, destroy_resource};
        wl_resource* resource = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
        wl_resource_set_implementation(resource, &pointer, nullptr, nullptr);
    }

    static void bind_constraints(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        // Locking is supported and confining is not, so the third entry is null.
        static const struct zwp_pointer_constraints_v1_interface constraints = {destroy_resource, lock_pointer, nullptr};
        auto& compositor = *static_cast<TestCompositor*>(data);
        compositor.record_.constraints_binds.push_back(version);
        wl_resource* resource =
            wl_resource_create(client, &zwp_pointer_constraints_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &constraints, data, nullptr);
    }
    static void lock_pointer(wl_client* client, wl_resource* constraints, std::uint32_t id, wl_resource*, wl_resource*,
                             wl_resource* region, std::uint32_t lifetime) {
        static const struct zwp_locked_pointer_v1_interface locked = {destroy_resource, nullptr, nullptr};
        TestCompositor& compositor = self(constraints);
        ++compositor.record_.lock_requests;
        compositor.record_.last_lifetime = lifetime;
        // A null region means the lock applies to the whole input region of the surface.
        compositor.record_.last_region_given = region != nullptr;
        wl_resource* resource =
            wl_resource_create(client, &zwp_locked_pointer_v1_interface, wl_resource_get_version(constraints), id);
        // The callback runs both when the client destroys the lock and when its connection ends,
        // so a disconnect with a lock still held counts as well. It has no captures because
        // libwayland takes a plain function pointer.
        wl_resource_set_implementation(resource, &locked, &compositor, [](wl_resource* gone) {
            ++self(gone).record_.locks_destroyed;
        });
        // The lock is confirmed at once, without regard to focus or to the position of the
        // pointer.
        zwp_locked_pointer_v1_send_locked(resource);
    }

    static void bind_relative_manager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        static const struct zwp_relative_pointer_manager_v1_interface manager = {destroy_resource,
                                                                                   get_relative_pointer};
        auto& compositor = *static_cast<TestCompositor*>(data);
        compositor.record_.relative_binds.push_back(version);
        wl_resource* resource =
            wl_resource_create(client, &zwp_relative_pointer_manager_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &manager, data, nullptr);
    }
    static void get_relative_pointer(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
        static const struct zwp_relative_pointer_v1_interface relative = {destroy_resource};
        TestCompositor& compositor = self(manager);
        wl_resource* resource =
            wl_resource_create(client, &zwp_relative_pointer_v1_interface, wl_resource_get_version(manager), id);
        wl_resource_set_implementation(resource, &relative, &compositor, [](wl_resource* gone) {
            auto& pointers = self(gone).record_.relative_pointers;
            // Without this, send_motion() would send to a resource that no longer exists.
            std::erase(pointers, gone);
        });
        compositor.record_.relative_pointers.push_back(resource);
    }

    wl_display* display_ = nullptr;
    int client_fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    // Guarded by mutex_, like stop_. The record needs no lock because it is used on the
    // compositor's thread.
    std::vector<std::function<void(Record&)>> tasks_;
    bool stop_ = false;
    Record record_;
};

}  // namespace test_support
