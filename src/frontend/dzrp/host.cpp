/*
 * Binds the general frame loop to the real clock and to the debug request pass. Start-up receives
 * a service table whose `run` entry installs the request waker in the loop and then enters
 * `run_frame_loop`.
 */
#include "frontend/dzrp/host.hpp"

#include <utility>

#include "frontend/dzrp/requests.hpp"
#include "frontend/frame_loop/clock.hpp"
#include "frontend/frame_loop/run.hpp"
#include "frontend/frame_loop/stops.hpp"

namespace frontend::dzrp {

void run_frame_loop(frame_loop::FrameLoop& loop) {
    frame_loop::lower_timer_slack();
    frame_loop::MonotonicClock clock;
    // `services` points at the local clock, which stays alive because `run` returns before it goes
    // out of scope.
    const frame_loop::LoopServices services{
        &clock, [](frame_loop::FrameLoop& l) { return execute_requests(l); }, frame_loop::lookup_hit};
    frame_loop::run(loop, services);
}

frame_loop::StartServices host_start_services(std::shared_ptr<const debugger::remote::Waker> request_waker) {
    frame_loop::StartServices services = frame_loop::StartServices::host();
    services.run = [request_waker = std::move(request_waker)](frame_loop::FrameLoop& loop) {
        loop.request_waker = request_waker;
        run_frame_loop(loop);
    };
    services.answer_without_machine = answer_without_machine;
    return services;
}

}  // namespace frontend::dzrp
