/*
 * Checks who may change the machine when several controllers share one debug session. A line
 * arrives with its caller's name and passes a bounded-run gate, then a check against the current
 * holder, before it reaches the dispatcher; read-only lines skip both refusals. The holder lives
 * in the session, and taking, passing on or releasing control also pauses the machine. A special
 * line reports that the client has gone, which may release control. Where a line should get
 * through, its reply is compared with that of the dispatcher called directly on a second machine.
 */
#include "frontend/zqp/control.hpp"

#include <gtest/gtest.h>

#include "machines/spectrum48k.hpp"
#include "support/paths.hpp"

namespace frontend::zqp::control {
namespace {

// The byte 04 in front keeps this line apart from anything typed as a command. It is sent through
// the same entry point as other lines and is answered with an empty string.
const std::string kDeparture = std::string("\x04") + "zqp_disconnected";
// Given to a line that changes something while a bounded run is active, whoever the caller is.
const std::string kBoundedRun = "error: bounded frame execution active; pause before changing the machine";
const std::string kAcquireFirst = "control error: acquire control before issuing mutations";

struct Arbiter {
    machines::Spectrum48K machine{std::vector<std::uint8_t>(16384, 0)};
    session::DebugSession session;
    std::optional<machines::MachineKind> requested_machine;
    // The context refers to the members above it, so they are declared first and the struct must
    // not be copied: a copy's context would still point at the original's members.
    CommandContext context{machine, session, nullptr, requested_machine};

