#pragma once
// Which GTK back end the desktop runs on. Debian's GL canvas works only on
// X11 (GLX), so on a Wayland session that also has an X server the toolkit
// is started on X11, unless the user chose a back end.

#include <optional>
#include <string>

namespace desktop::main_window {

struct DisplayEnvironment {
    bool no_gl = false;                      // QUORLAN_NO_GL present, even empty
    std::optional<std::string> gdk_backend;  // GDK_BACKEND
    bool wayland = false;                    // WAYLAND_DISPLAY names a socket
    bool x_server = false;                   // DISPLAY set
};

enum class DisplayRoute {
    Default,          // whatever GTK picks; OpenGL when the display offers it
    X11UnderWayland,  // GTK forced onto X11 so that OpenGL works
    NativeWayland,    // no OpenGL: the DC path
};

DisplayEnvironment read_display_environment();
DisplayRoute choose_display_route(const DisplayEnvironment& environment);

// Chooses the route from the environment, sets GDK_BACKEND=x11 for
// X11UnderWayland and logs that choice; runs before the toolkit starts. The
// canvas reads the route back with display_route().
DisplayRoute prepare_display_route();
DisplayRoute display_route();

// Whether the X server in DISPLAY offers GLX; the toolkit's GL visual test
// must not run on one without it.
bool x_server_offers_glx();

}  // namespace desktop::main_window
