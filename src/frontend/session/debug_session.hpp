#pragma once
// Run control and debug-client state kept beside one running machine, on the
// emulation thread only. The machine's own breakpoint store does the checking;
// the session keeps what clients and the frame loop need around it: why the
// machine stopped, describing texts and conditions by breakpoint id, the
// armed SLD annotations, the step-back history, a bounded run, frame times,
// who holds control, a pending machine switch and injected input.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "debugger/condition.hpp"
#include "debugger/frame_times.hpp"
#include "debugger/page_windows.hpp"
#include "frontend/session/control_state.hpp"
#include "frontend/session/machine_switch.hpp"

namespace machines {
class Machine;
}

namespace frontend::session {

using Snapshot = std::vector<std::uint8_t>;

inline constexpr std::size_t kHistoryCapacity = 256;
inline constexpr std::uint32_t kMaxBoundedFrames = 100000;

enum class AddressKind : std::uint16_t {
    None = 0,  // page-qualified (address = offset in the 8 KB page) or a watchpoint
    Cpu = 1,   // a 16-bit CPU address
};

struct BreakpointEntry {
    AddressKind address_kind = AddressKind::Cpu;
    std::uint16_t address = 0;
    std::string text;  // shown in listings and stop reports
};

struct ListedBreakpoint {
    std::uint16_t id = 0;
    AddressKind address_kind = AddressKind::Cpu;
    std::uint16_t address = 0;
    std::string text;

    bool operator==(const ListedBreakpoint&) const = default;
};

struct CompiledCondition {
    std::string text;
    debugger::Condition condition;
};

struct AssertionRecord {
    std::string location;  // "<file>:<line>"
    std::string condition_text;
    std::optional<std::string> message;

    // "assert failed at <location> — <message> (<condition>)", without the
    // message part when there is none.
    std::string display_text() const;
};

struct DebugAction {
    struct Text {
        std::string message;
        bool operator==(const Text&) const = default;
    };
    struct Call {
        std::string function;
        bool operator==(const Call&) const = default;
    };

    std::string location;
    std::variant<Text, Call> action;

    bool operator==(const DebugAction&) const = default;
};

// What arming the SLD annotations gave: the breakpoints that can fire, and
// the locations of the page-qualified ones that this machine never checks.
struct ArmedAnnotations {
    std::uint64_t armed = 0;
    std::vector<std::string> inert;

    bool operator==(const ArmedAnnotations&) const = default;
};

struct BoundedRun {
    std::optional<std::string> end_reason;  // none while the run is active
    std::uint32_t limit = 0;
    std::uint32_t done = 0;
    std::uint32_t start_frame = 0;
    std::uint32_t last_frame = 0;
    bool active = false;
};

struct KeyHold {
    std::array<std::uint8_t, 8> rows{};  // cleared bit = key held
    std::uint32_t frames_left = 1;
};

// Presses the held keys into the next frame's `rows` and counts that frame
// off; the hold ends after its last frame.
void press_held_keys(std::optional<KeyHold>& hold, std::array<std::uint8_t, 8>& rows);

struct MousePending {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t wheel = 0;
    std::uint8_t buttons = 0;  // bit 0 left, 1 right, 2 middle; held, not summed
};

// A breakpoint as a DZRP client asked for it: an address, in a bank when it
// named one (`Machine::bank_at`'s numbering).
struct ClientBreakpoint {
    std::uint16_t address = 0;
    std::optional<std::uint8_t> bank;

    bool operator==(const ClientBreakpoint&) const = default;
};

// What a hit on one breakpoint id means: its actions (run whether or not it
// counts), whether it counts as a stop, and the assertion to report.
struct HitOutcome {
    std::vector<DebugAction> actions;
    bool counts = true;
    std::optional<AssertionRecord> stop_report;  // only when it counts
};

class DebugSession {
public:
    std::string stop_reason;  // empty while running
    bool paused = false;
    std::uint64_t pauses = 0;  // pause() calls, so that the frame loop shows each one
    std::uint64_t pauses_at_run = 0;  // `pauses` when the machine last ran
    bool reset_seen = false;   // set by reset(); the frame loop reads and clears it

