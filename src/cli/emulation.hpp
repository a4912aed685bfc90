#pragma once
// The emulation side of the modes that keep running: the frame loop on its
// own thread beside the desktop, or on the main thread of a headless server.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <pthread.h>

#include "cli/debug_servers.hpp"
#include "frontend/frame_loop/start.hpp"
#include "frontend/run/args.hpp"
#include "frontend/session/shared_state.hpp"

namespace cli {

inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;

// The emulation thread's stack: QUORLAN_MIN_STACK when it holds a decimal
// number, else 2 MiB; never below the system's minimum, whole pages.
std::size_t emulation_stack_size(std::optional<std::string_view> variable);

// Runs `emulation`. An exception escaping it is logged at error as
// "emulation stopped: …" and sets `quit`, asking a desktop to close too.
// False then, or when `emulation` gives false.
bool run_guarded(frontend::session::SharedState& shared, const std::function<bool()>& emulation);

// The frame loop with the run arguments and the emulation's channel ends,
// on the calling thread, with `services` (else the host's). Returns once the
// frame loop has ended; false when the machine could not be built or the
// emulation failed.
bool run_emulation(std::shared_ptr<frontend::session::SharedState> shared, frontend::run::Args args,
                   DebugServers& servers, std::optional<frontend::frame_loop::StartServices> services = std::nullopt);

// The frame loop on a thread of its own (desktop mode). Aborts when the
// thread cannot be started or joined.
class EmulationThread {
public:
    EmulationThread(std::shared_ptr<frontend::session::SharedState> shared, frontend::run::Args args,
                    DebugServers& servers, std::size_t stack_size);
    ~EmulationThread();
    EmulationThread(const EmulationThread&) = delete;
    EmulationThread& operator=(const EmulationThread&) = delete;

    // Waits for the thread; it ends once the shared state's `quit` is set.
    // False when the emulation failed.
    bool join();

private:
    pthread_t thread_{};
    bool joinable_ = false;
    bool succeeded_ = true;  // written by the thread before it ends
};

}  // namespace cli
