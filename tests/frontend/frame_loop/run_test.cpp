// Passes of the frame loop over a scripted machine and a fake clock.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "frontend/frame_loop/command_context.hpp"
#include "frontend/frame_loop/fake_loop.hpp"
#include "frontend/frame_loop/request_machine.hpp"

namespace frontend::frame_loop {
namespace {

using Sleeps = std::vector<Duration>;

// A row of the pass table: setup scripts the fake machine and clock before the run, and check
// reads what they recorded after it.
struct PassCase {
    const char* what;
    std::function<void(FakeLoop&)> setup;
    std::function<void(FakeLoop&)> check;
};

// The sleeps follow from a 20 ms frame: a frame that took 5 ms is followed by 15 ms of sleep, and
// one that took 30 ms by none. Sleeps are listed in the order made, and an interrupted sleep
// counts with the time it really lasted.
const PassCase kPasses[] = {
    {"quit with requests pending applies nothing and runs no frame",
     [](FakeLoop& f) {
         // Quits in the very first pass, while the requests set below are still waiting.
         f.full_passes = 0;
         std::lock_guard lock(f.loop.shared->mutex);
         f.loop.shared->reset_request = true;
         f.loop.shared->open_path = "game.tap";
         f.loop.shared->mouse_dx = 5;
     },
     [](FakeLoop& f) {
         EXPECT_EQ(f.machine->run_frame_calls, 0u);
         EXPECT_TRUE(f.machine->keyboards.empty());
         EXPECT_TRUE(f.clock.sleeps.empty());
         // The motion is still there, so the pass quit before it took the desktop's input.
         EXPECT_EQ(f.loop.shared->mouse_dx, 5);
     }},
    {"a slow frame gives a low speed and resets the deadline to now: no catch-up",
     [](FakeLoop& f) {
         f.full_passes = 3;
         f.machine->steps = {{30ms}, {5ms}, {5ms}};
     },
     [](FakeLoop& f) {
         // The slow pass does not sleep; the next one is paced from its end.
         EXPECT_EQ(f.clock.sleeps, (Sleeps{15ms, 15ms}));
         // Frame times cover the work alone, without the sleeps.
         EXPECT_EQ(f.loop.session.frame_times.ring(), (std::vector<Duration>{30ms, 5ms, 5ms}));
         // Shows the last frame's speed; the slow first frame no longer weighs on it.
         EXPECT_EQ(f.loop.shared->speed_percent, 100u);
     }},
    {"a stop is followed by no sleep; the next pass is paused",
     [](FakeLoop& f) {
         f.full_passes = 2;
         // The frame ends incomplete after 5 ms with a breakpoint hit at 8000h.
         f.machine->steps = {{5ms, false, debugger::BreakHit{debugger::BreakKind::Execute, 0, 0x8000, 0, 3}}};
     },
     [](FakeLoop& f) {
         // This one sleep belongs to the paused second pass; the pass that stopped went on to it
         // directly.
         EXPECT_EQ(f.clock.sleeps, (Sleeps{10ms}));
         EXPECT_TRUE(f.loop.session.paused);
         EXPECT_EQ(f.loop.session.stop_reason, "breakpoint");
         // A frame cut off by a stop is not timed.
         EXPECT_TRUE(f.loop.session.frame_times.ring().empty());
     }},
    {"k events in one frame: k + 1 passes, one sleep, one frame time over the whole frame",
     [](FakeLoop& f) {
         f.full_passes = 4;
         // Three partial runs and the one that completes the frame take 2 ms each: 8 ms of work,
         // which leaves 12 ms to sleep.
         f.machine->steps = {{2ms, false}, {2ms, false}, {2ms, false}, {2ms}};
     },
     [](FakeLoop& f) {
         EXPECT_EQ(f.machine->run_frame_calls, 4u);
         EXPECT_EQ(f.clock.sleeps, (Sleeps{12ms}));
         EXPECT_EQ(f.loop.session.frame_times.ring(), (std::vector<Duration>{8ms}));
     }},
    {"a request during the pacing sleep is served at once and the sleep goes on to the same deadline",
     [](FakeLoop& f) {
         f.full_passes = 3;  // the served request counts as one
         f.machine->steps = {{5ms}, {5ms}};
         // The frame ends at 5 ms and is due at 20 ms. The sleep is broken off after 4 ms, at 9
         // ms, so 11 ms remain to the same deadline.
         f.clock.wakes_after = {4ms};
         f.loop.request_waker = f.waker;
     },
     [](FakeLoop& f) {
         // The three full passes and the one that quits.
         EXPECT_EQ(f.passes, 4u);
         EXPECT_EQ(f.machine->run_frame_calls, 2u);
         EXPECT_EQ(f.clock.sleeps, (Sleeps{4ms, 11ms, 15ms}));
         EXPECT_EQ(f.loop.session.frame_times.ring(), (std::vector<Duration>{5ms, 5ms}));
     }},
    {"a request ends a paused sleep early",
     [](FakeLoop& f) {
         f.full_passes = 1;
         f.loop.session.paused = true;
         // A paused pass otherwise sleeps 10 ms; here it is woken after 3 ms.
         f.clock.wakes_after = {3ms};
         f.loop.request_waker = f.waker;
     },
     [](FakeLoop& f) { EXPECT_EQ(f.clock.sleeps, (Sleeps{3ms})); }},
};

TEST(FrameLoopPasses, Table) {
    for (const PassCase& c : kPasses) {
        SCOPED_TRACE(c.what);
        FakeLoop f;
        c.setup(f);
        f.run();
        c.check(f);
    }
}

TEST(FrameLoopPasses, PausedSleepsAreShortForHalfASecondAfterAServedRequest) {
    FakeLoop f;
    f.loop.session.pause();
    // Requests are served in the second pass; 499 ms pass before the fourth
    // and 2 ms more before the fifth.
    LoopServices services{&f.clock,
                          [&f](FrameLoop& l) {
                              // Counts from 0, so pass 1 is the second pass and pass 5, which
                              // quits, the sixth.
                              const std::uint32_t pass = f.passes++;
                              if (pass == 3) f.clock.advance(499ms);
                              if (pass == 4) f.clock.advance(2ms);
                              if (pass == 5) {
                                  std::lock_guard lock(l.shared->mutex);
                                  l.shared->quit = true;
                              }
                              // Returning true tells the loop that a request was served, which
                              // starts the half second of short sleeps.
                              return pass == 1;
                          },
                          lookup_hit};
    run(f.loop, services);
    // The fourth pass comes 499.05 ms after the served request, counting the two short sleeps
    // before it, and still sleeps 25 us. The fifth comes after 501.075 ms and is back to 10 ms.
    // The sixth quits without a sleep.
    EXPECT_EQ(f.clock.sleeps, (Sleeps{10ms, 25us, 25us, 25us, 10ms}));
    EXPECT_EQ(f.machine->run_frame_calls, 0u);
    EXPECT_TRUE(f.loop.session.frame_times.ring().empty());
}

TEST(FrameLoopPasses, SlowFrameReportsItsSpeed) {
    FakeLoop f;
    f.full_passes = 1;
    f.machine->steps = {{30ms}};
    f.run();
    // 20 ms of machine time in 30 ms is 66.7 percent, cut down to a whole number.
    EXPECT_EQ(f.loop.shared->speed_percent, 66u);
    EXPECT_TRUE(f.clock.sleeps.empty());
}

TEST(FrameLoopPasses, ScriptedKeyIsHeldForEightFrames) {
    FakeLoop f;
    f.loop.key_script = headless::KeyScript{{1, 3, 0x01}};
    f.full_passes = 14;
    f.run();
    ASSERT_EQ(f.machine->keyboards.size(), 14u);
    for (const auto& [frame, rows] : f.machine->keyboards) {
        // Both ends are included: frames 3 to 10 are eight. The 14 passes also cover the frames
        // before the press and after the release.
        const bool down = frame >= 3 && frame <= 10;
        // A pressed key is a 0 bit, so bit 0 of row 1 turns FFh into FEh.
        EXPECT_EQ(rows[1], down ? 0xFE : 0xFF) << "frame " << frame;
    }
}

TEST(FrameLoopPasses, KeyboardComposesDesktopInjectedAndControl) {
    FakeLoop f;
    f.loop.shared->key_matrix[2] = 0xFD;
    // Holds a key in row 7 for two frames, so it is down in the first two keyboards and up in the
    // third.
    f.loop.session.key_hold = session::KeyHold{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF}, 2};
    f.full_passes = 3;
    f.run();
    ASSERT_EQ(f.machine->keyboards.size(), 3u);
    EXPECT_EQ(f.machine->keyboards[0].second[2], 0xFD);
    EXPECT_EQ(f.machine->keyboards[1].second[7], 0xEF);
    EXPECT_EQ(f.machine->keyboards[2].second[7], 0xFF);

