// The desktop debugger's run control on a real 48K running small programs.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/frame_loop/debugger_requests.hpp"
#include "frontend/frame_loop/fake_loop.hpp"
#include "frontend/frame_loop/main_sld.hpp"
#include "frontend/frame_loop/phases.hpp"
#include "frontend/frame_loop/program_machine.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {
namespace {

using session::DebuggerCode;
using session::DebuggerRequest;

// One request, carried out as a pass carries it out.
void request(ProgramLoop& p, DebuggerCode code, std::uint16_t address = 0) {
    // The request is served on this thread before the function returns, so a test can check the
    // outcome at once. The tests release the shared mutex before they call this.
    p.post({code, address});
    apply_debugger_request(p.loop);
}

TEST(RunControl, StepWhileRunningPausesAfterExactlyOneInstruction) {
    ProgramLoop p;
    p.machine->load("org 8000h\n nop\n nop\n nop\n");
    ASSERT_FALSE(p.loop.session.paused);

    request(p, DebuggerCode::Step);

    EXPECT_TRUE(p.loop.session.paused);
    EXPECT_EQ(p.loop.session.stop_reason, "pause");
    EXPECT_EQ(p.machine->pc(), 0x8001);
    // No frame was run: the one-byte NOP was executed as a single step, which moved the PC from
    // 8000h to 8001h.
    EXPECT_EQ(p.machine->frames_run, 0u);
    // The entry is the state from before the step, which a step back would restore.
    EXPECT_EQ(p.loop.session.history().size(), 1u);
    std::lock_guard lock(p.loop.shared->mutex);
    EXPECT_TRUE(p.loop.shared->is_paused);
    EXPECT_EQ(p.loop.shared->registers.pc, 0x8001);
    // Without an anchor the listing follows the PC, hence its first line at 8001h.
    EXPECT_FALSE(p.loop.shared->disassembly_anchor);
    EXPECT_EQ(p.loop.shared->disassembly.front().address, 0x8001);
}

TEST(RunControl, EveryStepShowsThePcItStoppedAt) {
    ProgramLoop p;
    // NOP is at 8000h, the three-byte CALL at 8001h, HALT at 8004h and the routine at 8005h. The
    // second step therefore enters the routine, the step back returns to the CALL, and the step
    // over goes past it to 8004h.
    p.machine->load("org 8000h\n nop\n call routine\n halt\nroutine: ret\n");
    request(p, DebuggerCode::Pause);
    struct Row {
        DebuggerCode code;
        const char* status;
    };
    for (const Row& row : {Row{DebuggerCode::Step, "paused at $8001"}, Row{DebuggerCode::Step, "paused at $8005"},
                           Row{DebuggerCode::StepBack, "paused at $8001"},
                           Row{DebuggerCode::StepOver, "paused at $8004"}}) {
        request(p, row.code);
        std::lock_guard lock(p.loop.shared->mutex);
        EXPECT_EQ(p.loop.shared->debugger_status, row.status);
        EXPECT_TRUE(p.loop.shared->debugger_view_updated);
        // Cleared so that the next row has to raise the flag itself.
        p.loop.shared->debugger_view_updated = false;
    }
}

// A row of the step-over table: a program, the state it starts from and where the step over must
// leave the PC.
struct StepOverCase {
    const char* what;
    const char* source;  // from 8000h
    std::uint16_t stops_at;
    std::optional<std::uint16_t> user_breakpoint;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> registers;  // set before the step over
    // False for instructions that are carried out as one plain step; true where whole or partial
    // frames are run until a breakpoint is hit.
    bool runs_frames = true;
    // Needs user_breakpoint as well, since the test attaches the condition to that breakpoint's
    // id.
    const char* condition = nullptr;  // of the user breakpoint
};

// Register indexes of Machine::set_register.
constexpr std::uint8_t kBc = 3;
constexpr std::uint8_t kDe = 4;
constexpr std::uint8_t kHl = 5;

// In the loop rows BC sets the amount of work: 0500h puts 5 in B, so DJNZ goes round until B is 0,
// and 0400h makes LDIR copy 1024 bytes. In the breakpoint rows the CALL takes 8000h to 8002h, HALT
// is at 8003h and the routine starts at 8004h, so 8005h is the routine's second instruction.
// Nothing in the last program loads 99 into A, so its condition stays false and the step over ends
// at 8003h.
const StepOverCase kStepOvers[] = {
    {"CALL nn stops after the call", "org 8000h\n call routine\n halt\nroutine: ld a, 1\n ret\n", 0x8003},
    {"RST 38h stops after the one-byte restart", "org 8000h\n rst 38h\n halt\n", 0x8001},
    {"DJNZ runs its loop out", "org 8000h\nloop: djnz loop\n halt\n", 0x8002, std::nullopt, {{kBc, 0x0500}}},
    {"LDIR runs its copy out", "org 8000h\n ldir\n halt\n", 0x8002, std::nullopt,
     {{kHl, 0x9000}, {kDe, 0xA000}, {kBc, 0x0400}}},
    {"JP nn is a step", "org 8000h\n jp 8010h\n", 0x8010, std::nullopt, {}, false},
    {"LD A,n is a step", "org 8000h\n ld a, 42\n halt\n", 0x8002, std::nullopt, {}, false},
    {"a breakpoint inside the routine stops there",
     "org 8000h\n call routine\n halt\nroutine: nop\n nop\n ret\n", 0x8005, 0x8005},
    {"a breakpoint inside the routine whose condition is false does not",
     "org 8000h\n call routine\n halt\nroutine: nop\n ld b, 2\n ret\n", 0x8003, 0x8005, {}, true, "a == 99"},
};

TEST(RunControl, StepOver) {
    for (const StepOverCase& c : kStepOvers) {
        SCOPED_TRACE(c.what);
        // A new loop per row keeps breakpoints and history from carrying over to the next.
        ProgramLoop p;
        p.machine->load(c.source);
        for (const auto& [index, value] : c.registers) p.machine->set_register(index, value);
        std::optional<std::uint16_t> user_id;
        if (c.user_breakpoint) user_id = p.machine->add_breakpoint({debugger::BreakKind::Execute, 0, *c.user_breakpoint, 0});
        if (c.condition) {
            auto parsed = debugger::Condition::parse(c.condition);
            ASSERT_TRUE(parsed);
            // The condition is stored in the session under the breakpoint's id; it is not part of
            // what the machine was given.
            p.loop.session.set_breakpoint_condition(*user_id, {c.condition, std::move(*parsed)});
        }

        request(p, DebuggerCode::StepOver);

        EXPECT_EQ(p.machine->pc(), c.stops_at);
        EXPECT_EQ(p.machine->frames_run > 0, c.runs_frames);
        EXPECT_TRUE(p.loop.session.paused);
        EXPECT_EQ(p.loop.session.stop_reason, "pause");
        EXPECT_FALSE(p.machine->take_break_hit()) << "the hit that ended the step over is consumed";
        // A step over leaves one history entry however many instructions it ran, so one step back
        // undoes it whole.
        EXPECT_EQ(p.loop.session.history().size(), 1u);
        {
            std::lock_guard lock(p.loop.shared->mutex);
            EXPECT_TRUE(p.loop.shared->is_paused);
            EXPECT_EQ(p.loop.shared->registers.pc, c.stops_at);
            EXPECT_EQ(p.loop.shared->debugger_status, fmt::format("paused at ${:04X}", c.stops_at));
        }

        // Run the same code again: only a user breakpoint may stop it now.
        for (const auto& [index, value] : c.registers) p.machine->set_register(index, value);
        // The registers had to be put back as well: after the first run B is 0, and DJNZ would
        // then go round 256 times instead of 5.
        p.machine->set_register(kRegisterPc, 0x8000);
        // Running the machine directly bypasses the session, so conditions are not evaluated. The
        // row with the false condition therefore expects its breakpoint's hit here, although the
        // step over passed it by.
        p.machine->run_frame();
        const auto hit = p.machine->take_break_hit();
        EXPECT_EQ(hit ? std::optional<std::uint16_t>(hit->id) : std::nullopt, user_id) << "temporary breakpoint left";
    }
}

TEST(RunControl, StepOverOfARoutineThatNeverReturnsGivesUpAfterItsFrameBound) {
    ProgramLoop p;
    p.machine->load("org 8000h\n call routine\n halt\nroutine: jr routine\n");

    // Taken beforehand so that the check below compares a difference and does not depend on where
    // the counter starts.
    const std::uint32_t first_frame = p.machine->frame_count();

    request(p, DebuggerCode::StepOver);

    EXPECT_EQ(p.machine->frames_run, kStepOverFrameLimit);
    EXPECT_EQ(p.machine->frame_count() - first_frame, kStepOverFrameLimit);
    EXPECT_TRUE(p.loop.session.paused);
    // The JR at 8004h jumps to itself, so the PC is still there when the bound is reached.
    EXPECT_EQ(p.machine->pc(), 0x8004);
    {
        std::lock_guard lock(p.loop.shared->mutex);
        EXPECT_EQ(p.loop.shared->debugger_status, "step over: target not reached");
        EXPECT_TRUE(p.loop.shared->is_paused);
    }
    // The routine's return would now reach the target unhindered.
    p.machine->set_register(kRegisterPc, 0x8000);
    // The RET replaces the first byte of the JR, so the routine now returns to 8003h. A temporary
    // breakpoint left behind at that address would be hit in the next frame.
    p.machine->write_memory(0x8004, std::vector<std::uint8_t>{0xC9});  // RET
    p.machine->run_frame();
    EXPECT_FALSE(p.machine->take_break_hit());
}

TEST(RunControl, TheStepOverBoundCountsCompletedFramesOnly) {
    FakeLoop f;
    f.machine->write_memory(0x8000, std::vector<std::uint8_t>{0xCD, 0x00, 0x90});  // CALL 9000h
    // Three calls return with their frame incomplete. They do not count towards the limit, so the
    // machine is called three times more often than it completes frames.
    f.machine->steps = {{0ms, false}, {0ms, false}, {0ms, false}};  // cut short by queued events
    f.loop.shared->debugger_request = DebuggerRequest{DebuggerCode::StepOver};

    apply_debugger_request(f.loop);

    EXPECT_EQ(f.machine->frames, kStepOverFrameLimit);
    EXPECT_EQ(f.machine->run_frame_calls, kStepOverFrameLimit + 3);
    EXPECT_EQ(f.loop.shared->debugger_status, "step over: target not reached");
}

TEST(RunControl, APendingPauseEndsAStepOverAndIsLeftForTheNextPass) {
    ProgramLoop p;
    p.machine->load("org 8000h\n call routine\n halt\nroutine: jr routine\n");
    // Posts the pause from inside the running step over, after its tenth frame, as a request from
    // the desktop could arrive.
    p.machine->after_frame = [&p](std::uint32_t frames) {
        if (frames == 10) p.post({DebuggerCode::Pause});
    };

    request(p, DebuggerCode::StepOver);

    EXPECT_EQ(p.machine->frames_run, 10u);
    EXPECT_TRUE(p.loop.session.paused);
    // Ending the step over early announces no stop; the event comes when the pause itself is
    // served.
    EXPECT_TRUE(p.stop_events().empty());
    {
        std::lock_guard lock(p.loop.shared->mutex);
        ASSERT_TRUE(p.loop.shared->debugger_request);
        EXPECT_EQ(p.loop.shared->debugger_request->code, DebuggerCode::Pause);
    }
    // Stands for the next pass: it takes the pause that was left in the shared state and reports
    // the single stop.
    apply_debugger_request(p.loop);
    ASSERT_EQ(p.stop_events().size(), 1u);
    std::lock_guard lock(p.loop.shared->mutex);
    // The first 11 characters are the fixed text; the address after them is left unchecked.
    EXPECT_EQ(p.loop.shared->debugger_status.substr(0, 11), "paused at $");
}

TEST(RunControl, StepBackUndoesUpTo256StepsInReverseOrder) {
    test_support::LogCapture log({"frontend::frame_loop"}, spdlog::level::info);
    ProgramLoop p;
    p.machine->load("org 8000h\n rept 300\n inc hl\n endm\n halt\n");
    std::vector<debugger::RegisterSnapshot> before;
    for (int i = 0; i < 300; ++i) {
        // HL starts at 0 and grows by one per step, so entry i holds the state with HL equal to i.
        before.push_back(p.machine->registers());
        request(p, DebuggerCode::Step);
    }
    ASSERT_EQ(p.machine->registers().hl, 300);
    EXPECT_EQ(p.loop.session.history().size(), session::kHistoryCapacity);

    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard lock(p.loop.shared->mutex);
            // Cleared each time, so that a step back has to set it again even when the history is
            // empty.
            p.loop.shared->is_paused = false;
        }
        request(p, DebuggerCode::StepBack);
        // The history keeps the states from before steps 44 to 299, counted from 0. The first step
        // back restores entry 299 and the 256th, with i at 255, entry 44. Later ones find nothing
        // and leave the machine at entry 44, which is 300 - 256.
        const std::size_t restored = i < 256 ? 299 - i : 300 - 256;
        ASSERT_EQ(p.machine->registers().hl, before[restored].hl) << "step back " << i + 1;
        // R advances with instruction fetches, so comparing it shows that more than HL is
        // restored.
        EXPECT_EQ(p.machine->registers().r, before[restored].r);
        std::lock_guard lock(p.loop.shared->mutex);
        EXPECT_TRUE(p.loop.shared->is_paused);
        EXPECT_EQ(p.loop.shared->registers.hl, before[restored].hl);
    }
    // Only the 44 step backs beyond the capacity log the message.
    EXPECT_EQ(log.matching("step-back: no earlier state in history").size(), 300u - 256u);
    EXPECT_TRUE(log.has(spdlog::level::info, "step-back: no earlier state in history"));
    EXPECT_TRUE(p.loop.session.paused);
}

