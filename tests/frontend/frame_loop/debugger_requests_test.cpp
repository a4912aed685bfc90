// The desktop debugger's window requests: refused while a client holds
// control except the views and the console; breakpoints, memory, symbols
// and console commands.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/frame_loop/command_context.hpp"
#include "frontend/frame_loop/main_sld.hpp"
#include "frontend/frame_loop/request_machine.hpp"
#include "frontend/frame_loop/stops.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::frame_loop {
namespace {

using session::BreakpointRow;
using session::DebuggerCode;
using session::DebuggerRequest;
using session::SharedState;
using Lines = std::vector<std::string>;
using Path = std::filesystem::path;

// Leaves the request in the shared state as the window would, then applies it directly instead of
// running a whole pass, so the calls the machine records come from the debugger request alone.
void post(RequestLoop& r, DebuggerRequest request) {
    r.edit([&](SharedState& s) { s.debugger_request = std::move(request); });
    apply_debugger_request(r.loop);
}

TEST(DebuggerRequests, WhileAClientHoldsControlOnlyViewsAndTheConsoleRun) {
    struct Row {
        // Copied into `post` for each run, as the rows are const and `post` moves its argument on.
        DebuggerRequest request;
        std::function<void(RequestLoop&, SharedState&)> check;  // none: refused
    };
    const Row rows[] = {
        {{DebuggerCode::Pause}},
        {{DebuggerCode::Resume}},
        {{DebuggerCode::Step}},
        {{DebuggerCode::StepOver}},
        {{DebuggerCode::StepBack}},
        {{DebuggerCode::AddBreakpoint, 0x8000}},
        {{DebuggerCode::RemoveBreakpoint, 1}},
        {{DebuggerCode::MemoryView, 0x5000},
         [](RequestLoop&, SharedState& s) { EXPECT_EQ(s.memory_view_address, 0x5000); }},
        {{DebuggerCode::LoadSymbols, 0, 0, "/nowhere/main.sld"}},
        {{DebuggerCode::DisassembleFrom, 0x1234},
         [](RequestLoop&, SharedState& s) {
             EXPECT_EQ(s.disassembly_anchor, 0x1234);
             EXPECT_EQ(s.disassembly.size(), 30u);
         }},
        {{DebuggerCode::Scroll, 0, 2}, [](RequestLoop&, SharedState& s) { EXPECT_EQ(s.disassembly_anchor, 0x0002); }},
        {{DebuggerCode::ClearBreakpoints}},
        // The console's own control rules refuse the change.
        {{DebuggerCode::ConsoleCommand, 0, 0, "reset"},
         [](RequestLoop&, SharedState& s) {
             EXPECT_EQ(s.console_lines, (Lines{"> reset", "control error: control held by dezog"}));
             EXPECT_EQ(s.debugger_status, "control error: control held by dezog");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.request.code));
        test_support::LogCapture log({"frontend::run"}, spdlog::level::info);
        RequestLoop r;
        // Any holder but the desktop's own name will do here; what matters is that somebody else
        // has control.
        r.loop.session.control.holder = "dezog";
        post(r, row.request);

        // This holds for the permitted rows too: the views only read, and the console's reset is
        // turned down before it reaches the machine.
        EXPECT_TRUE(r.machine->calls.empty());
        EXPECT_FALSE(r.loop.session.paused);
        EXPECT_TRUE(r.loop.session.breakpoints.empty());
        EXPECT_TRUE(log.texts().empty()) << "no symbols loaded";
        EXPECT_EQ(r.stop_count(), 0u);
        r.edit([&](SharedState& s) {
            // A refused request is used up like one that ran, so it cannot come back on a later
            // pass once control is free. The view is marked updated in both cases, as the refusal
            // itself has to be shown.
            EXPECT_FALSE(s.debugger_request);
            EXPECT_TRUE(s.debugger_view_updated);
            if (row.check) {
                row.check(r, s);
            } else {
                // A refusal appears in two places, the status line and the console, with the same
                // words.
                EXPECT_EQ(s.debugger_status, "control held by dezog");
                EXPECT_EQ(s.console_lines, Lines{"control held by dezog"});
                EXPECT_FALSE(s.is_paused);
            }
        });
    }
}

TEST(DebuggerRequests, BreakpointsAreAddedRemovedAndClearedWithTheirList) {
    RequestLoop r;
    post(r, {DebuggerCode::AddBreakpoint, 0x8000});
    post(r, {DebuggerCode::AddBreakpoint, 0xBEEF});
    // The identifiers are given out in order, 1 for $8000 and 2 for $BEEF; they are the last field
    // of the rows below, and the remove request names them instead of the address.
    EXPECT_EQ(r.machine->calls, (Lines{"add_breakpoint 8000", "set_breakpoints_active true", "add_breakpoint BEEF",
                                       "set_breakpoints_active true"}));
    r.edit([](SharedState& s) {
        EXPECT_EQ(s.breakpoint_rows, (std::vector<BreakpointRow>{{"PC $8000", 1, 0x8000, 1}, {"PC $BEEF", 1, 0xBEEF, 2}}));
        EXPECT_TRUE(s.debugger_view_updated);
        // Lowered by hand so that the check after the removal proves the removal raised it again.
        s.debugger_view_updated = false;
    });

    r.machine->calls.clear();
    post(r, {DebuggerCode::RemoveBreakpoint, 1});
    EXPECT_EQ(r.machine->calls, Lines{"remove_breakpoint 1"});
    r.edit([](SharedState& s) {
        // The row left keeps its identifier 2; the list is not numbered anew, so an identifier the
        // window already holds stays good.
        EXPECT_EQ(s.breakpoint_rows, (std::vector<BreakpointRow>{{"PC $BEEF", 1, 0xBEEF, 2}}));
        EXPECT_TRUE(s.debugger_view_updated);
    });

    r.machine->calls.clear();
    post(r, {DebuggerCode::ClearBreakpoints});
    // Clearing removes the breakpoints one by one by identifier, and here just number 2 is left.
    EXPECT_EQ(r.machine->calls, Lines{"remove_breakpoint 2"});
    EXPECT_TRUE(r.loop.session.breakpoints.empty());
    r.edit([](SharedState& s) { EXPECT_TRUE(s.breakpoint_rows.empty()); });
}

TEST(DebuggerRequests, MemoryViewShows256BytesFromTheAddress) {
    RequestLoop r;
    std::vector<std::uint8_t> pattern(256);
    // XOR with a constant maps the 256 indices to 256 different bytes (0 gives 5A, 1 gives 5B), so
    // a view that is shifted or repeats a part cannot match.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    r.loop.machine->write_memory(0x9000, pattern);
    post(r, {DebuggerCode::MemoryView, 0x9000});
    r.edit([&](SharedState& s) {
        EXPECT_EQ(s.memory_view_address, 0x9000);
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), s.memory_view.begin()));
        EXPECT_TRUE(s.debugger_view_updated);
    });
}

