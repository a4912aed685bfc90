#include "desktop/main_window/run_desktop.hpp"

#include "common/log.hpp"

namespace desktop::main_window {

void run_desktop(std::shared_ptr<frontend::session::SharedState> /*shared*/) {
    static const common::log::Logger logger = common::log::get("desktop::main_window");
    logger->warn(
        "desktop: this build has no window yet — use --headless, --screenshot, --video, --run-tests or "
        "--inspect-snapshot");
}

}  // namespace desktop::main_window
