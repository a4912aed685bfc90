/*
 * Runs the frame loop either on the calling thread or on a pthread with a chosen stack size. Both
 * ways gather their inputs in an EmulationStart and pass through emulation_thread_body, where
 * run_guarded turns an escaping exception into a false result and a quit request. With a separate
 * thread, the result travels back through a pointer to a member of EmulationThread, which is read
 * after the join.
 */
#include "cli/emulation.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "common/log.hpp"
#include "frontend/dzrp/host.hpp"
#include "frontend/frame_loop/start.hpp"

namespace cli {
namespace {

namespace remote = debugger::remote;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("quorlan");
    return instance;
}

// The pthread functions return their error number instead of setting errno, so callers pass it in.
[[noreturn]] void fatal(std::string_view what, int error) {
    logger()->critical("{}: {}", what, common::errno_text(error));
    std::abort();
}

// What the emulation thread takes with it.
struct EmulationStart {
    std::shared_ptr<frontend::session::SharedState> shared;
    frontend::run::Args args;
    std::shared_ptr<const remote::Waker> request_waker;
    remote::RequestReceiver<remote::DzrpRequest> dzrp_requests;
    remote::BroadcastSender<remote::StopEvent> stop_events;
    remote::RequestReceiver<remote::ZqpRequest> zqp_requests;
    remote::BroadcastSender<remote::ZqpEvent> zqp_events;
    remote::BroadcastSender<remote::ZqpEvent> script_events;
    // When empty, emulation_thread_body creates the host's services itself.
    std::optional<frontend::frame_loop::StartServices> services;
    // Points at the succeeded_ member of the EmulationThread that started the thread; stays null
    // for run_emulation, which returns its result directly.
    bool* succeeded = nullptr;
};

// The request receivers are moved out, so one DebugServers can start the emulation only once. The
// waker and the broadcast senders are copied and remain usable in servers.
EmulationStart take_start(std::shared_ptr<frontend::session::SharedState> shared, frontend::run::Args args,
                          DebugServers& servers, std::optional<frontend::frame_loop::StartServices> services = {}) {
    return EmulationStart{std::move(shared),
                          std::move(args),
                          servers.request_waker,
                          std::move(servers.dzrp_requests),
                          servers.stop_events,
                          std::move(servers.zqp_requests),
                          servers.zqp_events,
                          servers.script_events,
                          std::move(services)};
}

bool emulation_thread_body(EmulationStart start) {
    // A separate reference is needed because start.shared is moved into the frame loop, while
    // run_guarded still uses the state after an exception.
    const std::shared_ptr<frontend::session::SharedState> shared = start.shared;
    return run_guarded(*shared, [&] {
        const frontend::frame_loop::StartServices services =
            start.services ? std::move(*start.services) : frontend::dzrp::host_start_services(start.request_waker);
        return frontend::frame_loop::start(std::move(start.shared), std::move(start.args),
                                           std::move(start.dzrp_requests), std::move(start.stop_events),
                                           std::move(start.zqp_requests), std::move(start.zqp_events),
                                           std::move(start.script_events), services);
    });
}

extern "C" void* emulation_thread_main(void* raw) {
    // Takes over the allocation released by the constructor, so it is freed when this function
    // returns.
    std::unique_ptr<EmulationStart> start(static_cast<EmulationStart*>(raw));
    bool* succeeded = start->succeeded;
    *succeeded = emulation_thread_body(std::move(*start));
    return nullptr;
}

}  // namespace

std::size_t emulation_stack_size(std::optional<std::string_view> variable) {
    std::size_t size = kDefaultStackSize;
    if (variable && !variable->empty()) {
        std::size_t value = 0;
        const char* end = variable->data() + variable->size();
        const auto [rest, error] = std::from_chars(variable->data(), end, value);
        // The whole text must be a number that fits: 8388608 is accepted, while 8M, -1 or an
        // overflowing value leaves the default.
        if (error == std::errc() && rest == end) size = value;
    }
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    size = std::max<std::size_t>(size, PTHREAD_STACK_MIN);
    // Rounding up would wrap around here, so the largest whole number of pages is returned
    // instead.
    if (size > SIZE_MAX - page) return SIZE_MAX / page * page;
    // With 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, or 8192; an exact multiple stays
    // as it is.
    return (size + page - 1) / page * page;
}

bool run_guarded(frontend::session::SharedState& shared, const std::function<bool()>& emulation) {
    try {
        return emulation();
    } catch (const std::exception& error) {
        logger()->error("emulation stopped: {}", error.what());
    } catch (...) {
        logger()->error("emulation stopped: unknown exception");
    }
    // Taken only after the emulation has unwound, so the emulation itself runs without this lock
    // held by the guard.
    std::lock_guard lock(shared.mutex);
    shared.quit = true;
    shared.overlay_quit_request = true;  // a desktop closes its window
    return false;
}

bool run_emulation(std::shared_ptr<frontend::session::SharedState> shared, frontend::run::Args args,
                   DebugServers& servers, std::optional<frontend::frame_loop::StartServices> services) {
    return emulation_thread_body(take_start(std::move(shared), std::move(args), servers, std::move(services)));
}

EmulationThread::EmulationThread(std::shared_ptr<frontend::session::SharedState> shared, frontend::run::Args args,
                                 DebugServers& servers, std::size_t stack_size) {
    auto start = std::make_unique<EmulationStart>(take_start(std::move(shared), std::move(args), servers));
    // The thread writes through this address, so the object must stay in place until the join; the
    // deleted copy operations and the joining destructor see to that.
    start->succeeded = &succeeded_;
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) fatal("failed to spawn thread", error);
    if (const int error = ::pthread_attr_setstacksize(&attributes, stack_size); error != 0) {
        fatal("failed to spawn thread", error);
    }
    const int error = ::pthread_create(&thread_, &attributes, emulation_thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0) fatal("failed to spawn thread", error);
    start.release();  // the thread owns it now
    joinable_ = true;
}

// Blocks until the thread ends, so quit has to be set by then unless the frame loop ends by
// itself.
EmulationThread::~EmulationThread() { join(); }

bool EmulationThread::join() {
    if (joinable_) {
        // Cleared first so that a later call, such as the destructor's after an explicit join,
        // skips pthread_join and only gives the stored result.
        joinable_ = false;
        if (const int error = ::pthread_join(thread_, nullptr); error != 0) fatal("failed to join thread", error);
    }
    return succeeded_;
}

}  // namespace cli
