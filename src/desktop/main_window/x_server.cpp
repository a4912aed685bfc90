// Xlib's macros clash with other headers: it stays alone in this file.
#include <X11/Xlib.h>

#include "desktop/main_window/display_route.hpp"

namespace desktop::main_window {

bool x_server_offers_glx() {
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    const bool offered = XQueryExtension(display, "GLX", &opcode, &first_event, &first_error) != 0;
    XCloseDisplay(display);
    return offered;
}

}  // namespace desktop::main_window
