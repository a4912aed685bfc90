/*
 * Keeps a one-shot breakpoint in two places, the machine that checks it and the session that holds
 * its label and temporary mark, tied by one id.
 */
#include "frontend/session/run_to.hpp"

#include <utility>

#include "frontend/session/client_breakpoints.hpp"

namespace frontend::session {

std::uint16_t add_temporary_breakpoint(machines::Machine& machine, DebugSession& session, std::uint16_t address,
                                       std::string label) {
    const std::uint16_t id = add_breakpoint(machine, session, {debugger::BreakKind::Execute, 0, address, 0});
    machine.set_breakpoints_active(true);
    session.set_breakpoint(id, AddressKind::Cpu, address, std::move(label));
    session.temporary_breakpoints.insert(id);
    return id;
}

std::uint16_t run_to(machines::Machine& machine, DebugSession& session, std::uint16_t address, std::string label) {
    const std::uint16_t id = add_temporary_breakpoint(machine, session, address, std::move(label));
    session.stop_reason.clear();
    session.paused = false;
    return id;
}

void drop_temporary_breakpoints(machines::Machine& machine, DebugSession& session) {
    // The drain returns the ids as a separate vector, so `session.remove_breakpoint` can erase the
    // id from the session's tables without disturbing this loop.
    for (const std::uint16_t id : session.drain_temporary_breakpoints()) {
        machine.remove_breakpoint(id);
        session.remove_breakpoint(id);
    }
}

}  // namespace frontend::session