TEST(RunControl, AStepIsMadeEvenWhenItsStateCannotBeSaved) {
    test_support::LogCapture log({"frontend::frame_loop"});
    ProgramLoop p;
    p.machine->load("org 8000h\n nop\n nop\n call routine\n halt\nroutine: ret\n");
    p.machine->fail_save = true;

    request(p, DebuggerCode::Step);
    request(p, DebuggerCode::StepOver);
    request(p, DebuggerCode::StepOver);

    // The step goes to 8001h, the first step over passes the NOP to 8002h, and the second passes
    // the three-byte CALL to 8005h.
    EXPECT_EQ(p.machine->pc(), 0x8005);
    EXPECT_TRUE(p.loop.session.history().empty());
    EXPECT_EQ(log.texts(spdlog::level::warn),
              std::vector<std::string>(3, "step-back: no snapshot taken (no room for the state)"));
}

TEST(RunControl, PauseAndResume) {
    ProgramLoop p;
    p.machine->load("org 8000h\n nop\n");
    const auto sld_dir = test_support::scratch_dir("pause_sld");
    test_support::write_text(sld_dir / "main.sld", kMainSld);

    struct Row {
        const char* what;
        bool with_sld;
        const char* status;
    };
    // Both rows share one loop. That works because no request here executes an instruction, so the
    // PC is still 8000h in the second row.
    for (const Row& row : {Row{"without an SLD", false, "paused at $8000 (pause)"},
                           Row{"with an SLD", true, "paused at $8000 (pause)  main.asm:12"}}) {
        SCOPED_TRACE(row.what);
        if (row.with_sld) {
            const std::array<std::filesystem::path, 1> paths{sld_dir / "main.sld"};
            ASSERT_TRUE(p.machine->load_sld(paths));
        }
        // Pausing twice reports twice.
        for (int i = 0; i < 2; ++i) {
            request(p, DebuggerCode::Pause);
            EXPECT_TRUE(p.loop.session.paused);
            std::lock_guard lock(p.loop.shared->mutex);
            EXPECT_EQ(p.loop.shared->debugger_status, row.status);
            EXPECT_TRUE(p.loop.shared->is_paused);
        }
        const auto stops = p.stop_events();
        // Two in the second row as well, because stop_events() hands over only the events since
        // its last call.
        ASSERT_EQ(stops.size(), 2u);
        EXPECT_EQ(stops[1].reason, "pause");
        EXPECT_EQ(stops[1].pc, 0x8000);
        EXPECT_EQ(stops[1].break_reason, 1);

        request(p, DebuggerCode::Resume);
        EXPECT_FALSE(p.loop.session.paused);
        EXPECT_EQ(p.loop.session.stop_reason, "");
        std::lock_guard lock(p.loop.shared->mutex);
        EXPECT_FALSE(p.loop.shared->is_paused);
        EXPECT_EQ(p.loop.shared->debugger_status, "running");
    }
}