    FakeLoop held;
    held.loop.shared->key_matrix[2] = 0xFD;
    held.loop.session.control.holder = "dezog";
    held.full_passes = 1;
    held.run();
    // While a client holds control, the key pressed on the desktop does not reach the machine.
    EXPECT_EQ(held.machine->keyboards.at(0).second, session::kAllKeysUp);
}

TEST(FrameLoopPasses, MouseComposition) {
    struct MouseCase {
        const char* what;
        std::int32_t dx, dy, wheel;
        // The client's values are listed as x, y, wheel, buttons, but the expected call as x, y,
        // buttons, wheel. In the second row the desktop's 1 doubles to 2 and adds to 10 for 12,
        // the wheels 1 and 2 make 3, and buttons 01h and 02h merge to 03h.
        session::MousePending client;
        MouseCall expected;
    };
    const MouseCase cases[] = {
        {"desktop motion is doubled and y inverted", 3, 2, 0, {}, {6, -4, 0, 0}},
        {"client motion adds on and buttons merge", 1, 0, 1, {10, 20, 2, 0x02}, {12, 20, 0x03, 3}},
        {"the wheel clamps up", 0, 0, 200, {}, {0, 0, 0, 127}},
        {"the wheel clamps down", 0, 0, -100, {0, 0, -100, 0}, {0, 0, 0, -127}},
        {"x saturates to 16 bits", 20000, 0, 0, {}, {32767, 0, 0, 0}},
    };
    for (const MouseCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLoop f;
        f.loop.shared->mouse_dx = c.dx;
        f.loop.shared->mouse_dy = c.dy;
        f.loop.shared->mouse_wheel = c.wheel;
        // Only the merging row presses a desktop button. Comparing the pointers works because c
        // refers to the array element itself.
        f.loop.shared->mouse_buttons = c.what == cases[1].what ? 0x01 : 0;
        f.loop.session.mouse_pending = c.client;
        // The second pass gets no new input, which shows what is used up and what is kept.
        f.full_passes = 2;
        f.run();
        ASSERT_EQ(f.machine->mouse_calls.size(), 2u);
        EXPECT_EQ(f.machine->mouse_calls[0], c.expected);
        // Motion is taken once; buttons are held.
        EXPECT_EQ(f.machine->mouse_calls[1], (MouseCall{0, 0, c.expected.buttons, 0}));
        EXPECT_EQ(f.loop.shared->mouse_dx, 0);
    }
}

TEST(FrameLoopPasses, ResetNoticeShowsThePausedMachine) {
    FakeLoop f;
    // Leaves the notice that the pass has to pick up. The pending load and idle values below are
    // planted so that the pass must clear them.
    f.loop.session.reset();
    f.loop.pending_load = PendingLoad{"game.nex"};
    f.loop.idle = {0x1234, 49, true};
    f.full_passes = 1;
    f.run();
    EXPECT_FALSE(f.loop.session.reset_seen);
    EXPECT_FALSE(f.loop.pending_load);
    EXPECT_EQ(f.loop.idle.repeats, 0u);
    EXPECT_FALSE(f.loop.idle.fired);
    EXPECT_TRUE(f.loop.shared->is_paused);
    EXPECT_EQ(f.machine->run_frame_calls, 0u);
}

// A debug client pauses in pass 2, steps in pass 4 and resumes in pass 6:
// what the desktop finds at the start of each later pass, its debugger's
// status line and stop lines included.
TEST(FrameLoopPasses, AClientsPauseStepAndResumeReachTheDesktopView) {
    FakeLoop f;
    f.full_passes = 7;
    std::vector<std::string> seen;
    f.on_pass = [&](std::uint32_t pass) {
        session::SharedState& shared = *f.loop.shared;
        std::lock_guard lock(shared.mutex);
        // Nothing has been changed before pass 2, so the first view worth recording is that of
        // pass 3.
        if (pass > 2) {
            seen.push_back(fmt::format("{}: paused={:d} view={:d} pc={:04X} status={} console={}", pass,
                                       shared.is_paused, shared.debugger_view_updated, shared.registers.pc,
                                       shared.debugger_status, fmt::join(shared.console_lines, "|")));
        }
        // Flag and lines are cleared after reading, so the next record shows only what was
        // published in between. A pass that stays paused without a change thus reads view=0 and an
        // empty console.
        shared.debugger_view_updated = false;
        shared.console_lines.clear();
        if (pass == 2 || pass == 4) {
            // Set before the pause, so that the pause reports this address.
            f.machine->program_counter = pass == 2 ? 0x8123 : 0x8125;
            f.loop.session.pause();
        }
        if (pass == 6) f.loop.session.paused = false;
    };
    f.run();
    const std::string first = "paused at $8123 (pause)";
    const std::string second = "paused at $8125 (pause)";
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "3: paused=1 view=1 pc=8123 status=" + first + " console=" + first,
                        "4: paused=1 view=0 pc=8123 status=" + first + " console=",
                        "5: paused=1 view=1 pc=8125 status=" + second + " console=" + second,
                        "6: paused=1 view=0 pc=8125 status=" + second + " console=",
                        "7: paused=0 view=1 pc=8125 status=running console="}));
}

