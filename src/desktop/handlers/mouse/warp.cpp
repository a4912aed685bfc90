// Xlib's macros clash with other headers: it stays alone in this file.
#include <X11/Xlib.h>

#include "desktop/handlers/mouse/warp.hpp"

namespace desktop::handlers::mouse {

void warp_pointer(std::int32_t x, std::int32_t y) {
    // The thread's own connection, apart from the toolkit's; opened again
    // at the next warp when it fails.
    thread_local ::Display* display = nullptr;
    if (display == nullptr) display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XWarpPointer(display, None, XDefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XFlush(display);
}

}  // namespace desktop::handlers::mouse