// Three-byte instructions from 8000h; NOPs below, in ROM and RAM alike.
struct ScrollCase {
    const char* what;
    std::uint16_t anchor;
    // Counted in instructions, not bytes; negative is up, towards lower addresses.
    std::int32_t count;
    std::uint16_t lands_on;
    // The start address, then the number of lines asked for. Without a value, no listing may be
    // read.
    std::optional<std::pair<std::uint16_t, std::size_t>> listing;  // the listing the scroll reads
};

// The upward rows start reading 4 bytes per line plus 24 before the anchor, 4 bytes being the
// longest Z80 instruction, and ask for 8 lines more than that distance. Up one from 8009h goes
// back 28 bytes to 7FEDh and asks for 36 lines; up three goes back 36 and asks for 44. For 20000
// lines the distance is held at 65535, hence 65543 lines from 0000h. Downward rows start at the
// anchor and ask for one line more than the count.
const ScrollCase kScrolls[] = {
    {"up one lands on the instruction before", 0x8009, -1, 0x8006, std::pair{0x7FED, 36}},
    {"up three", 0x8009, -3, 0x8000, std::pair{0x7FE5, 44}},
    {"up one near 0x0000 starts at 0", 0x0005, -1, 0x0004, std::pair{0x0000, 36}},
    {"up one at 0x0000 stays", 0x0000, -1, 0x0000, std::pair{0x0000, 36}},
    // 0x0000 to 0x7FFF are one-byte lines: 8009h is line 32771.
    {"far up saturates the distance", 0x8009, -20000, 32771 - 20000, std::pair{0x0000, 65543}},
    {"down one", 0x8000, 1, 0x8003, std::pair{0x8000, 2}},
    {"down two", 0x8000, 2, 0x8006, std::pair{0x8000, 3}},
    // The listing stops at 65536 lines: round memory once, then 100 more
    // three-byte lines and 100 NOPs.
    {"down past the longest listing lands on its last line", 0x8000, 70000, 0x818F, std::pair{0x8000, 70001}},
    {"zero is no change", 0x8009, 0, 0x8009, std::nullopt},
};