TEST(DebuggerRequests, ConsoleCommandsSpeakAsTheDesktop) {
    RequestLoop r;
    // Put straight into the session with the identifier 4, with no request, so the row seen later
    // shows that a console command lists the session's breakpoints afresh.
    r.loop.session.set_breakpoint(4, session::AddressKind::Cpu, 0x8000, "PC $8000");

    // Taking control pauses a running machine: the pause is reported, and
    // the status line says where the machine stopped.
    post(r, {DebuggerCode::ConsoleCommand, 0, 0, "control acquire"});
    EXPECT_TRUE(r.loop.session.paused);
    EXPECT_EQ(r.loop.session.control.holder, "desktop");
    EXPECT_EQ(r.stop_count(), 1u);
    r.edit([](SharedState& s) {
        ASSERT_EQ(s.console_lines.size(), 2u);
        EXPECT_EQ(s.console_lines[0], "> control acquire");
        // Only the owner is looked for, so other fields in the reply may change without breaking
        // this test.
        EXPECT_NE(s.console_lines[1].find("\"owner\":\"desktop\""), std::string::npos) << s.console_lines[1];
        // The stop takes the status line here, in place of the reply's last line that a command
        // without a stop leaves there.
        EXPECT_EQ(s.debugger_status, "paused at $0000");
        EXPECT_EQ(s.breakpoint_rows, (std::vector<BreakpointRow>{{"PC $8000", 1, 0x8000, 4}}));
        EXPECT_EQ(s.disassembly.size(), 30u);
    });

    // Already paused: nothing more is reported; the status is the reply's last line.
    post(r, {DebuggerCode::ConsoleCommand, 0, 0, "help"});
    // The count covers the stops since it was last asked for: it gave 1 above and gives 0 now,
    // with no new stop between.
    EXPECT_EQ(r.stop_count(), 0u);
    const std::string_view help = zqp::help_text();
    r.edit([&](SharedState& s) {
        ASSERT_EQ(s.console_lines.size(), 4u);
        EXPECT_EQ(s.console_lines[2], "> help");
        // The whole help text is one console entry although it has several lines, which is why the
        // count above goes from 2 to 4 and no further.
        EXPECT_EQ(s.console_lines[3], help);
        // With no line break in the text rfind gives npos, npos + 1 wraps to 0, and the status
        // would be the whole text.
        EXPECT_EQ(s.debugger_status, help.substr(help.rfind('\n') + 1));
    });
}

