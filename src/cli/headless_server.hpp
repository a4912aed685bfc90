#pragma once
// The headless server: the frame loop on the main thread with the debug
// servers and no window, and the SD card a headless Next boots from when
// none is named.

#include <memory>
#include <optional>

#include "cli/debug_servers.hpp"
#include "frontend/run/args.hpp"
#include "frontend/session/shared_state.hpp"

namespace cli {

// The first regular file (links followed) in `folder` with the extension
// "img" or "mmc" (any case) whose name starts with "dorevu-next", else the
// first such file in byte order of the names; none when there is none or the
// folder cannot be listed.
std::optional<frontend::run::Path> find_sd_image(const frontend::run::Path& folder);

// A headless Next without a slot-0 image takes the one found in the ROM
// folder for this run only. False, with the error logged, when there is none.
bool choose_headless_sd_image(frontend::run::Args& args);

// Runs the frame loop until `quit`, then releases the channel ends. The exit
// status: 1 when the machine cannot be built or the emulation failed.
int run_headless_server(std::shared_ptr<frontend::session::SharedState> shared, const frontend::run::Args& args,
                        DebugServers& servers);

}  // namespace cli
