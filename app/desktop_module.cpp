// The desktop module's entry.

#include <type_traits>

#include "cli/desktop_module.hpp"
#include "desktop/main_window/environment.hpp"
#include "desktop/main_window/run_desktop.hpp"

extern "C" bool quorlan_run_desktop(std::shared_ptr<frontend::session::SharedState> shared) {
    return desktop::main_window::run_desktop(std::move(shared));
}

extern "C" void quorlan_prepare_desktop() { desktop::main_window::prepare_environment(); }

// Each assert compares the whole function type, so changing a parameter or return type on one side
// stops the build; a C symbol name carries no types to catch it.
static_assert(std::is_same_v<decltype(quorlan_run_desktop), cli::DesktopEntry>);
static_assert(std::is_same_v<decltype(quorlan_prepare_desktop), cli::DesktopPreparation>);
