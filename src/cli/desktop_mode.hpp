#pragma once
// Desktop mode: the desktop on the main thread beside the emulation thread,
// then quit, join and the write-back of the window, view and SD state.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "cli/debug_servers.hpp"
#include "frontend/config/config.hpp"
#include "frontend/run/args.hpp"
#include "frontend/session/shared_state.hpp"

namespace cli {

// Runs the desktop and returns once it has closed; false when it could not
// start.
using DesktopRunner = std::function<bool(std::shared_ptr<frontend::session::SharedState>)>;

// The window and view state the desktop leaves for the configuration.
struct PersistedState {
    bool player_mode = false;
    std::optional<frontend::config::Window> window;
    frontend::config::View view;
    std::array<std::optional<frontend::run::Path>, 2> sd_paths;
    std::array<bool, 2> sd_read_only{};
};

// Sets `quit` and copies out what to persist, under the lock.
PersistedState quit_and_take_persisted(frontend::session::SharedState& shared);

// `persisted` laid over the configuration as read now: geometry and view
// unless in player mode, the SD paths and read-only flags always.
void apply_persisted(frontend::config::Config& config, const PersistedState& persisted,
                     const frontend::run::Args& args);

// Writes `persisted` to the configuration once per run: at the end of the
// desktop mode, or earlier by the stop watchdog, whichever comes first.
void persist_state(const PersistedState& persisted, const frontend::run::Args& args);

// Returns the exit status: 1 when the desktop could not start or the
// emulation failed.
int run_desktop_mode(std::shared_ptr<frontend::session::SharedState> shared, const frontend::run::Args& args,
                     DebugServers& servers, const DesktopRunner& desktop);

}  // namespace cli