// A console continue runs to a breakpoint or a watchpoint: the stop is
// shown with one console line saying where and why, and the status line
// follows the machine from "running" to the stop.
TEST(DebuggerRequests, AConsoleContinueShowsWhereAndWhyTheMachineStopped) {
    // Both rows concern the same instruction. DI takes the byte at 8000 and LD A,1 those at 8001
    // and 8002, so the store to 5B00 starts at 8003: the breakpoint stops before it and the
    // watchpoint on its write.
    const std::pair<const char*, const char*> rows[] = {
        {"bp add pc 8003", "breakpoint #1"},
        {"wp add mem 5B00 w", "watchpoint #1"},
    };
    for (const auto& [armed, why] : rows) {
        SCOPED_TRACE(armed);
        RequestLoop r;
        machines::Machine& machine = *r.loop.machine;
        // The closing JR $ jumps to itself, so the CPU stays inside the program for the rest of
        // the frame if nothing stops it.
        machine.write_memory(0x8000, test_support::assemble("org 8000h\n di\n ld a,1\n ld (5B00h),a\n jr $\n"));
        machine.set_register(0, 0x8000);
        // Paused first, so that "c" has a stopped machine to continue.
        r.loop.session.pause();
        post(r, {DebuggerCode::ConsoleCommand, 0, 0, armed});
        post(r, {DebuggerCode::ConsoleCommand, 0, 0, "c"});
        r.edit([](SharedState& s) {
            EXPECT_EQ(s.console_lines.back(), "running");
            EXPECT_EQ(s.debugger_status, "running");
            // The lines from arming and continuing are dropped, so the stop's line must be the
            // only one afterwards.
            s.console_lines.clear();
        });

        // The frame is run by hand and the hit examined after it, since `post` applies requests
        // but runs no machine time.
        machine.run_frame();
        examine_break_hit(r.loop, lookup_hit);

        ASSERT_TRUE(r.loop.session.paused);
        // The address is taken from the machine, because the two rows stop at different places.
        // The part in brackets tells which of the two kinds of stop it was.
        const std::string stop = fmt::format("paused at ${:04X} ({})", machine.pc(), why);
        r.edit([&](SharedState& s) {
            EXPECT_EQ(s.console_lines, Lines{stop});
            EXPECT_EQ(s.debugger_status, stop);
            EXPECT_EQ(s.registers.pc, machine.pc());
            EXPECT_TRUE(s.is_paused);
        });
        // A console step shows where it left the machine, as the Step tool does.
        post(r, {DebuggerCode::ConsoleCommand, 0, 0, "s"});
        // A step has no breakpoint to name, so the status gives the address without a reason in
        // brackets.
        r.edit([&](SharedState& s) { EXPECT_EQ(s.debugger_status, fmt::format("paused at ${:04X}", machine.pc())); });
    }
}

