/*
 * Checks the bookkeeping of DebugSession: bounded runs, step-back history, frame times, the tables
 * keyed by breakpoint id, and what a reset or a successor keeps. Most tests drive a bare session
 * and read its fields directly. Where snapshots are needed, a MarkedMachine writes a marker byte
 * before each recording and reads it back later, so a snapshot can be recognised by one number.
 */
#include "frontend/session/debug_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "machines/spectrum48k.hpp"

namespace frontend::session {
namespace {

using namespace std::chrono_literals;

// Success becomes "ok", so one string per table row can stand for either result.
std::string error_of(const common::Result<void>& result) { return result ? "ok" : result.error().to_string(); }

// The text has to parse, because the value is taken from the result without a check. The source
// text stays beside the parsed form.
CompiledCondition compiled(const char* text) { return {text, debugger::Condition::parse(text).value()}; }

// A 48K on a blank ROM whose state is told apart by the byte at 0x8000.
class MarkedMachine {
public:
    MarkedMachine() : machine_(std::vector<std::uint8_t>(16384, 0)) {}

    machines::Spectrum48K& machine() { return machine_; }

    // The marker goes into memory first, so the snapshot taken next contains it.
    void record(DebugSession& session, std::uint8_t marker) {
        const std::array<std::uint8_t, 1> byte{marker};
        machine_.write_memory(0x8000, byte);
        session.record_step_back(machine_);
    }
    // Reading a marker loads the snapshot into the shared machine and overwrites its state. That
    // does not disturb later recordings, since record writes its own marker first.
    std::uint8_t marker_of(const Snapshot& snapshot) {
        EXPECT_TRUE(machine_.load_state(snapshot));
        return machine_.read_memory(0x8000, 1).at(0);
    }

private:
    machines::Spectrum48K machine_;
};

TEST(DebugSession, BoundedRuns) {
    struct Step {
        const char* what;
        enum { Start, Pause } action;
        std::uint32_t frames;
        const char* result;
        bool active;
        std::optional<std::string> end_reason;
        bool paused;
        const char* stop_reason;
    };
    // The rows run on one session and build on each other, so their order matters. An accepted
    // start clears the pause and the stop reason left by the row before, and a refused one changes
    // nothing: the third row still sees the run of 100000 frames.
    const Step steps[] = {
        {"over the bound: refused, no run", Step::Start, 100001, "frame bound exceeds 100000", false, std::nullopt,
         false, ""},
        {"at the bound", Step::Start, 100000, "ok", true, std::nullopt, false, ""},
        {"while active: refused, the run goes on", Step::Start, 5, "bounded frame execution already active", true,
         std::nullopt, false, ""},
        {"pause ends it", Step::Pause, 0, "ok", false, "pause", true, "pause"},
        {"after pause: replaced", Step::Start, 7, "ok", true, std::nullopt, false, ""},
        {"pause again", Step::Pause, 0, "ok", false, "pause", true, "pause"},
        {"zero frames: ended at once, paused", Step::Start, 0, "ok", false, "frame_limit", true, "frame_limit"},
        {"a new run after a zero-frame one", Step::Start, 3, "ok", true, std::nullopt, false, ""},
    };
    DebugSession session;
    std::uint32_t frame = 40;
    for (const Step& step : steps) {
        // Each row has its own frame number, from 41 to 48, so the checks after the loop can tell
        // the last run's start from an earlier one.
        ++frame;
        if (step.action == Step::Start) {
            EXPECT_EQ(error_of(session.start_bounded_run(step.frames, frame)), step.result) << step.what;
        } else {
            session.pause();
        }
        // Only the refused first start leaves no run at all. Once a run has been accepted, its
        // record stays after it ends, with active false and the reason filled in.
        if (step.frames == 100001) {
            EXPECT_FALSE(session.bounded_run) << step.what;
        } else {
            ASSERT_TRUE(session.bounded_run) << step.what;
            EXPECT_EQ(session.bounded_run->active, step.active) << step.what;
            EXPECT_EQ(session.bounded_run->end_reason, step.end_reason) << step.what;
        }
        EXPECT_EQ(session.paused, step.paused) << step.what;
        EXPECT_EQ(session.stop_reason, step.stop_reason) << step.what;
    }
    // The last start counted from its own frame.
    EXPECT_EQ(session.bounded_run->limit, 3u);
    // Starting counts no frame yet: done is 0, and the first and last frame are both 48, the
    // number passed in the last row.
    EXPECT_EQ(session.bounded_run->done, 0u);
    EXPECT_EQ(session.bounded_run->start_frame, frame);
    EXPECT_EQ(session.bounded_run->last_frame, frame);
}

TEST(DebugSession, ResetDuringARunKeepsBreakpoints) {
    MarkedMachine marked;
    DebugSession session;
    session.set_breakpoint(4, AddressKind::Cpu, 0x8000, "bp");
    session.set_breakpoint_condition(4, compiled("a == 1"));
    session.control.holder = "zqp";
    ASSERT_TRUE(session.machine_switch.request("128k"));
    // Everything the reset should clear gets a value other than its default first; otherwise the
    // checks below would pass without any clearing.
    marked.record(session, 1);
    session.key_hold = KeyHold{{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8};
    session.mouse_pending = {5, -3, 2, 0b101};
    session.record_frame_time(20ms);
    ASSERT_TRUE(session.start_bounded_run(10, 0));

    session.reset();

    EXPECT_TRUE(session.reset_seen);
    EXPECT_TRUE(session.paused);
    EXPECT_EQ(session.stop_reason, "reset");
    // The run is ended and not removed, so a client can still read why it stopped.
    EXPECT_FALSE(session.bounded_run->active);
    EXPECT_EQ(session.bounded_run->end_reason, "reset");
    EXPECT_TRUE(session.history().empty());
    EXPECT_FALSE(session.key_hold);
    EXPECT_EQ(session.mouse_pending.dx, 0);
    EXPECT_EQ(session.mouse_pending.dy, 0);
    EXPECT_EQ(session.mouse_pending.wheel, 0);
    EXPECT_EQ(session.mouse_pending.buttons, 0);
    // Kept.
    EXPECT_EQ(session.list_breakpoints(), (std::vector<ListedBreakpoint>{{4, AddressKind::Cpu, 0x8000, "bp"}}));
    EXPECT_EQ(session.conditions.at(4).text, "a == 1");
    // The count of recorded frame times is a running total that the reset leaves alone.
    EXPECT_EQ(session.frames_recorded(), 1u);
    EXPECT_EQ(session.control.holder, "zqp");
    EXPECT_TRUE(session.machine_switch.pending());
}

TEST(DebugSession, PopHistory) {
    struct Case {
        const char* what;
        std::uint32_t n;
        std::optional<std::uint8_t> returned;
        std::vector<std::uint8_t> left;
    };
    // Popping n drops the n - 1 newest snapshots, returns the next one and leaves the older ones.
    // With markers 1, 2, 3 and n = 2, marker 3 is dropped, 2 is returned and 1 is left. If n is
    // larger than the history, everything is dropped and nothing is returned.
    const Case cases[] = {
        {"0 counts as 1: the newest", 0, 3, {1, 2}},
        {"1: the newest", 1, 3, {1, 2}},
        {"2: one before the newest", 2, 2, {1}},
        {"3 of 3: the oldest", 3, 1, {}},
        {"5 of 3: none, all dropped", 5, std::nullopt, {}},
    };
    MarkedMachine marked;
    for (const Case& c : cases) {
        DebugSession session;
        for (std::uint8_t marker : {1, 2, 3}) marked.record(session, marker);
        const auto taken = session.pop_history(c.n);
        // Fatal on a mismatch, because the block below dereferences c.returned whenever a snapshot
        // came back.
        ASSERT_EQ(taken.has_value(), c.returned.has_value()) << c.what;
        if (taken) {
            EXPECT_EQ(marked.marker_of(*taken), *c.returned) << c.what;
        }
        std::vector<std::uint8_t> left;
        for (const Snapshot& snapshot : session.history()) left.push_back(marked.marker_of(snapshot));
        EXPECT_EQ(left, c.left) << c.what;
    }
    DebugSession empty;
    EXPECT_FALSE(empty.pop_history(1));
}

TEST(DebugSession, HistoryAndFrameTimesDropTheOldest) {
    MarkedMachine marked;
    DebugSession session;
    // One recording more than the history holds: marker 0 from the first pass falls out, so the
    // front is 1. The last marker is 256, which the cast turns into 0 again.
    for (int i = 0; i < 257; ++i) marked.record(session, static_cast<std::uint8_t>(i));
    ASSERT_EQ(session.history().size(), 256u);
    EXPECT_EQ(marked.marker_of(session.history().front()), 1);
    EXPECT_EQ(marked.marker_of(session.history().back()), 0);  // 256 wrapped to 0

    // The ring keeps the newest 300 of 301 times, so 1us is gone and 2us is in front.
    // frames_recorded still counts all 301, as it does not depend on the ring's size.
    for (int i = 1; i <= 301; ++i) session.record_frame_time(std::chrono::microseconds(i));
    ASSERT_EQ(session.frame_times.ring().size(), 300u);
    EXPECT_EQ(session.frame_times.ring().front(), 2us);
    EXPECT_EQ(session.frame_times.ring().back(), 301us);
    EXPECT_EQ(session.frames_recorded(), 301u);
}

TEST(DebugSession, RemoveBreakpointClearsEveryTableAndLeavesTheMachine) {
    MarkedMachine marked;
    machines::Spectrum48K& machine = marked.machine();
    DebugSession session;
    // The ids come from a real machine, so the test can show at the end that removing one from the
    // session leaves the machine's own list untouched.
    const std::uint16_t id = machine.add_breakpoint({debugger::BreakKind::Execute, 0, 0x8000, 0});
    const std::uint16_t other = machine.add_breakpoint({debugger::BreakKind::Execute, 0, 0x9000, 0});
    // Both ids go into the same tables, so a removal that clears too much is noticed as well as
    // one that clears too little.
    for (const std::uint16_t each : {id, other}) {
        session.set_breakpoint(each, AddressKind::Cpu, 0x8000, "both");
        session.set_breakpoint_condition(each, compiled("0"));
        session.temporary_breakpoints.insert(each);
        session.watchpoint_ids.insert(each);
        session.assertions.insert_or_assign(each, AssertionRecord{"a.asm:1", "a", std::nullopt});
        session.debug_actions[each].push_back({"a.asm:2", DebugAction::Call{"f"}});
        session.annotation_ids.push_back(each);
    }

    session.remove_breakpoint(id);
    session.remove_breakpoint(999);  // unknown: nothing happens

    EXPECT_FALSE(session.breakpoints.contains(id));
    EXPECT_FALSE(session.conditions.contains(id));
    EXPECT_FALSE(session.temporary_breakpoints.contains(id));
    EXPECT_FALSE(session.is_watchpoint(id));
    EXPECT_FALSE(session.assertions.contains(id));
    EXPECT_FALSE(session.debug_actions.contains(id));
    EXPECT_TRUE(session.breakpoints.contains(other));
    EXPECT_TRUE(session.is_watchpoint(other));
    EXPECT_TRUE(session.assertions.contains(other));
    // The machine still has both; its caller removes them there.
    EXPECT_EQ(machine.bus().breakpoints.list(debugger::BreakKind::Execute).size(), 2u);

    // Draining hands over the ids and empties the set. Only the second id is left to drain,
    // because the removal above took the first one out.
    auto drained = session.drain_temporary_breakpoints();
    EXPECT_EQ(drained, std::vector<std::uint16_t>{other});
    EXPECT_TRUE(session.temporary_breakpoints.empty());
}

TEST(DebugSession, ListIsSortedById) {
    DebugSession session;
    // Given out of order and with the largest 16-bit id among them, so neither the order of
    // insertion nor a signed comparison would give the expected list.
    for (const std::uint16_t id : {40, 3, 65535, 17, 1}) {
        session.set_breakpoint(id, id == 17 ? AddressKind::None : AddressKind::Cpu, id, "bp " + std::to_string(id));
    }
    // Setting a known id again replaces its entry, so the list still has five rows and id 3 shows
    // the new address and text.
    session.set_breakpoint(3, AddressKind::Cpu, 0x1234, "replaced");
    const std::vector<ListedBreakpoint> expected{
        {1, AddressKind::Cpu, 1, "bp 1"},          {3, AddressKind::Cpu, 0x1234, "replaced"},
        {17, AddressKind::None, 17, "bp 17"},      {40, AddressKind::Cpu, 40, "bp 40"},
        {65535, AddressKind::Cpu, 65535, "bp 65535"},
    };
    EXPECT_EQ(session.list_breakpoints(), expected);
}

TEST(DebugSession, SuccessorKeepsControllerAndSwitch) {
    DebugSession session;
    session.control = {"ide", true};
    ASSERT_TRUE(session.machine_switch.request("next"));
    session.set_breakpoint(1, AddressKind::Cpu, 0, "bp");
    session.set_stop_reason("step");
    session.paused = true;
    session.record_frame_time(1ms);
    ASSERT_TRUE(session.page_windows.declare(0xC000, 0xDFFF, 9));

    // The successor takes the controller and the switch request as they stand, still pending and
    // with the same sequence number. All else checked below is back at its defaults, including the
    // page windows.
    const DebugSession fresh = session.successor();

    EXPECT_EQ(fresh.control.holder, "ide");
    EXPECT_TRUE(fresh.control.granted_by_connection);
    EXPECT_EQ(fresh.machine_switch.target, "next");
    EXPECT_EQ(fresh.machine_switch.sequence, 1u);
    EXPECT_TRUE(fresh.machine_switch.pending());
    EXPECT_TRUE(fresh.breakpoints.empty());
    EXPECT_EQ(fresh.stop_reason, "");
    EXPECT_FALSE(fresh.paused);
    EXPECT_EQ(fresh.frames_recorded(), 0u);
    EXPECT_TRUE(fresh.page_windows.windows().empty());
}

TEST(DebugSession, AssertionDisplayText) {
    EXPECT_EQ((AssertionRecord{"m.asm:12", "a == 1", "done"}.display_text()), "assert failed at m.asm:12 — done (a == 1)");
    // Without a message the dash goes too, and the condition in brackets follows the location
    // directly.
    EXPECT_EQ((AssertionRecord{"m.asm:12", "a == 1", std::nullopt}.display_text()), "assert failed at m.asm:12 (a == 1)");
}

}  // namespace
}  // namespace frontend::session
