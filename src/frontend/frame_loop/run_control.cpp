#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/log.hpp"
#include "frontend/frame_loop/debugger_requests.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/session/client_breakpoints.hpp"
#include "frontend/session/step_over.hpp"
#include "frontend/zqp/pause_view.hpp"

namespace frontend::frame_loop {
namespace {

using session::DebuggerCode;

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

// Publishes the stopped machine with the given status line, else the PC it
// stopped at.
void publish(FrameLoop& loop, const std::optional<std::string>& status = std::nullopt) {
    loop.shown_pauses = loop.session.pauses;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    publish_paused(shared, *loop.machine);
    shared.debugger_status = status ? *status : pause_status(*loop.machine, shared.registers.pc);
}

// A running machine stops first; breakpoints are checked from then on.
void stop_if_running(FrameLoop& loop) {
    if (loop.session.paused) return;
    loop.session.pause();
    loop.machine->set_breakpoints_active(true);
}

void pause(FrameLoop& loop) {
    loop.session.pause();
    loop.machine->set_breakpoints_active(true);
    show_stop(loop, pause_status(*loop.machine, loop.machine->pc(), "pause"));
    {
        session::SharedState& shared = *loop.shared;
        std::lock_guard lock(shared.mutex);
        shared.breakpoint_rows = breakpoint_rows(loop.session);
    }
    report_pause(loop);
}

void resume(FrameLoop& loop) {
    loop.session.stop_reason.clear();
    loop.session.paused = false;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    shared.is_paused = false;
    shared.debugger_status = "running";
    shared.debugger_view_updated = true;
}

void step(FrameLoop& loop) {
    stop_if_running(loop);
    loop.session.record_step_back(*loop.machine);
    loop.machine->step_instruction();
    publish(loop);
}

// Whether the desktop quits or asks for a pause, which the next pass carries out.
bool step_over_interrupted(FrameLoop& loop) {
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    return shared.quit || (shared.debugger_request && shared.debugger_request->code == DebuggerCode::Pause);
}

// Whether a hit stops the step: every breakpoint it stands for is weighed,
// and one whose condition holds (the target's has none) stops it.
bool hit_stops(FrameLoop& loop, const debugger::BreakHit& hit) {
    for (const debugger::BreakHit& reached : machines::breakpoints_reached(*loop.machine, hit)) {
        if (loop.session.lookup_hit(reached.id, *loop.machine).counts) return true;
    }
    return false;
}

// Runs frames until the temporary breakpoint at `target` (or another one
// whose condition holds) is hit, the desktop interrupts, or the frame bound
// is reached; the frames are neither paced nor timed, and the ending hit is
// consumed; a hit that does not stop is stepped past. The bound counts
// completed frames: a frame cut short by a queued script event is run on.
// True when the bound ended it.
bool run_until_target(FrameLoop& loop, std::uint16_t target) {
    machines::Machine& machine = *loop.machine;
    const std::uint16_t handle =
        session::add_breakpoint(machine, loop.session, {debugger::BreakKind::Execute, 0, target, 0});
    const std::uint32_t first_frame = machine.frame_count();
    loop.session.begin_run(machine);
    bool gave_up = true;
    while (machine.frame_count() - first_frame < kStepOverFrameLimit) {
        if (step_over_interrupted(loop)) {
            gave_up = false;
            break;
        }
        machine.run_frame();
        const std::optional<debugger::BreakHit> hit = machine.take_break_hit();
        if (hit && !hit_stops(loop, *hit)) {
            machine.step_instruction();
            machine.take_break_hit();
        } else if (hit) {
            gave_up = false;
            break;
        }
        if (machine.pc() == target) {
            gave_up = false;
            break;
        }
    }
    machine.remove_breakpoint(handle);
    return gave_up;
}

void step_over(FrameLoop& loop) {
    machines::Machine& machine = *loop.machine;
    stop_if_running(loop);
    // A machine paused by other means may have its breakpoints off; the
    // temporary one must be checked.
    machine.set_breakpoints_active(true);
    const std::uint16_t pc = machine.pc();
    loop.session.record_step_back(machine);
    const std::optional<std::uint16_t> target = session::step_over_target(machine, pc);
    if (!target) {
        machine.step_instruction();
        publish(loop);
        return;
    }
    const bool gave_up = run_until_target(loop, *target);
    loop.session.pause();
    publish(loop, gave_up ? std::optional<std::string>("step over: target not reached") : std::nullopt);
}

void step_back(FrameLoop& loop) {
    stop_if_running(loop);
    const std::optional<session::Snapshot> entry = loop.session.pop_history(1);
    if (!entry) {
        logger()->info("step-back: no earlier state in history");
    } else if (auto loaded = loop.machine->load_state(*entry); !loaded) {
        logger()->warn("step-back load error: {}", loaded.error().to_string());
    }
    publish(loop);
}

}  // namespace

void publish_paused(session::SharedState& shared, machines::Machine& machine) {
    shared.is_paused = true;
    shared.disassembly_anchor.reset();
    zqp::refresh_pause_view(shared, machine);
}

std::string pause_status(const machines::Machine& machine, std::uint16_t pc, std::string_view why) {
    std::string status = fmt::format("paused at ${:04X}", pc);
    if (!why.empty()) status += fmt::format(" ({})", why);
    if (const std::optional<std::string> location = source_location(machine, pc)) status += "  " + *location;
    return status;
}

std::string run_status(const machines::Machine& machine, const session::DebugSession& session) {
    return session.paused ? pause_status(machine, machine.pc()) : "running";
}

void apply_run_control(FrameLoop& loop, DebuggerCode code) {
    switch (code) {
        case DebuggerCode::Pause: pause(loop); return;
        case DebuggerCode::Resume: resume(loop); return;
        case DebuggerCode::Step: step(loop); return;
        case DebuggerCode::StepOver: step_over(loop); return;
        case DebuggerCode::StepBack: step_back(loop); return;
        default: return;
    }
}

}  // namespace frontend::frame_loop
