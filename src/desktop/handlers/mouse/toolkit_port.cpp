/*
 * Carries out the capture steps on the real windows through wxWidgets, GTK and GDK. The windows
 * may be destroyed before the port is, so each method that needs one tests its weak reference
 * first and falls back to a neutral answer or does nothing. Grabbing, cursor and coordinates go
 * through the canvas, while the pointer lock is given the frame's widget.
 */
#include <gtk/gtk.h>

#include <utility>

#include <wx/cursor.h>
#include <wx/frame.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "desktop/handlers/mouse/mouse.hpp"
#include "desktop/handlers/mouse/warp.hpp"

namespace desktop::handlers::mouse {

namespace {

class ToolkitPort final : public CapturePort {
public:
    ToolkitPort(wxFrame& frame, wxWindow& canvas, std::optional<wxCursor> blank,
                std::shared_ptr<frontend::session::SharedState> shared)
        : frame_(&frame), canvas_(&canvas), blank_(std::move(blank)), shared_(std::move(shared)) {}

    Point client_size() const override {
        // The size callers see once the canvas is gone; halved by integer division it gives the
        // centre (0, 0).
        if (!canvas_) return {-1, -1};
        const wxSize size = canvas_->GetClientSize();
        return {size.x, size.y};
    }
    Point client_to_screen(Point client) const override {
        if (!canvas_) return client;
        const wxPoint screen = canvas_->ClientToScreen(wxPoint(client.x, client.y));
        return {screen.x, screen.y};
    }
    std::optional<pointer_lock::WaylandHandles> canvas_wayland_handles() const override {
        return pointer_lock::wayland_handles(canvas_ ? static_cast<GtkWidget*>(canvas_->GetHandle()) : nullptr);
    }
    // The qualifier is needed: inside the class the plain name finds this member, which takes a
    // Point, and not the free function.
    void warp_pointer(Point screen) override { mouse::warp_pointer(screen.x, screen.y); }
    // On the canvas's window: with owner events off, the grab window is
    // where every pointer event goes, and the motion handler is the canvas's.
    void grab_seat(bool on) override {
        // Each step depends on the one before. A widget has no GDK window until it is realised,
        // and then neither grab nor ungrab is attempted.
        GtkWidget* widget = canvas_ ? static_cast<GtkWidget*>(canvas_->GetHandle()) : nullptr;
        GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
        GdkDisplay* display = window != nullptr ? gdk_window_get_display(window) : nullptr;
        GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
        if (seat == nullptr) return;
        if (!on) {
            gdk_seat_ungrab(seat);
            return;
        }
        // The pointing devices only: the keyboard stays with the focus.
        GdkCursor* cursor = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
        gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, cursor, nullptr, nullptr, nullptr);
        // Drops the reference gdk_cursor_new_for_display handed over; without this each capture
        // would leak a cursor.
        if (cursor != nullptr) g_object_unref(cursor);
    }
    void set_pointer_locked(bool on) override {
        pointer_lock::set_pointer_locked(on, frame_ ? static_cast<GtkWidget*>(frame_->GetHandle()) : nullptr, shared_);
    }
    void hide_cursor(bool hidden) override {
        if (!canvas_) return;
        // Without a blank cursor, hiding also sets wxNullCursor, which gives the window its
        // default cursor back.
        canvas_->SetCursor(hidden && blank_ ? *blank_ : wxNullCursor);
    }

private:
    // wxWeakRef becomes null by itself when the window is destroyed, which the tests above rely
    // on.
    wxWeakRef<wxFrame> frame_;
    wxWeakRef<wxWindow> canvas_;
    std::optional<wxCursor> blank_;
    std::shared_ptr<frontend::session::SharedState> shared_;
};

}  // namespace

std::shared_ptr<CapturePort> toolkit_capture_port(wxFrame& frame, wxWindow& canvas,
                                                  const std::optional<wxCursor>& blank_cursor,
                                                  std::shared_ptr<frontend::session::SharedState> shared) {
    return std::make_shared<ToolkitPort>(frame, canvas, blank_cursor, std::move(shared));
}

}  // namespace desktop::handlers::mouse
