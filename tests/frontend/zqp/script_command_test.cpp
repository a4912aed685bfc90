/*
 * Runs the script command against a scripted 48K and a real script engine, checking usage texts,
 * loading from files, listing and evaluating. A load reads a file, replaces the engine's script
 * and turns on the machine's PC history; a failed load must leave both as they were. Evaluation
 * runs in the same engine as the loaded script, so it sees that script's globals, and its errors
 * go both to the reply and to the event sink.
 */
#include "frontend/zqp/script_command.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/zqp/control.hpp"
#include "frontend/zqp/script_machine.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::zqp {
namespace {

using testing::ScriptMachine;

// Holds everything a command line needs; the test framework builds a new fixture for each test, so
// no script or request carries over between them.
class ScriptCommand : public ::testing::Test {
protected:
    std::string run(std::string_view line) { return execute_text_command(line, context); }

    std::filesystem::path write(std::string_view name, std::string_view text) {
        const auto path = dir / name;
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before a command reads the file.
        std::ofstream(path) << text;
        return path;
    }

    std::filesystem::path dir = test_support::scratch_dir("script_command");
    ScriptMachine machine;
    session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    std::unique_ptr<debugger::script::Script> script = debugger::script::build_script_engine();
    // Declared last because members are built in declaration order: the context refers to the
    // machine, session and request, and takes the raw pointer of an engine that must already
    // exist.
    CommandContext context{machine, session, script.get(), requested};
};

TEST_F(ScriptCommand, UsageReplies) {
    const std::string usage = "usage: script load <file> | eval <expr> | list";
    struct Case {
        const char* line;
        std::string reply;
    };
    // Subcommands match as whole words and in lower case, so lst, lists and LOAD all get the
    // general usage. A known subcommand without its argument gets its own shorter usage.
    const Case cases[] = {
        {"script", usage},
        {"script lst", usage},
        {"script lists", usage},
        {"script LOAD x.lua", usage},
        {"script load", "usage: script load <file>"},
        {"script eval", "usage: script eval <expr>"},
        {"script list", "no script loaded"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
}

TEST_F(ScriptCommand, LoadsAndListsTheFunctions) {
    const auto path = write("good.lua", "function on_frame(f) end\nfunction helper() end\n");
    EXPECT_EQ(run("script load " + path.string()), "loaded " + path.string() + "; handlers: [on_frame, helper]");
    EXPECT_EQ(machine.pc_history, true);
    EXPECT_EQ(run("script list"), "handlers: [on_frame, helper]");
}

// On the 48K only on_frame, on_breakpoint and on_menu_idle run: each other
// hook the script defines is warned about once, at load.
TEST_F(ScriptCommand, LoadWarnsOfHooksThe48KNeverRaises) {
    test_support::LogCapture log{"debugger::script"};
    const auto path = write("hooks.lua", "function on_frame(f) end\nfunction on_breakpoint(id, pc) end\n"
                                         "function on_menu_idle(pc) end\nfunction on_io_write(p, v) end\n"
                                         "function on_rst(v, m) end\nwatch_io()\n");
    // An rfind from position 0 that returns 0 is a prefix test; the path and handler list after it
    // are not compared here.
    EXPECT_EQ(run("script load " + path.string()).rfind("loaded ", 0), 0u);
    std::vector<std::string> warnings;
    // Other warnings from the same logger are left out, so only the messages about hooks that
    // never run are compared, in the order they were logged.
    for (const std::string& text : log.texts(spdlog::level::warn)) {
        if (text.find(" never runs on the ") != std::string::npos) warnings.push_back(text);
    }
    const std::string why = ": on the classic machines only on_frame, on_breakpoint and on_menu_idle run";
    EXPECT_EQ(warnings, (std::vector<std::string>{"[script] on_io_write never runs on the ZX Spectrum 48K" + why,
                                                  "[script] on_rst never runs on the ZX Spectrum 48K" + why}));
}

TEST_F(ScriptCommand, StopWarnsOnceThatOnlyCaptureRunsEnd) {
    test_support::LogCapture log{"debugger::script"};
    ASSERT_TRUE(debugger::script::load_script(*script, "function halt() stop() end").ok());
    // The call succeeds and evaluates to nil both times, although the log gets its warning only
    // once.
    EXPECT_EQ(run("script eval halt()"), "nil");
    EXPECT_EQ(run("script eval halt()"), "nil");
    EXPECT_EQ(log.matching("[script] stop() ends headless capture runs only; here it does nothing").size(), 1u);
}

TEST_F(ScriptCommand, LoadErrorsLeaveThePreviousScript) {
    // The function loaded here is the marker: it must still be listed after all the failing loads
    // below.
    ASSERT_TRUE(debugger::script::load_script(*script, "function kept() end").ok());
    const auto syntax = write("syntax.lua", "function broken(\n");
    const auto fifo = dir / "fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test; an error reply is expected instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = dir / "big.lua";
    std::ofstream(big).put('x');
    // 4 << 20 is 4194304, the largest size accepted, and the added byte puts the file just past
    // it.
    std::filesystem::resize_file(big, (std::uint64_t{4} << 20) + 1);  // read and compiled within about a second
    struct Case {
        std::string file;
        std::string reply;
    };
    const Case cases[] = {
        {(dir / "missing.lua").string(), "script load error: " + (dir / "missing.lua").string() + ": No such file or directory"},
        {fifo.string(), "script load error: " + fifo.string() + ": not a regular file"},
        {big.string(), "script load error: " + big.string() + ": file larger than 4194304 bytes"},
        {dir.string(), "script load error: " + dir.string() + ": not a regular file"},
    };
    for (const Case& c : cases) EXPECT_EQ(run("script load " + c.file), c.reply) << c.file;
    const std::string reply = run("script load " + syntax.string());
    EXPECT_EQ(reply.rfind("script load error: ", 0), 0u) << reply;
    EXPECT_NE(reply.find("(syntax.lua:2)"), std::string::npos) << "the file's name, not script:2: " << reply;
    EXPECT_EQ(run("script list"), "handlers: [kept]");
    // The optional is still unset, so no failed load called set_pc_history, not even with false.
    EXPECT_EQ(machine.pc_history, std::nullopt);
}

TEST_F(ScriptCommand, EvaluatesAgainstTheMachineAndTheScript) {
    machine.view.raster = 77;
    EXPECT_EQ(run("script eval 1 + 2"), "3");
    EXPECT_EQ(run("script eval scanline()"), "77");
    EXPECT_EQ(run("script eval 'a' .. 'b'"), "ab");
    // The global set by the loaded script is visible to the next eval, which gives 41 + 1 = 42.
    ASSERT_TRUE(debugger::script::load_script(*script, "x = 41").ok());
    EXPECT_EQ(run("script eval x + 1"), "42");
    EXPECT_EQ(script->shared().log_state.event, "eval");
}

TEST_F(ScriptCommand, EvaluatesTheRestOfTheLineAsTyped) {
    machine.view.set(debugger::RegisterId::PC, 0x8123);
    // Eval takes its expression from the raw line, not from split words rejoined, so the double
    // spaces inside the quotes survive. The first word matches in any case, and 0x8123 prints as
    // 33059 unless it is formatted as hex.
    const std::pair<std::string_view, std::string> rows[] = {
        {R"(script eval reg("pc"))", "33059"},
        {R"(script eval string.format("%04X", reg("pc")))", "8123"},
        {R"(  SCRIPT   eval   "two  spaces"  )", "two  spaces"},
        {R"(script eval "a" .. 'b')", "ab"},
    };
    for (const auto& [line, reply] : rows) {
        EXPECT_EQ(run(line), reply) << line;
        // The same line through the control entry point must give the same reply as the direct
        // call.
        EXPECT_EQ(control::execute("zqp", line, context), reply) << line;
    }
}

TEST_F(ScriptCommand, EvaluationErrorsArePublished) {
    // The receiver subscribes before the failing eval so that the published error is there to be
    // taken afterwards.
    debugger::remote::BroadcastSender<debugger::remote::ZqpEvent> sink(8);
    auto receiver = sink.subscribe();
    script->shared().log_state.sink = sink;
    const std::string reply = run("script eval missing_function()");
    ASSERT_EQ(reply.rfind("eval error: ", 0), 0u) << reply;
    EXPECT_NE(reply.find("missing_function"), std::string::npos) << reply;
    auto received = receiver->try_receive();
    auto* event = std::get_if<debugger::remote::ZqpEvent>(&received);
    ASSERT_NE(event, nullptr);
    const auto& record = std::get<debugger::remote::ZqpEvent::ScriptLog>(event->event);
    // The event carries the bare message; the reply adds only the prefix.
    EXPECT_EQ("eval error: " + record.message, reply);
    EXPECT_EQ(record.level, debugger::remote::ZqpEvent::Level::Error);
    EXPECT_EQ(record.handler, "eval");

    // Eval takes an expression, so the endless loop is wrapped in a function that is called on the
    // spot.
    const std::string endless = run("script eval (function() while true do end end)()");
    EXPECT_EQ(endless.rfind("eval error: ", 0), 0u) << "the operation limit ends it: " << endless;

    // Without an engine eval reports an error, while list answers as if no script had been loaded.
    context.script = nullptr;
    EXPECT_EQ(run("script eval 1"), "eval error: no script engine");
    EXPECT_EQ(run("script list"), "no script loaded");
}

}  // namespace
}  // namespace frontend::zqp
