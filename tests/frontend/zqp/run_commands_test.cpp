/*
 * Drives the run-control commands as a client would, by text line, and checks both the reply and
 * the session behind it. Commands such as stepover, runto, finish and runframes only arm a run and
 * reply; nothing here executes the frames that follow, so pc stays where the last step left it.
 * The lines of a test share one machine and session: history, temporary breakpoints and a pending
 * switch carry over, and the order of the expectations matters.
 */
#include "frontend/zqp/run_commands.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "command_fixture.hpp"

namespace frontend::zqp {
namespace {

// start: 8000, the call at 8004 returns to 8007, subr at 800B.
constexpr std::string_view kProgram = R"(
        org 8000h
start:  ld a,1
        ld b,2
        call subr
        ld c,3
        jr start
subr:   ld d,4
        ret
)";

// A 48K holding the program above; the tests rely on it starting at 8000 with SP at FF00.
struct Running : Commands {
    Running() : Commands(spectrum48k()) { load(0x8000, test_support::assemble(kProgram)); }
};

TEST(RunCommands, StepThenStepBack) {
    Running zqp;
    // Three instructions run: two loads of two bytes each, then the call at 8004, which lands on
    // 800B.
    EXPECT_EQ(zqp.run("step 3"), "pc=800B");
    EXPECT_TRUE(zqp.session.paused);
    EXPECT_EQ(zqp.session.history().size(), 3u);
    EXPECT_EQ(zqp.machine().registers().af >> 8, 1);
    EXPECT_EQ(zqp.run("stepback 3"), "stepped back; pc=8000 (0 states left)");
    // The call had pushed a return address, so SP back at FF00 shows that a step back restores the
    // registers and not just pc.
    EXPECT_EQ(zqp.machine().registers().sp, 0xFF00);
    EXPECT_EQ(zqp.run("sb"), "no earlier state in history");
    EXPECT_EQ(zqp.machine().pc(), 0x8000);

    // A count that is none, or past the cap, runs nothing; 0 pauses and steps nothing.
    for (const char* line : {"s -1", "step 99999999999999999999", "step 100001"}) {
        // 100001 is one past the cap, and the twenty-digit count does not fit 64 bits; both get
        // the same reply as a negative count.
        EXPECT_EQ(zqp.run(line), "usage: step [n]  (n at most 100000)") << line;
    }
    EXPECT_EQ(zqp.run("sb x"), "usage: stepback [n]");
    EXPECT_EQ(zqp.run("step 0"), "pc=8000");
    EXPECT_EQ(zqp.machine().pc(), 0x8000);
    EXPECT_EQ(zqp.session.history().size(), 0u);
    // The history keeps the newest 256 snapshots of a long run.
    const std::string stepped = zqp.run("step 300");
    // The program loops through its jr, so it can run for 300 steps and overfill the history; the
    // expected pc is read from the machine, not worked out by hand.
    EXPECT_EQ(stepped, fmt::format("pc={:04X}", zqp.machine().pc()));
    EXPECT_EQ(zqp.session.history().size(), session::kHistoryCapacity);
}

// A stepped NextREG 0x02 write resets the Next before the step's reply: the
// client sees the reset machine, and a step back returns to before it.
TEST(RunCommands, SteppingANextResetReplyIsTheResetMachine) {
    Commands zqp(Commands::next());
    zqp.load(0x8000, test_support::assemble_z80n("nextreg 0x07,2\nnextreg 0x02,2  ; hard reset\n"));
    EXPECT_EQ(zqp.run("step 2"), "pc=0000");
    EXPECT_EQ(zqp.run("nr 7"), "nr 07 = 00 (raw 00)");
    // Each nextreg takes four bytes, so the second sits at 8004. One step back undoes only the
    // reset and leaves the snapshot taken before the first write.
    EXPECT_EQ(zqp.run("stepback"), "stepped back; pc=8004 (1 states left)");
    EXPECT_EQ(zqp.run("nr 7"), "nr 07 = 02 (raw 02)");
}

TEST(RunCommands, StepOverFinishAndRunTo) {
    Running zqp;
    // The two loads are not calls, so next steps them at once and replies with the new pc, without
    // a temporary breakpoint.
    EXPECT_EQ(zqp.run("next"), "pc=8002");
    EXPECT_EQ(zqp.run("next"), "pc=8004");
    // At a call the command sets a temporary breakpoint on the instruction after it, 8004 + 3 =
    // 8007, and lets the machine run.
    EXPECT_EQ(zqp.run("stepover"), "running to 8007 (temp bp #1)");
    EXPECT_FALSE(zqp.session.paused);
    EXPECT_EQ(zqp.session.stop_reason, "");
    EXPECT_TRUE(zqp.session.temporary_breakpoints.contains(1));
    EXPECT_EQ(zqp.run("runto 800b"), "running to 800B (temp bp #2)");
    // Both temporary breakpoints are still listed, since no frame has run that could hit either.
    EXPECT_EQ(zqp.run("bp list"), "#1 next 8007\n#2 runto 800B");
    EXPECT_EQ(zqp.run("runto nowhere"), "usage: runto <addr|symbol>");
    EXPECT_EQ(zqp.run("run"), "usage: runto <addr|symbol>");
    // The classic machines keep no call stack.
    EXPECT_EQ(zqp.run("finish"), "call stack empty: the call stack is kept on the Next only");

    EXPECT_EQ(zqp.run("pause"), "paused pc=8004");
    EXPECT_EQ(zqp.session.stop_reason, "pause");
    EXPECT_EQ(zqp.session.history().size(), 3u);  // the two single steps and the pause
    EXPECT_EQ(zqp.run("continue"), "running");
    EXPECT_FALSE(zqp.session.paused);
}

TEST(RunCommands, FinishRunsToTheInnermostReturnAddress) {
    Commands zqp(Commands::next());
    // A CALL at 8000 to 9000; the return address 8003 on the stack.
    zqp.load(0x8000, {0xCD, 0x00, 0x90});
    zqp.machine().write_memory(0x9000, std::vector<std::uint8_t>{0xC9});
    // Only the call itself is executed, which leaves pc at 9000 on the ret and one entry on the
    // call stack for finish and bt to read.
    zqp.machine().step_instruction();
    EXPECT_EQ(zqp.run("fin"), "running to 8003 (temp bp #1)");
    EXPECT_EQ(zqp.run("bp list"), "#1 finish 8003");
    EXPECT_EQ(zqp.run("bt"), "#0 8003\n");
}

TEST(RunCommands, BoundedRuns) {
    Running zqp;
    // The rows share one session. Refused lines start nothing, and a bound of 0 completes at once
    // with frame_limit, so +5 can still begin a run; that run stays active and makes the last row
    // fail.
    const std::pair<const char*, std::string> rows[] = {
        {"runframes 100001", "error: frame bound exceeds 100000"},
        {"runframes 0x10", "usage: runframes <count in decimal, 0..100000>"},
        {"runframes", "usage: runframes <count in decimal, 0..100000>"},
        {"runframes 1 2", "usage: runframes <count in decimal, 0..100000>"},
        {"runframes 0",
         R"({"active":false,"end_frame":0,"executed":0,"reason":"frame_limit","requested":0,"start_frame":0})"},
        {"runframes +5", R"({"active":true,"end_frame":0,"executed":0,"reason":null,"requested":5,"start_frame":0})"},
        {"runframes 5", "error: bounded frame execution already active"},
    };
    for (const auto& [line, reply] : rows) EXPECT_EQ(zqp.run(line), reply) << line;
    EXPECT_FALSE(zqp.session.paused);
}

TEST(RunCommands, ResetClearsTemporaryStateAndKeepsTheRest) {
    // The lines up to the first reset build one of each kind of state: a user breakpoint, a
    // temporary one, two history entries, a held key and a pending machine switch.
    Running zqp;
    EXPECT_EQ(zqp.run("bp add pc 8002"), "bp #1 added");
    EXPECT_EQ(zqp.run("runto 8004"), "running to 8004 (temp bp #2)");
    EXPECT_EQ(zqp.run("step 2"), "pc=8004");
    EXPECT_EQ(zqp.run("key enter"), "pressed enter for 8 frames");
    EXPECT_EQ(zqp.run("machine 48K"), "machine -> 48k (next frame)");

    // A reset with extra words is refused before anything is cleared, so the history and the
    // requested machine survive it.
    EXPECT_EQ(zqp.run("reset extra"), "usage: reset");
    EXPECT_EQ(zqp.session.history().size(), 2u);
    EXPECT_TRUE(zqp.requested_machine.has_value());

    EXPECT_EQ(zqp.run("reset"),
              R"({"cleared":["temporary_breakpoints","step_history","injected_input"],"paused":true,)"
              R"("preserved":["controller","breakpoints","watchpoints","symbols","maps","script","mounted_media"],)"
              R"("reset":true})");
    EXPECT_EQ(zqp.run("bp list"), "#1 pc 8002");
    EXPECT_TRUE(zqp.session.history().empty());
    EXPECT_FALSE(zqp.session.key_hold.has_value());
    EXPECT_TRUE(zqp.session.paused);
    EXPECT_EQ(zqp.session.stop_reason, "reset");
    EXPECT_EQ(zqp.machine().pc(), 0x0000);
    // A pending switch is held in two places, the requested kind and the session's switch state,
    // and reset has to withdraw both.
    EXPECT_FALSE(zqp.requested_machine.has_value());
    EXPECT_EQ(zqp.session.machine_switch.state, session::SwitchState::Cancelled);
    EXPECT_EQ(zqp.session.machine_switch.message, "machine switch cancelled by reset");
}

TEST(RunCommands, MachineSwitchRequests) {
    Running zqp;
    EXPECT_EQ(zqp.run("machine"), "machine 48k (ZX Spectrum 48K)");
    EXPECT_EQ(zqp.run("machine zx81"), "unknown machine 'zx81'; one of: 16k, 48k, 128k, plus2a, plus3, next");
    EXPECT_FALSE(zqp.requested_machine.has_value());
    // The short form +3 is accepted, and the reply gives the name plus3.
    EXPECT_EQ(zqp.run("machine +3"), "machine -> plus3 (next frame)");
    EXPECT_EQ(zqp.requested_machine, machines::MachineKind::SpectrumPlus3);
    // A second request is refused while the first is pending, and the kind asked for first must
    // stay in place.
    EXPECT_EQ(zqp.run("machine NEXT"), "error: machine switch already pending");
    EXPECT_EQ(zqp.requested_machine, machines::MachineKind::SpectrumPlus3);

    Commands next(Commands::next());
    EXPECT_EQ(next.run("machine"), "machine next (ZX Spectrum Next)");
}

}  // namespace
}  // namespace frontend::zqp
