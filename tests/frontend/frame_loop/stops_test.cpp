// What a frame's stops do to the session and the shared state, and what
// they report on the DZRP and ZQP event channels.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "frontend/frame_loop/fake_loop.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "support/log_capture.hpp"

namespace frontend::frame_loop {
namespace {

using debugger::remote::StopEvent;
using debugger::remote::StopReason;

// The id that each scripted hit in these tests carries. The expected texts spell it out
// ("breakpoint 5", "#5"), so changing it means changing them too.
constexpr std::uint16_t kId = 5;

debugger::BreakHit hit_on(std::uint16_t id) { return {debugger::BreakKind::Execute, 0, 0x8000, 0, id}; }

// The returned lookup ignores its arguments and hands back its own copy of `v`, so a case picks
// the outcome directly, with no real condition to evaluate. The capture is by value because the
// lookup outlives this call.
HitLookup verdict(HitVerdict v) {
    return [v](std::uint16_t, session::DebugSession&, machines::Machine&) { return v; };
}

// Site, claim and message, in that order. The status line puts them together as "assert failed at
// site — message (claim)", and the tests below repeat the three strings, so they change together.
const session::AssertionRecord kAssertion{"main.asm:42", "a == 1", "lives left"};

// One row of the table: `setup` prepares a fresh loop before the hit, and `verdict` is what the
// lookup answers for it. `dzrp` and `zqp` must be both set or both empty, because the test reads
// `*zqp` whenever `dzrp` is set.
struct StopCase {
    const char* what;
    std::function<void(FakeLoop&)> setup;
    HitVerdict verdict;
    // Expected: pausing, stop reason, DZRP event, ZQP kind.
    bool pauses;
    std::string stop_reason;
    std::optional<StopEvent> dzrp;
    std::optional<StopReason> zqp;
    std::string debugger_status;
};

// The bank + 1 of the notifications: the 48K's RAM, bank 1.
constexpr std::uint8_t kRamBank = 2;

// The session, DZRP and ZQP each have their own words for one stop, so a row gives all three. The
// watchpoint, for example, is "watchpoint" to the session, "breakpoint 5" with code 2 to DZRP, and
// Breakpoint to ZQP.
const StopCase kStops[] = {
    {"a false condition runs its actions, steps one instruction and sends nothing", [](FakeLoop&) {},
     HitVerdict{{{"main.asm:7", session::DebugAction::Text{"counter passed"}}}, false, std::nullopt}, false, "",
     std::nullopt, std::nullopt, ""},
    {"a plain breakpoint", [](FakeLoop&) {}, HitVerdict{}, true, "breakpoint",
     StopEvent{"breakpoint 5", 0x8000, 2, kRamBank}, StopReason::Breakpoint, "paused at $8000 (breakpoint #5)"},
    {"a temporary breakpoint sends an empty reason with code 0",
     [](FakeLoop& f) {
         // The hit id and one more are both temporary, with different labels. The status line must
         // show "runto 8000", the label of the one that was hit, in place of "breakpoint #5".
         f.loop.session.temporary_breakpoints = {kId, 9};
         f.loop.session.set_breakpoint(kId, session::AddressKind::Cpu, 0x8000, "runto 8000");
         f.loop.session.set_breakpoint(9, session::AddressKind::Cpu, 0x9000, "temporary");
     },
     HitVerdict{}, true, "breakpoint", StopEvent{"", 0x8000, 0, kRamBank}, StopReason::Breakpoint,
     "paused at $8000 (runto 8000)"},
    {"an assertion sets the status line and sends both events with it", [](FakeLoop&) {},
     HitVerdict{{}, true, kAssertion}, true, "assertion",
     StopEvent{"assert failed at main.asm:42 — lives left (a == 1)", 0x8000, 2, kRamBank}, StopReason::Assertion,
     "assert failed at main.asm:42 — lives left (a == 1)"},
    {"a watchpoint keeps its own stop reason and tells DZRP it is a breakpoint",
     [](FakeLoop& f) { f.loop.session.watchpoint_ids = {kId}; }, HitVerdict{}, true, "watchpoint",
     StopEvent{"breakpoint 5", 0x8000, 2, kRamBank}, StopReason::Breakpoint, "paused at $8000 (watchpoint #5)"},
    {"a break hit ends a bounded run with its reason",
     [](FakeLoop& f) { ASSERT_TRUE(f.loop.session.start_bounded_run(10, 0)); }, HitVerdict{}, true, "breakpoint",
     StopEvent{"breakpoint 5", 0x8000, 2, kRamBank}, StopReason::Breakpoint, "paused at $8000 (breakpoint #5)"},
    {"a break hit within an audio capture's frames tells it ended the capture short",
     [](FakeLoop& f) {
         // A failed ASSERT_TRUE in here leaves this lambda but not the test, which goes on with
         // the row.
         ASSERT_TRUE(f.loop.session.start_bounded_run(10, 0));
         // The table test does not call `count_bounded_run`, so the one finished frame is written
         // by hand. It comes back below as 1 frame of a limit of 10.
         f.loop.session.bounded_run->done = 1;
         // This flag sets the row apart from the bounded run before it, whose ZQP event must carry
         // no audio capture.
         f.machine->capture_active = true;
     },
     HitVerdict{}, true, "breakpoint", StopEvent{"breakpoint 5", 0x8000, 2, kRamBank}, StopReason::Breakpoint,
     "paused at $8000 (breakpoint #5)"},
};

TEST(FrameStops, BreakHitTable) {
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.what);
        // Must be in place before `examine_break_hit`, which is where the actions' text gets
        // logged.
        test_support::LogCapture log({"frontend::zqp::events"});
        FakeLoop f;
        c.setup(f);
        // One scripted step: the `false` leaves the frame unfinished, and the hit waits in the
        // machine for `examine_break_hit`.
        f.machine->steps = {{0ms, false, hit_on(kId)}};
        f.machine->run_frame();
        examine_break_hit(f.loop, verdict(c.verdict));