// A debug client changes the breakpoints and registers of the paused machine
// in pass 2: the debugger window's data follow at once, ids and all.
TEST(FrameLoopPasses, AClientsBreakpointAndRegisterChangesReachThePausedView) {
    MachineLoop<RequestMachine> m;
    FakeClock clock;
    m.loop.session.pause();
    std::vector<std::string> seen;
    std::uint32_t passes = 0;
    // Runs one line of the text protocol as a client would, with a context built anew for the
    // call.
    const auto client = [&](std::string_view line) {
        zqp::CommandContext context = command_context(m.loop);
        zqp::execute_text_command(line, context);
    };
    const LoopServices services{
        &clock,
        [&](FrameLoop& loop) {
            ++passes;
            session::SharedState& shared = *loop.shared;
            {
                std::lock_guard lock(shared.mutex);
                std::vector<std::string> rows;
                for (const session::BreakpointRow& row : shared.breakpoint_rows) {
                    rows.push_back(fmt::format("#{} {:04X}", row.handle, row.address));
                }
                // Recorded before this pass's commands are run, so a change made in pass 2 first
                // shows in the line for pass 3.
                seen.push_back(fmt::format("{}: view={:d} pc={:04X} sp={:04X} listing={:04X} [{}]", passes,
                                           shared.debugger_view_updated, shared.registers.pc, shared.registers.sp,
                                           shared.disassembly.empty() ? 0 : shared.disassembly.front().address,
                                           fmt::join(rows, ", ")));
                shared.debugger_view_updated = false;
                shared.quit = passes == 4;
            }
            // The commands run after the block above has released the shared mutex.
            if (passes == 1) {
                client("bp add pc 8000");
                client("bp add pc 8004");
            }
            if (passes == 2) {
                // Handles are not used again after the clear: the new breakpoints get #3 and #4.
                client("bp clear");
                client("bp add pc 8010 if a == 5");
                client("bp add pc 8012");
                // Moving the PC moves the listing too, since no anchor is set; it starts at 8002h
                // in the next pass.
                client("reg pc=8002");
                client("reg sp=7000");
            }
            return true;
        },
        lookup_hit};
    run(m.loop, services);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "1: view=0 pc=0000 sp=0000 listing=0000 []",
                        "2: view=1 pc=0000 sp=FFFF listing=0000 [#1 8000, #2 8004]",
                        "3: view=1 pc=8002 sp=7000 listing=8002 [#3 8010, #4 8012]",
                        "4: view=0 pc=8002 sp=7000 listing=8002 [#3 8010, #4 8012]",
                    }));
}

TEST(FrameLoopPasses, PausedPassFinishesAnAudioCapture) {
    FakeLoop f;
    f.loop.session.pause();
    f.machine->capture_active = true;
    f.full_passes = 2;
    f.run();
    // Two paused passes, but one entry: the capture is finished once.
    EXPECT_EQ(f.machine->captures_finished, (std::vector<std::string>{"pause"}));
}

}  // namespace
}  // namespace frontend::frame_loop
