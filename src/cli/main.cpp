#include "cli/main.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/debug_servers.hpp"
#include "cli/emulation.hpp"
#include "cli/network_runtime.hpp"
#include "cli/options/args.hpp"
#include "cli/run_modes.hpp"
#include "cli/shared_state.hpp"
#include "common/environment.hpp"
#include "common/log.hpp"
#include "desktop/main_window/run_desktop.hpp"

namespace cli {
namespace {

void write_out(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The frame loop on the main thread until the process ends.
int run_headless_server(std::shared_ptr<frontend::session::SharedState> shared, const options::Args& args,
                        DebugServers& servers) {
    const auto logger = common::log::get("quorlan");
    if (servers.started > 0) {
        logger->info("headless: emulation + {} debug server(s) running, no window; Ctrl-C to stop", servers.started);
    } else {
        logger->info("headless: emulation running with NO debug server, no window; Ctrl-C to stop");
    }
    run_emulation(std::move(shared), args, servers);
    return 0;
}

}  // namespace

int main(int argc, char** argv, const DesktopRunner& desktop) {
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    common::log::install(common::environment_variable("QUORLAN_LOG"), common::environment_variable("QUORLAN_LOG_STYLE"),
                         common::log::log_file_argument(words));

    auto resolved = options::parse_args(words);
    if (auto* exit = std::get_if<options::ParseExit>(&resolved)) {
        write_out(stdout, exit->out);
        write_out(stderr, exit->err);
        return exit->status;
    }
    const options::Args& args = std::get<options::Args>(resolved);

    if (args.inspect_snapshot) return inspect_snapshot(*args.inspect_snapshot, stdout);
    if (args.run_tests) return run_tests(args, stdout);
    if (args.screenshot || args.video) return run_capture(args);

    auto shared = create_shared_state(args);
    NetworkRuntime runtime(worker_count(common::environment_variable("QUORLAN_WORKER_THREADS")));
    DebugServers servers = start_debug_servers(runtime, args, *shared);
    if (args.headless) return run_headless_server(std::move(shared), args, servers);
    return run_desktop_mode(std::move(shared), args, servers, desktop);
}

int main(int argc, char** argv) { return main(argc, argv, desktop::main_window::run_desktop); }

}  // namespace cli