        EXPECT_EQ(f.loop.session.paused, c.pauses);
        EXPECT_EQ(f.loop.session.stop_reason, c.stop_reason);
        EXPECT_EQ(f.loop.shared->is_paused, c.pauses);
        EXPECT_EQ(f.loop.shared->debugger_status, c.debugger_status);
        // A verdict that does not pause moves the machine on by one instruction; a pause must
        // leave it where it stopped.
        EXPECT_EQ(f.machine->instructions_stepped, c.pauses ? 0u : 1u);
        // For the first row this looks for exactly one "main.asm:7 — counter passed". The other
        // rows have no actions, so nothing is checked for them here.
        for (const auto& action : c.verdict.actions) {
            const auto& text = std::get<session::DebugAction::Text>(action.action).message;
            EXPECT_EQ(log.matching(action.location + " — " + text).size(), 1u);
        }

        // Reading takes the events off their channels, so the last check in this loop sees just
        // those sent after this point.
        const auto dzrp = f.stop_events();
        const auto zqp = f.zqp_stops();
        if (!c.dzrp) {
            EXPECT_TRUE(dzrp.empty());
            EXPECT_TRUE(zqp.empty());
            continue;
        }
        // Asserted, not expected, since the lines below index the first event and would read past
        // the end of an empty list.
        ASSERT_EQ(dzrp.size(), 1u);
        EXPECT_EQ(dzrp[0].reason, c.dzrp->reason);
        EXPECT_EQ(dzrp[0].pc, c.dzrp->pc);
        EXPECT_EQ(dzrp[0].break_reason, c.dzrp->break_reason);
        ASSERT_EQ(zqp.size(), 1u);
        EXPECT_EQ(zqp[0].reason, *c.zqp);
        EXPECT_EQ(zqp[0].breakpoint_id, kId);
        EXPECT_EQ(zqp[0].pc, 0x8000);
        EXPECT_EQ(zqp[0].assertion.has_value(), c.verdict.assertion.has_value());
        if (zqp[0].assertion) {
            EXPECT_EQ(zqp[0].assertion->site, "main.asm:42");
            EXPECT_EQ(zqp[0].assertion->claim, "a == 1");
            EXPECT_EQ(zqp[0].assertion->message, "lives left");
        }
        ASSERT_EQ(zqp[0].audio_capture.has_value(), f.machine->capture_active);
        if (zqp[0].audio_capture) {
            EXPECT_EQ(zqp[0].audio_capture->frames, 1u);
            EXPECT_EQ(zqp[0].audio_capture->limit, 10u);
        }
        // The bounded run stays in the session after its end, with `active` cleared and the reason
        // kept.
        if (f.loop.session.bounded_run) {
            EXPECT_FALSE(f.loop.session.bounded_run->active);
            EXPECT_EQ(f.loop.session.bounded_run->end_reason, "breakpoint");
            // The frame limit check also runs after a break has ended the run, and it must not
            // report a second stop.
            check_bounded_run_end(f.loop);
            EXPECT_TRUE(f.stop_events().empty());
        }
    }
}

