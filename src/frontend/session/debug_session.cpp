/*
 * Keeps the debugger's records for one machine: breakpoints by id, the paused and bounded-run
 * state, held keys and a limited history of snapshots. On a hit, lookup_hit weighs the condition
 * and gathers the assertion report and debug actions for its caller to act on. Nothing here adds
 * or removes a breakpoint on the machine itself; callers do that alongside the change to the
 * records.
 */
#include "frontend/session/debug_session.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "machines/condition_view.hpp"
#include "machines/machine.hpp"

namespace frontend::session {
namespace {

const common::log::Logger& logger() {
    static const common::log::Logger instance = common::log::get("frontend::frame_loop");
    return instance;
}

}  // namespace

// A key's bit is 0 while it is down, so AND adds the held keys to those already pressed without
// releasing any.
void press_held_keys(std::optional<KeyHold>& hold, std::array<std::uint8_t, 8>& rows) {
    if (!hold) return;
    for (std::size_t row = 0; row < rows.size(); ++row) rows[row] &= hold->rows[row];
    // The count includes this call: 2 holds the keys now and once more, while 0 and 1 both end the
    // hold here.
    if (hold->frames_left <= 1) {
        hold.reset();
    } else {
        --hold->frames_left;
    }
}

std::string AssertionRecord::display_text() const {
    if (message) return "assert failed at " + location + " — " + *message + " (" + condition_text + ")";
    return "assert failed at " + location + " (" + condition_text + ")";
}

// What is not copied starts afresh, breakpoints and history included. The change count goes on
// from the old value, so comparing counts shows a difference.
DebugSession DebugSession::successor() const {
    DebugSession fresh;
    fresh.control = control;
    fresh.machine_switch = machine_switch;
    fresh.breakpoint_changes = breakpoint_changes + 1;  // the list is another one
    return fresh;
}

void DebugSession::set_breakpoint(std::uint16_t id, AddressKind address_kind, std::uint16_t address,
                                  std::string text) {
    breakpoints.insert_or_assign(id, BreakpointEntry{address_kind, address, std::move(text)});
    ++breakpoint_changes;
}

void DebugSession::set_breakpoint_condition(std::uint16_t id, CompiledCondition compiled) {
    conditions.insert_or_assign(id, std::move(compiled));
}

void DebugSession::remove_breakpoint(std::uint16_t id) {
    // Keys are ordered by id, then message, and the empty string sorts first, so the search lands
    // on the id's first entry. The counts leave out the first failure, which lookup_hit logged at
    // once; 0 therefore needs no summary.
    for (auto entry = condition_failures.lower_bound({id, std::string()});
         entry != condition_failures.end() && entry->first.first == id;) {
        if (entry->second != 0) {
            logger()->info("breakpoint #{}: condition failed {} more time(s): {}", id, entry->second,
                           entry->first.second);
        }
        entry = condition_failures.erase(entry);
    }
    // erase() returns 1 or 0, so the count moves only if the id was listed.
    breakpoint_changes += breakpoints.erase(id);
    conditions.erase(id);
    temporary_breakpoints.erase(id);
    dzrp_breakpoints.erase(id);
    dzrp_held_ids.erase(id);
    watchpoint_ids.erase(id);
    assertions.erase(id);
    debug_actions.erase(id);
}

// Empties only this set; the other records of these ids stay until remove_breakpoint is called for
// each.
std::vector<std::uint16_t> DebugSession::drain_temporary_breakpoints() {
    std::vector<std::uint16_t> ids(temporary_breakpoints.begin(), temporary_breakpoints.end());
    temporary_breakpoints.clear();
    return ids;
}

std::vector<ListedBreakpoint> DebugSession::list_breakpoints() const {
    std::vector<ListedBreakpoint> list;
    list.reserve(breakpoints.size());
    for (const auto& [id, entry] : breakpoints) list.push_back({id, entry.address_kind, entry.address, entry.text});
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
}

void DebugSession::pause() {
    if (bounded_run && bounded_run->active) {
        bounded_run->active = false;
        bounded_run->end_reason = "pause";
    }
    stop_reason = "pause";
    paused = true;
    ++pauses;
}

// Acts once per pause: pauses_at_run remembers the pause already dealt with. If a breakpoint hits
// where the machine stands, one instruction is stepped first, so that the run can leave that
// place.
void DebugSession::begin_run(machines::Machine& machine) {
    if (pauses == pauses_at_run) return;
    pauses_at_run = pauses;
    if (!machine.execution_hits().empty()) machine.step_instruction();
}

void DebugSession::reset() {
    reset_seen = true;
    // The run must end as "reset" before pause(), which would mark a still active one "pause". The
    // stop reason is set after it, because pause() overwrites that too.
    if (bounded_run && bounded_run->active) {
        bounded_run->active = false;
        bounded_run->end_reason = "reset";
    }
    pause();
    stop_reason = "reset";
    forget_history();
    key_hold.reset();
    mouse_pending = {};
}

common::Result<void> DebugSession::start_bounded_run(std::uint32_t frames, std::uint32_t current_frame) {
    if (frames > kMaxBoundedFrames) return common::Error("frame bound exceeds 100000");
    if (bounded_run && bounded_run->active) return common::Error("bounded frame execution already active");
    // Zero frames is a valid request: it pauses at once and records a run already ended by its
    // limit.
    if (frames == 0) {
        pause();
        bounded_run = BoundedRun{"frame_limit", 0, 0, current_frame, current_frame, false};
        stop_reason = "frame_limit";
    } else {
        bounded_run = BoundedRun{std::nullopt, frames, 0, current_frame, current_frame, true};
        paused = false;
        stop_reason.clear();
    }
    return {};
}

void DebugSession::record_step_back(machines::Machine& machine) {
    auto state = machine.save_state(true);
    if (!state) {
        logger()->warn("step-back: no snapshot taken ({})", state.error().to_string());
        return;
    }
    // At capacity the oldest snapshot makes room for the new one; a failed save leaves the history
    // as it was.
    if (history_.size() == kHistoryCapacity) history_.pop_front();
    history_.push_back(std::move(state).value());
}

// Counts back from the newest, with 0 taken as 1. Of five snapshots, n = 3 discards the newest
// two, returns the third newest and leaves two. Asking for more than there are empties the
// history.
std::optional<Snapshot> DebugSession::pop_history(std::uint32_t n) {
    const std::size_t k = n == 0 ? 1 : n;
    if (history_.size() < k) {
        history_.clear();
        return std::nullopt;
    }
    history_.erase(history_.end() - static_cast<std::ptrdiff_t>(k - 1), history_.end());
    Snapshot taken = std::move(history_.back());
    history_.pop_back();
    return taken;
}

HitOutcome DebugSession::lookup_hit(std::uint16_t id, const machines::Machine& machine) {
    HitOutcome outcome;
    if (const auto found = conditions.find(id); found != conditions.end()) {
        const auto value = debugger::condition::eval::evaluate(found->second.condition.root(),
                                                               machines::ConditionView(machine.debug_view()));
        // A condition that cannot be evaluated does not count as a hit. The first failure per id
        // and message is logged, repeats are only counted, so a busy breakpoint cannot flood the
        // log.
        if (!value) {
            const std::string message = value.error().to_string();
            const auto [entry, first] = condition_failures.try_emplace({id, message}, 0);
            if (first) {
                logger()->warn("breakpoint #{}: condition '{}' could not be evaluated: {}", id, found->second.text,
                               message);
            } else {
                ++entry->second;
            }
        }
        outcome.counts = value && value.value() != 0;
    }
    if (outcome.counts) {
        if (const auto found = assertions.find(id); found != assertions.end()) outcome.stop_report = found->second;
    }
    // Outside the test above on purpose: actions are handed out even when the hit does not count,
    // as with the "0" condition or an assertion that holds.
    if (const auto found = debug_actions.find(id); found != debug_actions.end()) outcome.actions = found->second;
    return outcome;
}

}  // namespace frontend::session