    std::string run(std::string_view caller, std::string_view line) { return execute(caller, line, context); }
    // What the dispatcher itself answers, for a line that was let through.
    std::string dispatched(std::string_view line) { return execute_text_command(line, context); }
};

TEST(Control, ReadOnlyLines) {
    // Matching ignores case and looks past the first word where it must: bare "sd" and "sd status"
    // just report, while "sd unmount 0" does not. The same goes for "ft" against "ft clear" and
    // "mem 8000" against "mem write".
    const char* read_only[] = {
        "?", "d 8000", "q", "nr 7", "bt", "ov", "get cpu.pc", "sym start", "isr", "spr", "dma", "cop", "help",
        "quit", "frame", "state", "status", "disasm 8000 4", "copper", "sprites", "overlays", "sprslots 0 3",
        "backtrace", "ly", "sld", "layer", "serial", "machine", "symbols", "sd", "sd status", "SD STATUS", "audio",
        "audio status", "bp list", "BP LIST", "wp list", "map list", "script list", "mem 8000", "mem 8000 10",
        "pmem 05:0000", "ft", "ft show", "frametimes", "reg", "reg a", "reg hl", "Backtrace", "HELP",
    };
    for (const char* line : read_only) EXPECT_TRUE(is_read_only(split_words(line))) << line;

    // Anything not known to be a reader counts as a mutation, including an empty line, an unknown
    // word and a bare "bp" that would get no more than a usage text. An equals sign is enough to
    // make "reg a=" a write, even with no value.
    const char* mutations[] = {
        "", "c", "continue", "pause", "step", "bp add pc 8000", "bp", "bp clear", "wp del 1", "map clear", "script",
        "script eval 1", "ly sprites off", "layer ula", "sld game.sld", "symbols game.sym", "serial drop 1",
        "machine next", "sd mount 0 a.img writable", "sd unmount 0", "audio finish", "audio capture mixed 10 a.wav",
        "mem write 8000 01", "MEM WRITE 8000 01", "pmem write 05:0000 01", "ft clear", "FrameTimes Clear",
        "reg a=1", "reg a=", "Foo", "key enter", "control2",
    };
    for (const char* line : mutations) EXPECT_FALSE(is_read_only(split_words(line))) << line;
}

TEST(Control, CallerHolderAndLine) {
    const std::string passes = "<passes>";
    struct Case {
        const char* caller;
        std::optional<std::string> holder;
        const char* line;
        std::string reply;
    };
    // With no holder, desktop, zqp and ide may change things at once, but an mcp/ caller must
    // acquire first. That caller gets the acquire message even when someone else holds control, as
    // in the row where zqp is the holder. Other callers are told the holder's name. Reading is
    // open to all of them in each state.
    const Case cases[] = {
        {"desktop", std::nullopt, "c", passes},
        {"desktop", "desktop", "c", passes},
        {"desktop", "zqp", "c", "control error: control held by zqp"},
        {"desktop", "zqp", "d 8000", passes},
        {"zqp", std::nullopt, "bp add pc 8000", passes},
        {"zqp", "zqp", "bp add pc 8000", passes},
        {"zqp", "ide", "bp add pc 8000", "control error: control held by ide"},
        {"zqp", "ide", "bp list", passes},
        {"zqp", "ide", "mem write 8000 01", "control error: control held by ide"},
        {"zqp", "ide", "mem 8000", passes},
        {"zqp", "ide", "ft clear", "control error: control held by ide"},
        {"zqp", "ide", "ft", passes},
        {"zqp", "ide", "reg a=1", "control error: control held by ide"},
        {"zqp", "ide", "reg a", passes},
        {"zqp", "ide", "sd status", passes},
        {"zqp", "ide", "sd unmount 0", "control error: control held by ide"},
        {"zqp", "ide", "Foo", "control error: control held by ide"},
        {"mcp/a", std::nullopt, "bp add pc 8000", kAcquireFirst},
        {"mcp/a", std::nullopt, "bp list", passes},
        {"mcp/a", "zqp", "bp add pc 8000", kAcquireFirst},
        {"mcp/a", "mcp/a", "bp add pc 8000", passes},
        {"ide", std::nullopt, "bp add pc 8000", passes},
        {"ide", "mcp/a", "bp add pc 8000", "control error: control held by mcp/a"},
        {"ide", "dzrp", "c", "control error: control held by dzrp"},
        {"ide", "dzrp", "help", passes},
    };
    for (const Case& c : cases) {
        Arbiter arbiter;
        arbiter.session.control.holder = c.holder;
        // The twin is needed because running the line twice on one machine could give a different
        // second answer, for example bp #2 instead of bp #1.
        Arbiter twin;  // what the dispatcher answers on a machine and session in the same state
        const std::string expected = c.reply == passes ? twin.dispatched(c.line) : c.reply;
        const std::string reply = arbiter.run(c.caller, c.line);
        EXPECT_EQ(reply, expected) << c.caller << " / " << c.holder.value_or("none") << " / " << c.line;
        // Running an ordinary line must never take or drop control as a side effect.
        EXPECT_EQ(arbiter.session.control.holder, c.holder) << c.line;
    }
}

TEST(Control, BoundedRunGateComesFirst) {
    Arbiter arbiter;
    ASSERT_TRUE(arbiter.session.start_bounded_run(100, 0));
    arbiter.session.control.holder = "zqp";
    // Holding control doesn't help: zqp is the holder here and is still refused.
    EXPECT_EQ(arbiter.run("zqp", "bp add pc 8000"), kBoundedRun);
    // Desktop would fail both checks, so the text it gets shows which one is made first.
    EXPECT_EQ(arbiter.run("desktop", "c"), kBoundedRun);
    // "pause" is let through the gate, and so desktop now meets the holder check instead.
    EXPECT_EQ(arbiter.run("desktop", "pause"), "control error: control held by zqp");
    Arbiter twin;  // takes the same lines straight to the dispatcher
    ASSERT_TRUE(twin.session.start_bounded_run(100, 0));
    // These lines pass the gate in either case of letters. Both sides must take them in the same
    // order, since each reply depends on the state left by the lines before it.
    for (const char* line : {"pause", "PAUSE", "reset", "runframes 10", "bp list", "help"}) {
        EXPECT_EQ(arbiter.run("zqp", line), twin.dispatched(line)) << line;
    }
    EXPECT_TRUE(arbiter.session.bounded_run->active);
}

TEST(Control, ControlCommands) {
    Arbiter arbiter;
    struct Step {
        const char* caller;
        const char* line;
        const char* reply;
        bool pauses;
    };
    // Control moves from step to step, so the rows can't be reordered. A successful acquire,
    // release or handoff pauses, even when the holder doesn't change; status and refusals don't.
    // The word "control" is taken in any case, but its subcommands must be lower case. A handoff
    // reads one word as the name: "bad name!" gives control to "bad", which is why zqp can't
    // release it in the next row.
    const Step script[] = {
        {"zqp", "control", R"({"controller":"zqp","owner":null})", false},
        {"zqp", "control acquire", R"({"controller":"zqp","owner":"zqp"})", true},
        {"zqp", "CONTROL acquire", R"({"controller":"zqp","owner":"zqp"})", true},
        {"desktop", "control status", R"({"controller":"desktop","owner":"zqp"})", false},
        {"desktop", "control acquire", "control error: control held by zqp", false},
        {"desktop", "control release", "control error: controller does not own control", false},
        {"desktop", "control handoff desktop", "control error: controller does not own control", false},
        {"zqp", "control STATUS", "usage: control status|acquire|release|handoff <controller>", false},
        {"zqp", "control take", "usage: control status|acquire|release|handoff <controller>", false},
        {"zqp", "control handoff", "usage: control handoff <controller>", false},
        {"zqp", "control handoff x!", "control error: invalid controller identifier", false},
        {"zqp", "control handoff bad name!", R"({"controller":"zqp","owner":"bad"})", true},
        {"zqp", "control release", "control error: controller does not own control", false},
        {"bad", "control handoff bad", R"({"controller":"bad","owner":"bad"})", true},
        {"bad", "control release", R"({"controller":"bad","owner":null})", true},
        {"x!", "control acquire", "control error: invalid controller identifier", false},
        {"mcp/agent", "control acquire", R"({"controller":"mcp/agent","owner":"mcp/agent"})", true},
        {"mcp/agent", "control handoff desktop", R"({"controller":"mcp/agent","owner":"desktop"})", true},
    };
    for (const Step& step : script) {
        // Cleared before each step, so that a pause seen afterwards comes from this step and not
        // from an earlier one.
        arbiter.session.paused = false;
        arbiter.session.set_stop_reason("");
        EXPECT_EQ(arbiter.run(step.caller, step.line), step.reply) << step.caller << " / " << step.line;
        EXPECT_EQ(arbiter.session.paused, step.pauses) << step.line;
        EXPECT_EQ(arbiter.session.stop_reason, step.pauses ? "pause" : "") << step.line;
    }
}

TEST(Control, ControllerNames) {
    // A name has 1 to 128 characters. Letters, digits and the marks / - : _ pass here; the list
    // below shows that a space, an exclamation mark and bytes outside ASCII are refused.
    for (const std::string& name : std::vector<std::string>{"a", "zqp", "mcp/agent-1", "ide:vscode_2", std::string(128, 'n')}) {
        EXPECT_TRUE(is_valid_name(name)) << name;
    }
    for (const std::string& name : std::vector<std::string>{"", "x!", "a b", "caf\xC3\xA9", std::string(129, 'n')}) {
        EXPECT_FALSE(is_valid_name(name)) << name;
    }
    session::ControlState state;
    EXPECT_TRUE(acquire(state, "ide"));
    // A handoff to oneself is allowed and leaves the holder as it was, so the release further down
    // still succeeds.
    EXPECT_TRUE(handoff(state, "ide", "ide"));
    EXPECT_EQ(release(state, "zqp").error().message(), "controller does not own control");
    EXPECT_TRUE(release(state, "ide"));
    EXPECT_EQ(state.holder, std::nullopt);
}

TEST(Control, TheClientsDepartureReleasesWhatItWasGiven) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> lines;  // caller, line
        std::optional<std::string> holder_after;
    };
    // What counts is how the holder came by control. The desktop and dzrp keep it when the client
    // leaves, even if zqp handed it to them. A holder named ide loses it if it acquired control
    // itself or got it from zqp, but keeps it after a direct gift from the desktop until it sends
    // its own acquire. zqp is released even when the desktop was the giver.
    const Case cases[] = {
        {{{"zqp", "control acquire"}}, std::nullopt},
        {{{"mcp/agent", "control acquire"}}, std::nullopt},
        {{{"ide", "control acquire"}}, std::nullopt},
        {{{"zqp", "control acquire"}, {"zqp", "control handoff ide"}}, std::nullopt},
        {{{"desktop", "control acquire"}}, "desktop"},
        {{{"zqp", "control acquire"}, {"zqp", "control handoff desktop"}}, "desktop"},
        {{{"zqp", "control acquire"}, {"zqp", "control handoff dzrp"}}, "dzrp"},
        // Given by the desktop, not through the client.
        {{{"desktop", "control acquire"}, {"desktop", "control handoff ide"}}, "ide"},
        {{{"desktop", "control acquire"}, {"desktop", "control handoff ide"}, {"ide", "control acquire"}},
         std::nullopt},
        {{{"desktop", "control acquire"}, {"desktop", "control handoff zqp"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        Arbiter arbiter;
        // A successful control reply is a JSON object, so its first character tells success from
        // an error text. A failed setup line ends the test here, before the departure could be
        // judged from the wrong state.
        for (const auto& [caller, line] : c.lines) ASSERT_EQ(arbiter.run(caller, line)[0], '{') << line;
        const auto holder_before = arbiter.session.control.holder;
        // The acquire lines left the session paused. Without this reset, a pause caused by the
        // departure couldn't be told from theirs.
        arbiter.session.paused = false;
        EXPECT_EQ(arbiter.run("zqp", kDeparture), "");
        EXPECT_EQ(arbiter.session.control.holder, c.holder_after) << holder_before.value_or("none");
        // The departure pauses the machine just when it takes control from somebody; with no
        // holder, or one that stays, the machine keeps running.
        const bool released = holder_before && !c.holder_after;
        EXPECT_EQ(arbiter.session.paused, released) << holder_before.value_or("none");
        if (released) {
            EXPECT_EQ(arbiter.session.stop_reason, "pause");
        }
    }

}

TEST(Control, DepartureEndsABoundedRun) {
    Arbiter arbiter;
    // Control must be held for the departure to have something to release, and it is that release
    // whose pause ends the run.
    arbiter.run("zqp", "control acquire");
    ASSERT_TRUE(arbiter.session.start_bounded_run(100, 0));
    arbiter.run("zqp", kDeparture);
    EXPECT_FALSE(arbiter.session.bounded_run->active);
    EXPECT_EQ(arbiter.session.bounded_run->end_reason, "pause");
}

TEST(Control, StepsSetTheStopReason) {
    // Long and short forms, in any case and with or without a count, set the same reason. A line
    // that isn't a step, like "help", leaves the old reason alone.
    const std::pair<const char*, const char*> cases[] = {
        {"s", "step"}, {"STEP 3", "step"}, {"next", "step"}, {"stepover", "step"},
        {"sb", "reverse_step"}, {"StepBack 2", "reverse_step"}, {"help", "bp"},
    };
    for (const auto& [line, reason] : cases) {
        Arbiter arbiter;
        arbiter.session.set_stop_reason("bp");
        arbiter.run("zqp", line);
        EXPECT_EQ(arbiter.session.stop_reason, reason) << line;
    }
    // The reason may change only once a line has been let through. Here ide holds control, so the
    // step by zqp is refused and the earlier "bp" must survive.
    Arbiter refused;
    refused.session.set_stop_reason("bp");
    refused.session.control.holder = "ide";
    refused.run("zqp", "step");
    EXPECT_EQ(refused.session.stop_reason, "bp");
}

TEST(Control, APausedMachinesCaptureEndsOnEveryPath) {
    const auto dir = test_support::scratch_dir("zqp_control_capture");
    // The paths cover a departure, control lines with and without a change, lines that reach the
    // dispatcher, and an unknown word. Whichever way the call leaves, a capture on a paused
    // machine must be closed.
    const std::pair<const char*, const char*> paths[] = {
        {"zqp", "\x04zqp_disconnected"}, {"zqp", "control status"}, {"zqp", "control acquire"},
        {"zqp", "help"}, {"zqp", "frame"}, {"desktop", "Foo"},
    };
    int capture = 0;
    for (const auto& [caller, line] : paths) {
        Arbiter arbiter;
        arbiter.machine.configure_audio(44100);
        // The counter gives each capture its own file, so a file from an earlier path can't be
        // mistaken for this one's.
        const auto path = dir / ("capture" + std::to_string(capture++) + ".wav");
        ASSERT_TRUE(arbiter.machine.start_audio_capture(path, 0, 100));
        arbiter.session.paused = true;
        // The capture takes its end reason from the session's stop reason, so a distinct value is
        // set here to be found again in the status.
        arbiter.session.set_stop_reason("breakpoint");
        arbiter.run(caller, line);
        EXPECT_FALSE(arbiter.machine.audio_capture_active()) << line;
        const auto status = arbiter.machine.audio_capture_status();
        ASSERT_TRUE(status);
        // A change of control pauses anew, with its own reason.
        const std::string expected_reason = std::string_view(line) == "control acquire" ? "pause" : "breakpoint";
        EXPECT_EQ((*status)["reason"], expected_reason) << line;
    }

    // While the machine runs the capture goes on.
    Arbiter running;
    running.machine.configure_audio(44100);
    ASSERT_TRUE(running.machine.start_audio_capture(dir / "running.wav", 0, 100));
    running.run("zqp", "help");
    // Nobody holds control, so this departure releases nothing and doesn't pause; the capture must
    // outlive it.
    running.run("zqp", "\x04zqp_disconnected");
    EXPECT_TRUE(running.machine.audio_capture_active());
}

}  // namespace
}  // namespace frontend::zqp::control