// The hit is on 5, which is not temporary, yet both 7 and 9 must go from the machine and from the
// session.
TEST(FrameStops, EveryTemporaryBreakpointGoesAtTheFirstStop) {
    FakeLoop f;
    f.loop.session.temporary_breakpoints = {7, 9};
    f.loop.session.set_breakpoint(7, session::AddressKind::Cpu, 0x7000, "bp1");
    f.loop.session.set_breakpoint(9, session::AddressKind::Cpu, 0x9000, "bp2");
    f.machine->steps = {{0ms, false, hit_on(kId)}};
    f.machine->run_frame();
    examine_break_hit(f.loop, verdict({}));
    // Sorted because the test settles which ids are removed, not in which order.
    std::sort(f.machine->removed_breakpoints.begin(), f.machine->removed_breakpoints.end());
    EXPECT_EQ(f.machine->removed_breakpoints, (std::vector<std::uint16_t>{7, 9}));
    EXPECT_TRUE(f.loop.session.temporary_breakpoints.empty());
    EXPECT_TRUE(f.loop.session.breakpoints.empty());
}

TEST(FrameStops, BoundedRunEndsAfterNFramesWithFrameLimit) {
    FakeLoop f;
    // The run counts from the machine's present frame number, so that number is passed in as its
    // start.
    ASSERT_TRUE(f.loop.session.start_bounded_run(3, f.machine->frames));
    for (int i = 0; i < 2; ++i) {
        f.machine->run_frame();
        count_bounded_run(f.loop);
        check_bounded_run_end(f.loop);
    }
    EXPECT_FALSE(f.loop.session.paused);
    // An unfinished frame does not count.
    f.machine->steps = {{0ms, false}};
    // The scripted step leaves the frame unfinished, so the count stays at 2 of 3 and the loop
    // must not pause.
    f.machine->run_frame();
    count_bounded_run(f.loop);
    check_bounded_run_end(f.loop);
    EXPECT_FALSE(f.loop.session.paused);
    // The script is used up, so this frame finishes and brings the count to 3, the limit.
    f.machine->run_frame();
    count_bounded_run(f.loop);
    check_bounded_run_end(f.loop);

    EXPECT_TRUE(f.loop.session.paused);
    EXPECT_EQ(f.loop.session.stop_reason, "frame_limit");
    EXPECT_EQ(f.loop.session.bounded_run->end_reason, "frame_limit");
    EXPECT_TRUE(f.loop.shared->is_paused);
    const auto dzrp = f.stop_events();
    ASSERT_EQ(dzrp.size(), 1u);
    EXPECT_EQ(dzrp[0].reason, "frame limit");
    // Code 0 sets the frame limit apart from the 2 of a breakpoint and the 1 of a pause.
    EXPECT_EQ(dzrp[0].break_reason, 0);
    const auto zqp = f.zqp_stops();
    ASSERT_EQ(zqp.size(), 1u);
    EXPECT_EQ(zqp[0].reason, StopReason::FrameLimit) << "nobody stepped";
    EXPECT_EQ(zqp[0].frame, 3u);
    EXPECT_FALSE(zqp[0].audio_capture) << "it ran its frames";
    EXPECT_FALSE(zqp[0].breakpoint_id);
}

TEST(FrameStops, BoundedRunCountsAcrossTheFrameCounterWrap) {
    FakeLoop f;
    f.machine->frames = 0xFFFFFFFFu;
    ASSERT_TRUE(f.loop.session.start_bounded_run(2, f.machine->frames));
    // The counter goes from 0xFFFFFFFF to 0 and then 1, which is two frames. In unsigned 32-bit
    // arithmetic 1 - 0xFFFFFFFF is 2, so the wrap needs no special case.
    f.machine->frames = 1;
    count_bounded_run(f.loop);
    EXPECT_EQ(f.loop.session.bounded_run->done, 2u);
}

