/*
 * Looks up a breakpoint hit in the debug session and repacks the outcome, moving its actions and
 * stop report.
 */
#include "frontend/frame_loop/stops.hpp"

namespace frontend::frame_loop {

HitVerdict lookup_hit(std::uint16_t id, session::DebugSession& session, machines::Machine& machine) {
    session::HitOutcome outcome = session.lookup_hit(id, machine);
    return HitVerdict{std::move(outcome.actions), outcome.counts, std::move(outcome.stop_report)};
}

}  // namespace frontend::frame_loop
