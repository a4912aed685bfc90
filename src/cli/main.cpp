#include "cli/main.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/debug_servers.hpp"
#include "cli/desktop_module.hpp"
#include "cli/headless_server.hpp"
#include "cli/network_runtime.hpp"
#include "cli/options/args.hpp"
#include "cli/run_files.hpp"
#include "cli/run_modes.hpp"
#include "cli/shared_state.hpp"
#include "cli/stop_signals.hpp"
#include "common/environment.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "frontend/config/config.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/gamepad/sdl_gamepads.hpp"
#include "sdcard/compressed.hpp"
#include "sdcard/store.hpp"

namespace cli {
namespace {

// False when the stream cannot take the text (a closed pipe: EPIPE).
bool write_out(std::FILE* stream, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// The files the run reads or writes besides its log: each argument that names
// one (the log file's own excepted) and the run's inputs and outputs once it
// has chosen them, or the configuration when the command line was not
// resolved.
std::vector<std::filesystem::path> run_files(std::span<const std::string_view> words,
                                             const frontend::run::Args* args) {
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--log-file") {
            ++i;
            continue;
        }
        if (word.starts_with("--log-file=")) continue;
        const std::size_t equals = word.find('=');
        files.emplace_back(word.starts_with("--") && equals != std::string_view::npos ? word.substr(equals + 1) : word);
    }
    if (args != nullptr) {
        for (const RunFile& input : run_inputs(*args)) files.push_back(input.path);
        for (const RunFile& output : run_outputs(*args)) files.push_back(output.path);
    } else if (const auto config = frontend::config::config_file_path()) {
        files.push_back(*config);
    }
    return files;
}

// Gives the desktop: from the module in the program's folder, or the one given.
using DesktopLoader = std::function<common::Result<DesktopRunner>()>;

// The modes that keep running, with the shared state and the debug servers;
// the desktop runs when the run is not headless.
int run_with_servers(frontend::run::Args args, StopSignals& stop, const DesktopRunner& desktop) {
    auto shared = create_shared_state(args);
    if (!args.headless) {
        // The window and view state lives in the shared state, not on the emulation thread.
        stop.on_stuck([weak = std::weak_ptr(shared), args] {
            sdcard::sync_writable_images();
            if (const auto shared = weak.lock()) persist_state(quit_and_take_persisted(*shared), args);
        });
    }
    stop.on_stop([weak = std::weak_ptr(shared), desktop_mode = !args.headless, &stop] {
        if (!desktop_mode) {
            common::log::get("quorlan")->info("headless: {} received — stopping", signal_name(stop.signal()));
        }
        const auto shared = weak.lock();
        if (!shared) return;
        shared->stopping = true;
        std::lock_guard lock(shared->mutex);
        shared->stop_signal = signal_name(stop.signal());
        shared->quit = true;
        if (desktop_mode) shared->overlay_quit_request = true;
    });
    NetworkRuntime runtime(worker_count(common::environment_variable("QUORLAN_WORKER_THREADS")));
    DebugServers servers = start_debug_servers(runtime, args, *shared);
    if (args.headless && servers.started == 0 && (args.dzrp_enabled || args.zqp_enabled)) {
        // Nothing could reach it, so it would run until killed.
        common::log::get("quorlan")->error(
            "headless: none of the debug servers asked for could listen (see above) — stopping");
        return 1;
    }
    if (args.headless) {
        const int status = run_headless_server(std::move(shared), args, servers);
        if (const int signal = stop.signal(); signal != 0) {
            common::log::get("quorlan")->info("headless: stopped by {}; the machine and its SD cards are closed",
                                              signal_name(signal));
        }
        return status;
    }
    return run_desktop_mode(std::move(shared), args, servers, desktop);
}

// Whether `run_mode` runs the servers, and the desktop.
bool runs_servers(const frontend::run::Args& args) {
    return !args.inspect_snapshot && !args.run_tests && !args.screenshot && !args.video;
}
bool runs_desktop(const frontend::run::Args& args) { return runs_servers(args) && !args.headless; }

// The log file settled against the run's files: kept unless it is one of them.
void settle_log(const std::optional<std::string>& log_file, std::span<const std::string_view> words,
                const frontend::run::Args* args) {
    if (!log_file) return;
    if (const auto clash = common::log::settle_log_file(run_files(words, args))) {
        common::log::get("quorlan")->error(
            "--log-file {}: the same file as {}, which this run uses — logging to stderr only",
            common::escape_controls(*log_file), common::shown_path(*clash));
    }
}

// The run's own choices made (the card a headless Next finds for itself,
// read like one given with --sd), the log file and then every other file of
// the run are checked before anything is written: 0 when the run may go on,
// else its exit status. A --config that was only read is repaired then.
int check_files(frontend::run::Args& args, const std::optional<std::string>& log_file,
                std::span<const std::string_view> words) {
    if (args.inspect_snapshot) {
        settle_log(log_file, words, &args);
        return 0;
    }
    const bool capture = args.screenshot || args.video;
    const bool picked = args.run_tests || capture || choose_headless_sd_image(args);
    settle_log(log_file, words, &args);
    if (!picked) return 1;
    if (const auto problem = check_run_files(args)) {
        common::log::get("quorlan")->error("{}", *problem);
        return 2;
    }
    if (args.config_repair_pending) (void)frontend::config::Config::load();
    return 0;
}

int run_mode(frontend::run::Args args, StopSignals& stop, const DesktopRunner& desktop) {
    if (args.inspect_snapshot) return inspect_snapshot(*args.inspect_snapshot, stdout);
    if (args.run_tests) return run_tests(args, stdout, &stop.requested());
    if (args.screenshot || args.video) return run_capture(args, &stop.requested());
    return run_with_servers(std::move(args), stop, desktop);
}

int run(int argc, char** argv, const DesktopLoader& load_desktop) {
    block_stop_signals();
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    const std::optional<std::string> log_file = common::log::log_file_argument(words);
    common::log::install(common::environment_variable("QUORLAN_LOG"), common::environment_variable("QUORLAN_LOG_STYLE"),
                         log_file);

    auto resolved = options::parse_args(words);
    if (auto* exit = std::get_if<options::ParseExit>(&resolved)) {
        settle_log(log_file, words, nullptr);
        const bool written = write_out(stdout, exit->out);
        write_out(stderr, exit->err);
        return written ? exit->status : 1;
    }
    auto& args = std::get<frontend::run::Args>(resolved);
    if (const int refused = check_files(args, log_file, words); refused != 0) return refused;
    // Sets the environment, as the desktop's loading below does, before any thread starts.
    frontend::gamepad::leave_no_session_bus_to_launch();
    // Loaded before any thread starts: the desktop sets the environment its
    // toolkit would change.
    DesktopRunner desktop;
    if (runs_desktop(args)) {
        auto loaded = load_desktop();
        if (!loaded) {
            common::log::get("quorlan")->error("{}", loaded.error().to_string());
            return 1;
        }
        desktop = std::move(loaded).value();
    }
    StopSignals stop;
    stop.on_stuck([] { sdcard::sync_writable_images(); });
    // Packed SD images unpack into the cache folder (on disk, unlike a
    // memory-backed /tmp), else the system's temporary folder, and a stop
    // signal cuts that short.
    sdcard::set_unpack_options({.folder = frontend::boot_state::cache_folder().value_or(std::filesystem::path()),
                                .stop = &stop.requested()});
    const int status = run_mode(args, stop, desktop);
    sdcard::set_unpack_options({});
    // A server or desktop run that failed (a recording not written) says so
    // by its status even when a signal stopped it.
    stop.finish(runs_servers(args) && status != 0);
    return status;
}

}  // namespace

int main(int argc, char** argv, const DesktopRunner& desktop) {
    return run(argc, argv, [&]() -> common::Result<DesktopRunner> { return desktop; });
}

int main(int argc, char** argv) { return run(argc, argv, [] { return load_desktop_module(); }); }

}  // namespace cli