TEST(FrameStops, AudioErrorPausesAndReportsThePause) {
    struct AudioCase {
        const char* what;
        // Whether a capture was running when the frame began, as handed to `check_audio_error`.
        // Without one, even an error in the status must not pause.
        bool was_active;
        nlohmann::ordered_json status;
        bool pauses;
    };
    const AudioCase cases[] = {
        {"an error member", true, {{"error", "disk full"}}, true},
        {"a null error member", true, {{"error", nullptr}}, false},
        {"no error member", true, {{"frames", 10}}, false},
        {"not an object", true, nlohmann::ordered_json::array(), false},
        {"no capture when the frame began", false, {{"error", "disk full"}}, false},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLoop f;
        f.machine->capture_active = true;
        f.machine->capture_status = c.status;
        // The order matters: the check may pause the session, and the capture is finished only if
        // it did. Rows that do not pause must leave the active capture alone.
        check_audio_error(f.loop, c.was_active);
        finish_capture_when_paused(f.loop);
        EXPECT_EQ(f.loop.session.paused, c.pauses);
        EXPECT_EQ(f.loop.shared->is_paused, c.pauses);
        const auto dzrp = f.stop_events();
        const auto zqp = f.zqp_stops();
        if (!c.pauses) {
            EXPECT_TRUE(dzrp.empty());
            EXPECT_TRUE(f.machine->captures_finished.empty());
            continue;
        }
        EXPECT_EQ(f.loop.session.stop_reason, "audio_error");
        EXPECT_EQ(f.machine->captures_finished, (std::vector<std::string>{"audio_error"}));
        ASSERT_EQ(dzrp.size(), 1u);
        // To the remote debuggers this is a plain pause with code 1; "audio_error" goes to the
        // session's stop reason and to the finished capture.
        EXPECT_EQ(dzrp[0].reason, "pause");
        EXPECT_EQ(dzrp[0].break_reason, 1);
        ASSERT_EQ(zqp.size(), 1u);
        EXPECT_EQ(zqp[0].reason, StopReason::Pause);
        EXPECT_FALSE(zqp[0].breakpoint_id);
    }
}

TEST(FrameStops, SourceLocationUsesThePageWhereTheMachineNamesIt) {
    FakeLoop f;
    EXPECT_FALSE(source_location(*f.machine, 0x8000));
    report_pause(f.loop);
    // Just the ZQP channel is read here. The DZRP event of this first pause stays queued, which is
    // why two are found at the end.
    auto zqp = f.zqp_stops();
    ASSERT_EQ(zqp.size(), 1u);
    EXPECT_FALSE(zqp[0].source);

    const auto path = std::filesystem::path(::testing::TempDir()) / "stops_test.sld";
    {
        std::ofstream sld(path);
        sld << "|SLD.data.version|1\nmain.asm|10||0|-1|32768|T|\npaged.asm|20||0|41|49152|T|\n";
    }
    ASSERT_TRUE(f.machine->load_sld(std::vector<std::filesystem::path>{path}));
    EXPECT_EQ(source_location(*f.machine, 0x8000), "main.asm:10");
    // The machine names no page yet, so the address alone finds the row. Once it names 42 the row
    // for page 41 must not match, and with 41 it matches again.
    EXPECT_EQ(source_location(*f.machine, 0xC000), "paged.asm:20");
    f.machine->page = 42;
    EXPECT_FALSE(source_location(*f.machine, 0xC000));
    f.machine->page = 41;
    EXPECT_EQ(source_location(*f.machine, 0xC000), "paged.asm:20");
    f.machine->program_counter = 0xC000;

    report_pause(f.loop);
    zqp = f.zqp_stops();
    ASSERT_EQ(zqp.size(), 1u);
    EXPECT_EQ(zqp[0].source, "paged.asm:20");
    EXPECT_EQ(zqp[0].reason, StopReason::Pause);
    const auto dzrp = f.stop_events();
    ASSERT_EQ(dzrp.size(), 2u);
    // The second event is the pause at 0xC000, and page 41 is sent as 41 + 1 = 42.
    EXPECT_EQ(dzrp[1].page_plus_one, 42);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace frontend::frame_loop