TEST(Disassembly, ScrollTable) {
    for (const ScrollCase& c : kScrolls) {
        SCOPED_TRACE(c.what);
        ProgramLoop p;
        p.machine->write_memory(0x4000, std::vector<std::uint8_t>(0x4000, 0));
        // The 100 instructions fill 8000h to 812Bh and the other 65236 bytes are one-byte lines,
        // so one round of memory takes 65336 lines. A listing of 65536 has 200 left: the 100
        // instructions again, then 100 NOPs from 812Ch to 818Fh.
        p.machine->load("org 8000h\n rept 100\n ld bc, 0101h\n endm\n");
        // Drops earlier entries, so the front one below is the first listing the scroll itself
        // asked for.
        p.machine->listings.clear();

        EXPECT_EQ(scroll_anchor(*p.machine, c.anchor, c.count), c.lands_on);
        if (c.listing) {
            ASSERT_FALSE(p.machine->listings.empty());
            EXPECT_EQ(p.machine->listings.front(), *c.listing);
        } else {
            EXPECT_TRUE(p.machine->listings.empty());
        }
    }
}

TEST(Disassembly, ScrollRequestsFollowThePcUntilAnchored) {
    ProgramLoop p;
    p.machine->load("org 8000h\n rept 100\n ld bc, 0101h\n endm\n");
    {
        std::lock_guard lock(p.loop.shared->mutex);
        // Only the shared copy of the PC is changed. With no anchor set, the first scroll counts
        // from this value, so one line down from 8003h is 8006h.
        p.loop.shared->registers.pc = 0x8003;
    }
    p.post({DebuggerCode::Scroll, 0, 1});
    apply_debugger_request(p.loop);
    {
        std::lock_guard lock(p.loop.shared->mutex);
        EXPECT_EQ(p.loop.shared->disassembly_anchor, 0x8006);
        ASSERT_EQ(p.loop.shared->disassembly.size(), 30u);
        EXPECT_EQ(p.loop.shared->disassembly.front().address, 0x8006);
        EXPECT_TRUE(p.loop.shared->debugger_view_updated);
    }
    p.post({DebuggerCode::Scroll, 0, -2});
    apply_debugger_request(p.loop);
    std::lock_guard lock(p.loop.shared->mutex);
    // Two lines up from the anchor at 8006h. Counting from the PC at 8003h again would have ended
    // below 8000h.
    EXPECT_EQ(p.loop.shared->disassembly_anchor, 0x8000);
}

}  // namespace
}  // namespace frontend::frame_loop
