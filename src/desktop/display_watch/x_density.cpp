// Xlib's macros clash with other headers: it stays alone in this file.
#include <X11/Xlib.h>

#include "desktop/display_watch/x_density.hpp"

namespace desktop::display_watch {

double x_screen_ppi() {
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0.0;
    const int screen = DefaultScreen(display);
    const int height_mm = DisplayHeightMM(display, screen);
    const double ppi = height_mm > 0 ? DisplayHeight(display, screen) * 25.4 / height_mm : 0.0;
    XCloseDisplay(display);
    return ppi;
}

}  // namespace desktop::display_watch
