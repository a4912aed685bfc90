/*
 * Turns the parsed run arguments into the block that the desktop and emulation threads share.
 * Values are bounded and combined here, so that the player and headless flags win over the
 * separate settings they touch.
 */
#include "cli/shared_state.hpp"

#include <algorithm>
#include <mutex>

namespace cli {

std::shared_ptr<frontend::session::SharedState> create_shared_state(const frontend::run::Args& args) {
    using frontend::session::CursorMode;
    using machines::MachineKind;
    auto shared = std::make_shared<frontend::session::SharedState>();
    std::lock_guard lock(shared->mutex);
    shared->current_machine = args.machine;
    shared->cursor_mode =
        args.machine == MachineKind::SpectrumNext ? CursorMode::NextNavigation : CursorMode::SinclairJoystick;
    // A scale of 0 becomes 1 and anything above 4 becomes 4, so 7 gives 4.
    shared->scale = args.view.scale == 0 ? 1 : std::min<std::uint8_t>(args.view.scale, 4);
    shared->maintain_aspect = args.view.maintain_aspect;
    // Player mode hides both bars whatever the view settings say, and forces full screen below.
    shared->show_statusbar = args.view.show_statusbar && !args.player;
    shared->show_toolbar = args.view.show_toolbar && !args.player;
    shared->autohide_statusbar = args.view.autohide_statusbar;
    shared->scanlines = std::min<std::uint8_t>(args.view.scanlines, 3);
    shared->fullscreen = args.view.fullscreen || args.player;
    shared->overlay_zoom = args.overlay_zoom;
    shared->player_mode = args.player;
    shared->mouse_enabled = args.mouse_enabled;
    shared->initial_window = args.window;
    shared->sd_card_paths = {args.sd0, args.sd1};
    shared->roms_missing = args.roms_missing && !args.headless;
    // Same order as sd_card_paths. The common flag covers both cards, so sd_read_only alone gives
    // {true, true}.
    shared->sd_read_only = {args.sd_read_only || args.sd0_read_only, args.sd_read_only || args.sd1_read_only};
    return shared;
}

}  // namespace cli
