/*
 * Runs the desktop on the calling thread while the emulation has its own, then shuts both down and
 * saves what the user changed. The state to save is copied out of the shared state in the same
 * locked step that sets quit, the emulation thread is joined, and only then is the configuration
 * updated. The update edits the configuration through a callback, so settings not touched by
 * apply_persisted pass through it unchanged.
 */
#include "cli/desktop_mode.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include "cli/emulation.hpp"
#include "cli/options/args.hpp"
#include "common/environment.hpp"
#include "common/log.hpp"

namespace cli {

PersistedState quit_and_take_persisted(frontend::session::SharedState& shared) {
    std::lock_guard lock(shared.mutex);
    shared.quit = true;
    // A value in saved_status_bar wins over the current show_statusbar.
    return PersistedState{
        .player_mode = shared.player_mode,
        .window = shared.final_window,
        .view =
            {
                .scale = shared.scale,
                .maintain_aspect = shared.maintain_aspect,
                .show_statusbar = shared.saved_status_bar.value_or(shared.show_statusbar),
                .show_toolbar = shared.show_toolbar,
                .autohide_statusbar = shared.autohide_statusbar,
                .fullscreen = shared.fullscreen_at_close,
                .scanlines = shared.scanlines,
            },
        .sd_paths = shared.sd_card_paths,
        .sd_read_only = shared.sd_read_only,
    };
}

void apply_persisted(frontend::config::Config& config, const PersistedState& persisted,
                     const frontend::run::Args& args) {
    if (!persisted.player_mode) {
        // Without a final window the configured geometry stays, whereas the view is replaced as a
        // whole.
        if (persisted.window) config.window = persisted.window;
        config.view = persisted.view;
    }
    config.paths.sd0 = options::sd_path_to_persist(config.paths.sd0, persisted.sd_paths[0],
                                                   args.sd0_override ? args.sd0 : std::nullopt);
    config.paths.sd1 = options::sd_path_to_persist(config.paths.sd1, persisted.sd_paths[1],
                                                   args.sd1_override ? args.sd1 : std::nullopt);
    // With the read-only argument a flag can be cleared but not newly set: configured false and
    // persisted true stays false, so the argument does not leak into the configuration. Without it
    // the persisted flag is taken as it is.
    if (args.sd_read_only) {
        config.paths.sd0_read_only = config.paths.sd0_read_only && persisted.sd_read_only[0];
        config.paths.sd1_read_only = config.paths.sd1_read_only && persisted.sd_read_only[1];
    } else {
        config.paths.sd0_read_only = persisted.sd_read_only[0];
        config.paths.sd1_read_only = persisted.sd_read_only[1];
    }
}

void persist_state(const PersistedState& persisted, const frontend::run::Args& args) {
    static std::mutex mutex;
    static bool persisted_once = false;
    std::lock_guard lock(mutex);
    // The flag is set before the write, so a failed write is not tried again. A second caller
    // waits on the mutex until the first has finished, then returns.
    if (std::exchange(persisted_once, true)) return;
    auto saved = frontend::config::update(
        [&](frontend::config::Config& config) { apply_persisted(config, persisted, args); });
    if (!saved) {
        common::log::get("quorlan")->warn("config: could not persist window/view state ({})",
                                          saved.error().to_string());
    }
}

int run_desktop_mode(std::shared_ptr<frontend::session::SharedState> shared, const frontend::run::Args& args,
                     DebugServers& servers, const DesktopRunner& desktop) {
    EmulationThread emulation(shared, args, servers, emulation_stack_size(common::environment_variable("QUORLAN_MIN_STACK")));
    const bool desktop_ran = desktop(shared);
    if (!desktop_ran) common::log::get("quorlan")->error("the desktop could not start");
    // Must come before the join: the thread ends once quit is set, so joining first could wait
    // forever. It also runs when the desktop did not start.
    const PersistedState persisted = quit_and_take_persisted(*shared);
    const bool emulated = emulation.join();
    persist_state(persisted, args);
    return emulated && desktop_ran ? 0 : 1;
}

}  // namespace cli
