#pragma once
// The desktop is a module beside the program, loaded only in desktop mode:
// the other modes start without the toolkit's libraries.

#include <filesystem>
#include <memory>

#include "cli/desktop_mode.hpp"
#include "common/result.hpp"
#include "frontend/session/shared_state.hpp"

namespace cli {

inline constexpr char kDesktopModuleFile[] = "quorlan_desktop.so";
inline constexpr char kDesktopEntry[] = "quorlan_run_desktop";
inline constexpr char kDesktopPreparation[] = "quorlan_prepare_desktop";

// The module's entry, exported unmangled: runs the desktop and returns once
// it has closed; false when the toolkit could not start.
using DesktopEntry = bool(std::shared_ptr<frontend::session::SharedState>);
// Sets the environment the toolkit would change as it starts; called by the
// loader, which runs before any thread starts.
using DesktopPreparation = void();

// Loads `module` for the rest of the process (every symbol bound now), has
// it prepare the environment and gives its entry as the desktop; the error
// carries the loader's text, which names the file. Called before any thread
// starts.
common::Result<DesktopRunner> load_desktop_module(const std::filesystem::path& module);

// The same with the module in the running program's folder.
common::Result<DesktopRunner> load_desktop_module();

}  // namespace cli