    std::unordered_map<std::uint16_t, BreakpointEntry> breakpoints;
    std::uint64_t breakpoint_changes = 0;  // sets and removals, so that a view can follow the list
    std::unordered_map<std::uint16_t, CompiledCondition> conditions;
    std::unordered_set<std::uint16_t> temporary_breakpoints;
    std::unordered_set<std::uint16_t> watchpoint_ids;
    std::unordered_map<std::uint16_t, AssertionRecord> assertions;
    std::unordered_map<std::uint16_t, std::vector<DebugAction>> debug_actions;
    std::vector<std::uint16_t> annotation_ids;  // disarmed before annotations are armed again
    // What a DZRP client's session placed, by id, temporary breakpoints
    // included; all of it goes when the session ends.
    std::unordered_map<std::uint16_t, ClientBreakpoint> dzrp_breakpoints;
    // Ids of the DZRP client's breakpoints that a machine switch dropped: the
    // client may still name them, so no other breakpoint is given one.
    std::unordered_set<std::uint16_t> dzrp_held_ids;
    // The `pauses` count of the last pause the DZRP session made; the pause
    // is its own while no other has come since.
    std::optional<std::uint64_t> dzrp_pause;
    debugger::PageWindows page_windows;

    debugger::FrameTimes frame_times;  // the last 300, and how many were ever recorded
    ControlState control;
    MachineSwitch machine_switch;
    std::optional<BoundedRun> bounded_run;
    std::optional<KeyHold> key_hold;
    MousePending mouse_pending;

    // A fresh session for a newly switched-in machine: only `control` and
    // `machine_switch` carry over.
    DebugSession successor() const;

    void set_breakpoint(std::uint16_t id, AddressKind address_kind, std::uint16_t address, std::string text);
    void set_breakpoint_condition(std::uint16_t id, CompiledCondition compiled);
    // Forgets the id in every table; the caller removes the machine's breakpoint.
    void remove_breakpoint(std::uint16_t id);
    // Empties the temporary set, in no particular order.
    std::vector<std::uint16_t> drain_temporary_breakpoints();
    bool is_watchpoint(std::uint16_t id) const { return watchpoint_ids.contains(id); }
    // Sorted by id.
    std::vector<ListedBreakpoint> list_breakpoints() const;

    void pause();
    // Call before the machine runs: a run after a stop of any kind (a hit, a
    // step, a pause) starts by executing the instruction at the PC, so that a
    // breakpoint there does not stop it again before anything ran.
    void begin_run(machines::Machine& machine);
    bool dzrp_made_pause() const { return paused && dzrp_pause == pauses; }
    void note_dzrp_pause() { dzrp_pause = pauses; }
    // Pauses with stop reason "reset" and drops the history, the key hold and
    // the pending mouse input; breakpoints and everything else stay.
    void reset();
    void set_stop_reason(std::string reason) { stop_reason = std::move(reason); }

    // `frames` up to 100000; 0 ends the run at once, paused.
    common::Result<void> start_bounded_run(std::uint32_t frames, std::uint32_t current_frame);

    // Appends the machine's compressed state to the history, dropping the
    // oldest of 256; a failed save is logged and records nothing.
    void record_step_back(machines::Machine& machine);
    // Takes the `n` newest snapshots (1 when `n` is 0) and returns the oldest
    // of them; none, with the history emptied, when fewer are held.
    std::optional<Snapshot> pop_history(std::uint32_t n);
    const std::deque<Snapshot>& history() const { return history_; }
    // The history belongs to the run it recorded: a load or a reset ends it.
    void forget_history() { history_.clear(); }

    void record_frame_time(debugger::FrameDuration duration) { frame_times.record(duration); }
    std::uint64_t frames_recorded() const { return frame_times.seen(); }

private:
    std::deque<Snapshot> history_;  // oldest first

public:
    // Evaluates the id's condition, if any, on the machine; a condition that
    // cannot be evaluated does not count, is warned about once per message
    // and then counted.
    HitOutcome lookup_hit(std::uint16_t id, const machines::Machine& machine);
    // Failures of a condition after the first, by id and message; logged and
    // forgotten when the breakpoint is removed.
    std::map<std::pair<std::uint16_t, std::string>, std::uint64_t> condition_failures;
};

}  // namespace frontend::session
