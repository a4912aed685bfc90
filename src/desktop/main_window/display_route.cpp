/*
 * Picks the GTK back end from the environment and keeps the choice in one variable for later
 * readers. prepare_display_route() reads the variables, has choose_display_route() decide from
 * them alone, and acts on the result; until it has run, display_route() gives Default.
 */
#include "desktop/main_window/display_route.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

#include "common/log.hpp"

namespace desktop::main_window {

namespace {

DisplayRoute chosen_route = DisplayRoute::Default;

// The toolkit's GL library, built for GLX alone, allows GTK only its X11
// back end when it loads; a native Wayland run lifts that before GTK starts.
void allow_every_gdk_backend() {
    using SetAllowedBackends = void (*)(const char*);
    // The function is looked up by name among the libraries already loaded; when it is not found
    // nothing is called.
    if (auto set = reinterpret_cast<SetAllowedBackends>(dlsym(RTLD_DEFAULT, "gdk_set_allowed_backends"))) set("*");
}

bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

DisplayEnvironment read_display_environment() {
    DisplayEnvironment environment;
    environment.no_gl = std::getenv("QUORLAN_NO_GL") != nullptr;
    if (const char* backend = std::getenv("GDK_BACKEND")) environment.gdk_backend = backend;
    environment.wayland = set_and_not_empty("WAYLAND_DISPLAY");
    environment.x_server = set_and_not_empty("DISPLAY");
    return environment;
}

DisplayRoute choose_display_route(const DisplayEnvironment& environment) {
    if (environment.no_gl || !environment.wayland) return DisplayRoute::Default;
    // WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 gives X11UnderWayland, without DISPLAY
    // NativeWayland.
    if (!environment.gdk_backend) return environment.x_server ? DisplayRoute::X11UnderWayland : DisplayRoute::NativeWayland;
    // Only the start of the value counts: "wayland,x11" is NativeWayland, "x11,wayland" Default.
    // An empty GDK_BACKEND counts as a choice too and gives Default.
    return std::string_view(*environment.gdk_backend).starts_with("wayland") ? DisplayRoute::NativeWayland
                                                                              : DisplayRoute::Default;
}

DisplayRoute prepare_display_route() {
    chosen_route = choose_display_route(read_display_environment());
    if (chosen_route == DisplayRoute::X11UnderWayland) {
        // GDK_BACKEND is unset whenever this branch is reached, so no user's choice is
        // overwritten.
        setenv("GDK_BACKEND", "x11", 1);
        common::log::get("desktop::canvas")
            ->info("display: running on X11 under Wayland so OpenGL is available (set GDK_BACKEND=wayland to stay "
                   "native)");
    } else if (chosen_route == DisplayRoute::NativeWayland) {
        allow_every_gdk_backend();
    }
    return chosen_route;
}

DisplayRoute display_route() { return chosen_route; }

}  // namespace desktop::main_window
