/*
 * Turns a stopped or failing frame into a paused session and tells everyone concerned. A break hit
 * is weighed breakpoint by breakpoint, the chosen stop pauses the session, the script's hook may
 * resume it, and only then do the desktop, the DZRP clients and the ZQP clients hear of it.
 * Bounded runs and audio captures end through the same session fields: `stop_reason`, the run's
 * `active` flag and `paused`. Order matters: frames are counted before the limit is tested, and a
 * capture is finished after the stop reason is set, because that reason is passed on to it.
 */
#include "frontend/frame_loop/stops.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.hpp"
#include "frontend/frame_loop/debugger_requests.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/session/run_to.hpp"
#include "frontend/zqp/pause_view.hpp"

namespace frontend::frame_loop {
namespace {

using debugger::remote::StopEvent;
using debugger::remote::StopReason;
using debugger::remote::ZqpEvent;

// The function-local static is built on the first call, so the logger does not depend on the
// initialisation order of other files.
const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

const common::log::Logger& events_logger() {
    static const common::log::Logger instance = common::log::get("frontend::zqp::events");
    return instance;
}

// Break codes of the DZRP pause notification.
constexpr std::uint8_t kNoReason = 0;
constexpr std::uint8_t kManualBreak = 1;
// Watchpoints and assertions go out with this code too; temporary breakpoints and the frame limit
// use kNoReason.
constexpr std::uint8_t kBreakpointHit = 2;

// Shifts the bank by one so that 0 can mean "no bank at this address": bank 5 is sent as 6, bank 0
// as 1.
std::uint8_t bank_plus_one(const machines::Machine& machine, std::uint16_t pc) {
    const auto bank = machine.bank_at(pc);
    return bank ? static_cast<std::uint8_t>(*bank + 1) : 0;
}

// Does nothing without a channel. PC and bank are read from the machine here, so call it before
// the machine moves on.
void send_stop(FrameLoop& loop, std::string reason, std::uint8_t code) {
    if (!loop.stop_events) return;
    const std::uint16_t pc = loop.machine->pc();
    loop.stop_events->send(StopEvent{std::move(reason), pc, code, bank_plus_one(*loop.machine, pc)});
}

// The caller supplies `pc`, while the source location and frame count are taken from the machine
// at the moment of sending; the optional parts stay empty for a plain pause.
void send_zqp_stop(FrameLoop& loop, std::uint16_t pc, StopReason kind, std::optional<std::uint16_t> id = {},
                   std::optional<debugger::remote::AssertionInfo> assertion = {},
                   std::optional<debugger::remote::CaptureCut> audio_capture = {}) {
    if (!loop.zqp_events) return;
    loop.zqp_events->send(ZqpEvent{ZqpEvent::Stopped{pc, kind, id, source_location(*loop.machine, pc),
                                                     loop.machine->frame_count(), std::move(assertion),
                                                     audio_capture}});
}

// Shows the stop, with `status` or else the PC and `why`; the PC it shows.
std::uint16_t publish_stop(FrameLoop& loop, const std::string* status, std::string_view why) {
    const std::uint16_t pc = loop.machine->pc();
    show_stop(loop, status ? *status : pause_status(*loop.machine, pc, why));
    return pc;
}

// What a hit is called in its stop line: "breakpoint #3", "watchpoint #4",
// or a temporary breakpoint's own label ("runto 8003").
std::string hit_name(const session::DebugSession& session, std::uint16_t id, const std::string& reason) {
    if (session.temporary_breakpoints.contains(id)) {
        if (const auto found = session.breakpoints.find(id); found != session.breakpoints.end()) {
            return found->second.text;
        }
    }
    return fmt::format("{} #{}", reason, id);
}

// The script's map is searched by value, as the breakpoint ids are its second members; without a
// script nothing is owned.
bool script_owns(const FrameLoop& loop, std::uint16_t id) {
    if (!loop.script) return false;
    const auto& placed = loop.script->script_breakpoints;
    return std::any_of(placed.begin(), placed.end(), [id](const auto& entry) { return entry.second == id; });
}

// Anything but a call is taken to be a text: std::get would throw on a third alternative, so a new
// kind of action needs its own branch here.
void run_action(FrameLoop& loop, const session::DebugAction& action) {
    if (const auto* call = std::get_if<session::DebugAction::Call>(&action.action)) {
        call_action_function(loop, call->function);
        return;
    }
    events_logger()->info("{} — {}", action.location, std::get<session::DebugAction::Text>(action.action).message);
}

}  // namespace

std::optional<std::string> source_location(const machines::Machine& machine, std::uint16_t pc) {
    const auto position = debugger::source_at(machine.debug_view(), pc);
    if (!position) return std::nullopt;
    return fmt::format("{}:{}", position->file, position->line);
}

void report_pause(FrameLoop& loop) {
    send_stop(loop, "pause", kManualBreak);
    report_zqp_pause(loop);
}

void report_zqp_pause(FrameLoop& loop) { send_zqp_stop(loop, loop.machine->pc(), StopReason::Pause); }

// Callers in this file pause the session first, so that the count copied here already covers their
// stop. The lock spans all three updates, and a reader holding the mutex sees view, status and
// console line change together.
void show_stop(FrameLoop& loop, const std::string& line) {
    loop.shown_pauses = loop.session.pauses;
    session::SharedState& shared = *loop.shared;
    std::lock_guard lock(shared.mutex);
    publish_paused(shared, *loop.machine);
    shared.debugger_status = line;
    add_console_line(shared, line);
}

// Adds the frames passed since the last call. Unsigned subtraction survives a wrap of the frame
// counter: from 4294967295 to 1 gives 2. The sum saturates instead of wrapping: with `done` at
// 4294967290 and 10 frames moved, `room` is 5 and `done` stops at the maximum, so it cannot fall
// back below the limit.
void count_bounded_run(FrameLoop& loop) {
    auto& run = loop.session.bounded_run;
    if (!run || !run->active) return;
    const std::uint32_t frame = loop.machine->frame_count();
    const std::uint32_t moved = frame - run->last_frame;
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - run->done;
    run->done += moved < room ? moved : room;
    run->last_frame = frame;
}

// Takes the pending hit, if there is one, and settles it completely: actions, choice of the stop,
// script hook, then the reports. For example, if script breakpoint 3 and client breakpoint 5 are
// both reached and both stop, 5 is reported, yet the hook is called for 3, and its resume does not
// undo the stop of 5.
void examine_break_hit(FrameLoop& loop, const HitLookup& lookup) {
    machines::Machine& machine = *loop.machine;
    session::DebugSession& session = loop.session;
    const auto hit = machine.take_break_hit();
    if (!hit) return;
    // Every breakpoint here is weighed, each with its actions. The stop is
    // the first whose condition holds, the script's own only when no other
    // holds: the script's hook is called for its own, and its resume answers
    // for that one alone.
    std::optional<std::uint16_t> own;
    std::optional<std::uint16_t> other;
    HitVerdict own_verdict;
    HitVerdict verdict;
    for (const debugger::BreakHit& reached : machines::breakpoints_reached(machine, *hit)) {
        HitVerdict weighed = lookup(reached.id, session, machine);
        for (const session::DebugAction& action : weighed.actions) run_action(loop, action);
        if (!weighed.stop) continue;
        if (!own && script_owns(loop, reached.id)) {
            own = reached.id;
            own_verdict = std::move(weighed);
        } else if (!other && !script_owns(loop, reached.id)) {
            other = reached.id;
            verdict = std::move(weighed);
        }
    }
    // No condition held, so the run goes on: the machine is stepped past this instruction, and a
    // hit raised by that step is discarded.
    if (!own && !other) {
        machine.step_instruction();
        machine.take_break_hit();
        return;
    }
    const std::uint16_t id = other ? *other : *own;
    // A copy, not a move: the hook call below still reads the assertion in `own_verdict`.
    if (!other) verdict = own_verdict;

    const bool assertion = verdict.assertion.has_value();
    const std::string reason = assertion ? "assertion" : session.is_watchpoint(id) ? "watchpoint" : "breakpoint";
    std::string assert_text;
    if (assertion) {
        assert_text = verdict.assertion->display_text();
        logger()->warn("{}", assert_text);
    }
    // A stop within a capture's frames ends the capture short (at the end of this pass).
    std::optional<debugger::remote::CaptureCut> audio_capture;
    // Clearing `active` keeps check_bounded_run_end from reporting a second stop for the same run.
    // The cut tells how far the capture came, say 12 of 50 frames, as last counted by
    // count_bounded_run.
    if (session.bounded_run && session.bounded_run->active) {
        session.bounded_run->active = false;
        session.bounded_run->end_reason = reason;
        if (machine.audio_capture_active()) {
            audio_capture = debugger::remote::CaptureCut{session.bounded_run->done, session.bounded_run->limit};
        }
    }
    // Paused before the hook runs, since the test after it recognises a resume by `paused` having
    // been cleared.
    session.pause();
    session.stop_reason = reason;

    // The hook's resume answers for the script's own breakpoint alone: a
    // stop a client asked for (its breakpoint, its step's temporary one)
    // stands. A hit the script resumes from is no stop for any client; the
    // temporary breakpoints of a run-to wait for the stop that ends it.
    call_breakpoint_hook(loop, own ? *own : id, machine.pc(), own ? own_verdict.assertion : verdict.assertion);
    if (!session.paused) {
        if (!other) return;
        session.pause();
        session.stop_reason = reason;
    }
    if (session.dzrp_breakpoints.contains(id)) session.note_dzrp_pause();

    const std::uint16_t pc = publish_stop(loop, assertion ? &assert_text : nullptr, hit_name(session, id, reason));

    if (session.temporary_breakpoints.contains(id)) {
        send_stop(loop, "", kNoReason);
    } else if (assertion) {
        send_stop(loop, assert_text, kBreakpointHit);
    } else {
        send_stop(loop, fmt::format("breakpoint {}", id), kBreakpointHit);
    }
    std::optional<debugger::remote::AssertionInfo> info;
    if (assertion) {
        info = debugger::remote::AssertionInfo{verdict.assertion->location, verdict.assertion->condition_text,
                                               verdict.assertion->message};
    }
    send_zqp_stop(loop, pc, assertion ? StopReason::Assertion : StopReason::Breakpoint, id, std::move(info),
                  audio_capture);

    // Comes last because the temporary ids and their labels are still read above, for the stop
    // line and for the DZRP code.
    session::drop_temporary_breakpoints(machine, session);
}

void end_run_to_when_paused(FrameLoop& loop) {
    if (loop.session.paused) session::drop_temporary_breakpoints(*loop.machine, loop.session);
}

// Ends the run once `done` reaches `limit`; a limit of 0 ends it at the first check. `active` is
// cleared first, so the end is reported once.
void check_bounded_run_end(FrameLoop& loop) {
    session::DebugSession& session = loop.session;
    auto& run = session.bounded_run;
    if (!run || !run->active || run->done < run->limit) return;
    run->active = false;
    run->end_reason = "frame_limit";
    session.pause();
    session.stop_reason = "frame_limit";
    send_stop(loop, "frame limit", kNoReason);
    send_zqp_stop(loop, loop.machine->pc(), StopReason::FrameLimit);
    publish_stop(loop, nullptr, "frame limit");
}

// Goes by whether a capture ran at the start of the frame, so a capture that failed and ended
// within the frame is still noticed, while an error left in the status does not pause later
// frames. A missing or null "error" entry counts as success.
void check_audio_error(FrameLoop& loop, bool capture_was_active) {
    if (!capture_was_active) return;
    const auto status = loop.machine->audio_capture_status();
    if (!status || !status->is_object()) return;
    const auto error = status->find("error");
    if (error == status->end() || error->is_null()) return;
    loop.session.pause();
    loop.session.stop_reason = "audio_error";
    publish_stop(loop, nullptr, "audio capture failed");
    report_pause(loop);
}

// The failure is logged before it is moved into `not_written`, where it later makes
// report_not_written return false.
void check_wav_dump(FrameLoop& loop) {
    if (!loop.machine_extras.audio_output) return;
    if (auto failure = loop.machine_extras.audio_output->take_dump_failure()) {
        logger()->warn("{} — the recording stops here", *failure);
        loop.not_written.push_back(std::move(*failure));
    }
}

// Asks for a dump failure once more, as one may have come up since the last frame. The machine may
// be absent here; failures gathered earlier are still reported then.
bool report_not_written(FrameLoop& loop) {
    check_wav_dump(loop);
    if (loop.machine) {
        if (auto finished = loop.machine->finish_wav_sources(); !finished) {
            loop.not_written.push_back("--wav-sources: " + finished.error().to_string());
        }
    }
    if (loop.not_written.empty()) return true;
    logger()->error("not written whole: {}", fmt::join(loop.not_written, "; "));
    return false;
}

// Must run after whatever paused the session has set `stop_reason`, which is handed to the capture
// as the reason for its end.
void finish_capture_when_paused(FrameLoop& loop) {
    if (loop.session.paused && loop.machine->audio_capture_active()) {
        loop.machine->finish_audio_capture(loop.session.stop_reason);
    }
}

}  // namespace frontend::frame_loop