// Asks the loop's waiting replies until none is left.
void finish_waiting(FrameLoop& loop) {
    // Ends when nothing waits any more, or after 10000 tries of at least 1 ms each, about ten
    // seconds. The check after the loop then fails the test instead of letting it hang.
    for (int pass = 0; pass < 10000 && answer_waiting_replies(loop); ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(loop.waiting_replies.empty());
}

// The file is read and parsed off the pass that took the request; a later
// pass puts it in, checks it against the program and lists the annotations.
TEST(DebuggerRequests, LoadSymbolsChecksTheFileAgainstTheProgram) {
    test_support::LogCapture log({"frontend::run"}, spdlog::level::info);
    const Path dir = test_support::scratch_dir("load_symbols");
    test_support::write_text(dir / "main.sld", kMainSld);
    test_support::write_text(dir / "main.nex", "program");
    // The symbol file is made an hour older than the program explicitly; two files written one
    // after the other could carry the same time, and the age warning would not be due.
    std::filesystem::last_write_time(dir / "main.sld",
                                     std::filesystem::last_write_time(dir / "main.nex") - std::chrono::hours(1));
    RequestLoop r;
    // The program the symbols are compared with is the one named at start-up.
    r.loop.args.load = dir / "main.nex";

    post(r, {DebuggerCode::LoadSymbols, 0, 0, (dir / "main.sld").string()});
    EXPECT_EQ(r.loop.machine->sld(), nullptr) << "not loaded by the pass that took it";
    EXPECT_TRUE(log.texts().empty());
    finish_waiting(r.loop);

    ASSERT_NE(r.loop.machine->sld(), nullptr);
    // Each line is expected exactly once, so a load put in on two passes would show here.
    EXPECT_EQ(log.matching("sld: loaded " + (dir / "main.sld").string()).size(), 1u);
    EXPECT_EQ(log.matching("sld: " + (dir / "main.sld").string() + " is older than " + (dir / "main.nex").string())
                  .size(),
              1u);
}

// The console's sld shows its command at once and its reply when the load
// has ended.
TEST(DebuggerRequests, TheConsolesSymbolLoadIsShownWhenItEnds) {
    const Path sld = test_support::scratch_dir("console_symbols") / "main.sld";
    test_support::write_text(sld, kMainSld);
    RequestLoop r;

    post(r, {DebuggerCode::ConsoleCommand, 0, 0, "sld " + sld.string()});
    EXPECT_EQ(r.loop.machine->sld(), nullptr) << "not loaded by the pass that took it";
    // Just the echoed command so far: the reply is left out rather than replaced by a placeholder.
    r.edit([&](SharedState& s) { EXPECT_EQ(s.console_lines, Lines{"> sld " + sld.string()}); });
    finish_waiting(r.loop);

    EXPECT_NE(r.loop.machine->sld(), nullptr);
    r.edit([&](SharedState& s) {
        const std::string loaded = "loaded " + sld.string() + " (sld)";
        // The reply is added below its command, and the status line takes it over at the same
        // time.
        EXPECT_EQ(s.console_lines, (Lines{"> sld " + sld.string(), loaded}));
        EXPECT_EQ(s.debugger_status, loaded);
    });
}

}  // namespace
}  // namespace frontend::frame_loop
