// A DeZog session end to end: the DZRP server on loopback, the frame loop on
// its own thread running a 48K or a 128K on ROMs assembled here, and the
// Python client beside this file playing DeZog; beside it the ZQP server,
// whose text client loads scripts and hears of their breakpoints and errors.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debugger/dzrp/server.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/oneshot.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/script/script.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/dzrp/host.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"
#include "support/broadcast.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"
#include "support/zqp_text_client.hpp"

namespace frontend::dzrp {
namespace {

using namespace std::chrono_literals;

// Writes a RET where it calls, then calls it for ever with interrupts off.
constexpr std::string_view kRom = R"(
        org 0
        di
        ld sp, 0
        ld a, 0xC9
        ld (0x8000), a
main:   call 0x8000
        jr main
)";

// Calls a RET at 0xC000 in bank 0, then one in bank 3 (whose 0xC001 holds
// 0x33), for ever; the stack lies in bank 5.
constexpr std::string_view kRom128 = R"(
        org 0
        di
        ld sp, 0x8000
        ld bc, 0x7FFD
        ld a, 3
        out (c), a
        ld hl, 0x33C9
        ld (0xC000), hl
        xor a
        out (c), a
        ld hl, 0x00C9
        ld (0xC000), hl
main:   xor a
        out (c), a
        call 0xC000
        ld a, 3
        out (c), a
        call 0xC000
        jr main
)";

std::vector<std::uint8_t> rom_image(std::string_view source) {
    std::vector<std::uint8_t> rom = test_support::assemble(source);
    rom.resize(16384);
    return rom;
}

class DzrpSession : public ::testing::Test {
protected:
    virtual std::unique_ptr<machines::Machine> make_machine() const {
        return std::make_unique<machines::Spectrum48K>(rom_image(kRom));
    }
    // The script the session runs; none when empty.
    virtual std::string_view script() const { return {}; }

    void SetUp() override {
        auto channels = debugger::remote::make_debug_channels();
        ASSERT_TRUE(channels);
        channels_.emplace(std::move(channels).value());
        auto listener = debugger::remote::bind_debug_listener("dzrp", "127.0.0.1", 0);
        ASSERT_TRUE(listener);
        port_ = listener->port();
        auto server = debugger::remote::ServerThread::start(
            [listener = std::move(*listener), requests = channels_->dzrp_requests,
             events = channels_->stop_events](const debugger::remote::Waker& stop) mutable {
                debugger::dzrp::serve(std::move(listener), std::move(requests), std::move(events), stop);
            });
        ASSERT_TRUE(server);
        server_ = std::move(server).value();
        auto zqp_listener = debugger::remote::bind_debug_listener("zqp", "127.0.0.1", 0);
        ASSERT_TRUE(zqp_listener);
        zqp_port_ = zqp_listener->port();
        auto zqp_server = debugger::remote::ServerThread::start(
            [listener = std::move(*zqp_listener), requests = channels_->zqp_requests, events = channels_->zqp_events,
             log = channels_->script_log](const debugger::remote::Waker& stop) mutable {
                debugger::zqp::serve(std::move(listener), std::move(requests), std::move(events), std::move(log), stop);
            });
        ASSERT_TRUE(zqp_server);
        zqp_server_ = std::move(zqp_server).value();

        loop_.shared = std::make_shared<session::SharedState>();
        loop_.machine = make_machine();
        loop_.machine->run_frame();  // the RETs are in place
        // A generous time bound: a hook cut short on a busy machine would pause it.
        loop_.script = debugger::script::build_script_engine({.time = std::chrono::seconds(60)});
        loop_.script->shared().log_state.sink = channels_->script_log;
        if (!script().empty()) ASSERT_TRUE(debugger::script::load_script(*loop_.script, script()));
        loop_.dzrp_requests.emplace(std::move(channels_->dzrp_receiver));
        loop_.stop_events.emplace(channels_->stop_events);
        loop_.zqp_requests.emplace(std::move(channels_->zqp_receiver));
        loop_.zqp_events.emplace(channels_->zqp_events);
        loop_.last_debug_activity = std::chrono::steady_clock::now() - 1s;
        emulation_ = std::thread([this, run = host_start_services(channels_->request_waker).run] { run(loop_); });
    }
    void TearDown() override {
        stop_emulation();
        server_.reset();
        zqp_server_.reset();
    }
    void stop_emulation() {
        if (!emulation_.joinable()) return;
        {
            std::lock_guard lock(loop_.shared->mutex);
            loop_.shared->quit = true;
        }
        emulation_.join();
    }

    // `arguments` follow the scenario's name.
    int run_client(const std::string& scenario, std::string_view arguments = {}) const {
        const auto script = test_support::source_dir() / "tests/frontend/dzrp/dzrp_scenarios.py";
        return test_support::run_command(
            fmt::format("python3 {} {} {} {}", script.string(), port_, scenario, arguments));
    }
    // A ZQP line served by the emulation thread, and its reply.
    std::string zqp(std::string line) {
        auto [sender, receiver] = debugger::remote::make_reply_channel<std::string>();
        channels_->zqp_requests.send({std::move(line), std::move(sender)});
        std::string reply;
        const bool replied = test_support::eventually([&reply, &receiver = receiver] {
            auto received = receiver.try_receive();
            if (auto* text = std::get_if<std::string>(&received)) reply = *text;
            return std::holds_alternative<std::string>(received);
        });
        if (!replied) ADD_FAILURE() << "no reply";
        return reply;
    }

    test_support::LogCapture log_{"frontend::dzrp"};
    std::optional<debugger::remote::DebugChannels> channels_;
    std::unique_ptr<debugger::remote::ServerThread> server_;
    std::unique_ptr<debugger::remote::ServerThread> zqp_server_;
    frame_loop::FrameLoop loop_;
    std::thread emulation_;
    std::uint16_t port_ = 0;
    std::uint16_t zqp_port_ = 0;
};

TEST_F(DzrpSession, DeZogInitialisesStepsBreaksInspectsAndRunsSnippets) {
    ASSERT_EQ(run_client("drive"), 0);
    const auto refused = log_.matching("dzrp: breakpoint at $8000 — condition \"this is nonsense (((\" not understood (");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].text.ends_with("); refused")) << refused[0].text;
    EXPECT_TRUE(log_.has(spdlog::level::warn, "dzrp: CONTINUE step mode 7 unknown — continuing"));
    EXPECT_TRUE(log_.has(spdlog::level::warn,
                         "dzrp: WRITE_BANK 5 rejected (8191 bytes): a bank holds 8192 bytes, not 8191"));
    EXPECT_TRUE(log_.has(spdlog::level::warn,
                         "dzrp: SET_SLOT 3 := 0x05 rejected: the ZX Spectrum 48K has no paging: slot 3 holds bank 11"));
}

TEST_F(DzrpSession, WhileZqpHoldsControlReadsAreAnsweredAndChangesRefused) {
    ASSERT_EQ(zqp("control acquire"), R"({"controller":"zqp","owner":"zqp"})");
    EXPECT_EQ(run_client("refused"), 0);
    EXPECT_EQ(zqp("control status"), R"({"controller":"zqp","owner":"zqp"})");
}

TEST_F(DzrpSession, WhileDzrpHoldsControlEverythingRunsAndItsDepartureReleasesAndPauses) {
    ASSERT_EQ(zqp("control acquire"), R"({"controller":"zqp","owner":"zqp"})");
    ASSERT_EQ(zqp("control handoff dzrp"), R"({"controller":"zqp","owner":"dzrp"})");
    ASSERT_EQ(run_client("handed"), 0);
    std::string status;
    for (int i = 0; i < 200 && status != R"({"controller":"zqp","owner":null})"; ++i) {
        status = zqp("control status");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, R"({"controller":"zqp","owner":null})");
    stop_emulation();
    EXPECT_EQ(loop_.request_waker, channels_->request_waker) << "queued requests end the loop's sleeps";
    EXPECT_TRUE(loop_.session.paused);
    EXPECT_EQ(loop_.session.stop_reason, "pause");
}

// DeZog stops at its own breakpoint and leaves, with CMD_CLOSE or without:
// the breakpoint goes with its session, the machine runs on, and the next
// client meets no stop it did not ask for.
TEST_F(DzrpSession, ASessionsBreakpointsEndWithItAndTheMachineRunsOn) {
    const auto frame = [this] { return nlohmann::json::parse(zqp("status")).at("frame").get<std::uint64_t>(); };
    for (const char* leaving : {"leave_closing", "leave_dropping"}) {
        SCOPED_TRACE(leaving);
        ASSERT_EQ(run_client(leaving), 0);
        EXPECT_TRUE(test_support::eventually([&] { return zqp("bp list") == "no breakpoints"; })) << zqp("bp list");
        const std::uint64_t left_at = frame();
        EXPECT_TRUE(test_support::eventually([&] { return frame() > left_at + 5; })) << "the machine stays still";
        EXPECT_EQ(run_client("next_client"), 0);
    }
}

// A session's end lifts only a pause it made: a text client's pause outlasts
// DeZog's INIT and its CLOSE or dropped connection.
TEST_F(DzrpSession, ATextClientsPauseOutlastsADeZogSession) {
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    for (const char* leaving : {"init_close", "init_drop"}) {
        SCOPED_TRACE(leaving);
        ASSERT_TRUE(client.run("pause").starts_with("paused pc=")) << "paused";
        ASSERT_EQ(run_client(leaving), 0);
        EXPECT_TRUE(nlohmann::json::parse(client.run("status")).at("paused").get<bool>());
    }
}

// Control handed to DeZog comes back with the machine paused when its session
// ends, and the text client is told that it waits.
TEST_F(DzrpSession, ATextClientHearsOfThePauseThatEndsAHandedSession) {
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.run("control acquire"), R"({"controller":"zqp","owner":"zqp"})");
    ASSERT_EQ(client.run("control handoff dzrp"), R"({"controller":"zqp","owner":"dzrp"})");
    client.events.clear();
    ASSERT_EQ(run_client("handed"), 0);
    EXPECT_TRUE(client.await_event(" reason=pause")) << testing::PrintToString(client.events);
    EXPECT_EQ(client.run("control status"), R"({"controller":"zqp","owner":null})");
    EXPECT_TRUE(nlohmann::json::parse(client.run("status")).at("paused").get<bool>());
}

TEST_F(DzrpSession, ASavestateThatCannotBeWrittenNamesItsPath) {
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.run("savestate /nonexist/dir/x"), "error: /nonexist/dir/x: No such file or directory");
}

// A script file in `folder`, by its path.
std::string script_file(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
    test_support::write_text(folder / name, text);
    return (folder / name).string();
}

// The id of the next stop at 0x8000 at a breakpoint, from its event line.
std::uint16_t next_stop(test_support::ZqpTextClient& client) {
    client.events.clear();
    constexpr std::string_view kStop = "*stopped pc=8000 reason=bp id=";
    if (!client.await_event(kStop)) {
        ADD_FAILURE() << "no stop";
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoul(client.events.back().substr(kStop.size())));
}

// Resumes, and sees the machine run on through frames without stopping.
void runs_on(test_support::ZqpTextClient& client) {
    ASSERT_EQ(client.run("c"), "running");
    const auto frame = [&client] {
        const auto status = nlohmann::json::parse(client.run("status"));
        return status.at("paused").get<bool>() ? 0 : status.at("frame").get<std::uint64_t>();
    };
    const std::uint64_t resumed_at = frame();
    EXPECT_TRUE(test_support::eventually([&] { return frame() > resumed_at + 5; })) << "stopped again";
}

// A script's breakpoint is listed with its owner; the id its stop named,
// `bp clear`, and loading the same script again or another remove it.
TEST_F(DzrpSession, AScriptsBreakpointsAreListedRemovedAndEndWithIt) {
    const auto folder = test_support::scratch_dir("dzrp-socket-scripts");
    const std::string first = script_file(folder, "a.lua", "breakpoint(0x8000)\n");
    const std::string other = script_file(folder, "b.lua", "function on_frame(n) end\n");
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());

    const std::string loaded = client.run("script load " + first);
    ASSERT_TRUE(loaded.starts_with("loaded ")) << loaded;
    std::uint16_t id = next_stop(client);
    EXPECT_EQ(client.run("bp list"), fmt::format("#{} script pc 8000", id));
    EXPECT_EQ(client.run(fmt::format("bp del {}", id)), fmt::format("bp #{} removed", id));
    EXPECT_EQ(client.run("bp list"), "no breakpoints");
    runs_on(client);

    // The script may set it again; `bp clear` removes it as well.
    EXPECT_FALSE(client.run("script eval breakpoint(0x8000)").starts_with("eval error"));
    id = next_stop(client);
    EXPECT_EQ(client.run("bp list"), fmt::format("#{} script pc 8000", id));
    EXPECT_EQ(client.run("bp clear"), "all breakpoints cleared");
    runs_on(client);

    EXPECT_FALSE(client.run("script eval breakpoint(0x8000)").starts_with("eval error"));
    const std::uint16_t replaced = next_stop(client);
    ASSERT_TRUE(client.run("script load " + first).starts_with("loaded "));
    const std::string listed = client.run("bp list");
    ASSERT_EQ(client.run("c"), "running");
    id = next_stop(client);
    EXPECT_NE(id, replaced);
    EXPECT_EQ(listed, fmt::format("#{} script pc 8000", id)) << "the same script loaded again";

    ASSERT_TRUE(client.run("script load " + other).starts_with("loaded "));
    EXPECT_EQ(client.run("bp list"), "no breakpoints");
    runs_on(client);
}

// A hook's error and a load's warnings reach a text client as event lines,
// escaped to one line each.
TEST_F(DzrpSession, ATextClientHearsTheScriptsErrors) {
    const std::string bad = script_file(test_support::scratch_dir("dzrp-socket-scripts"), "bad.lua", "function on_io_write(port, value) end\n"
                                                   "function on_frame(n)\n"
                                                   "  error(\"two\\nlines\")\n"
                                                   "end\n");
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.run("script load " + bad).starts_with("loaded "));
    EXPECT_TRUE(client.await_event("*script error on_io_write never runs on the ZX Spectrum 48K: "));
    EXPECT_TRUE(client.await_event("*script error on_io_read/on_io_write is defined but watch_io was never called"));
    EXPECT_TRUE(client.await_event("*script error bad.lua:3: two\\x0Alines"));
}

// The number after the first '#' of a reply: "bp #3 added", "running to 8000 (temp bp #4)".
std::uint16_t id_in(const std::string& reply) {
    const std::size_t hash = reply.find('#');
    return hash == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(reply.substr(hash + 1)));
}

// Waits for the stop at 0x8000 that names breakpoint `id`.
bool stops_at(test_support::ZqpTextClient& client, std::uint16_t id) {
    const std::string line = fmt::format("*stopped pc=8000 reason=bp id={}", id);
    return client.await_event(line) &&
           std::find(client.events.begin(), client.events.end(), line) != client.events.end();
}

// 0x8000 runs at every pass of the ROM's loop, where A is 0xC9: a breakpoint
// there whose condition never holds lets a plain one beside it, of any kind,
// stop the machine, whichever was set first, and the stop names that one.
TEST_F(DzrpSession, EveryBreakpointOnAnAddressIsWeighedForZqp) {
    const std::string script =
        script_file(test_support::scratch_dir("dzrp-socket-shared"), "s.lua", "breakpoint(0x8000)\n");
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    struct Plain {
        std::string_view kind;
        std::string line;
        bool temporary = false;
    };
    const Plain plains[] = {
        {"user", "bp add pc 8000"},
        {"banked", "bp add pc 01:8000"},
        {"script", "script load " + script},
        {"temporary", "runto 8000", true},
    };
    for (const std::string_view conditional : {"bp add pc 8000 if a == 99", "bp add pc 01:8000 if a == 99"}) {
        for (const Plain& plain : plains) {
            for (const bool conditional_first : {true, false}) {
                // A run-to resumes at once: only after the conditional one.
                if (plain.temporary && !conditional_first) continue;
                SCOPED_TRACE(fmt::format("{} beside '{}', conditional first: {}", plain.kind, conditional,
                                         conditional_first));
                ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
                client.events.clear();
                if (conditional_first) {
                    ASSERT_TRUE(client.run(conditional).ends_with(" added"));
                }
                std::uint16_t id = id_in(client.run(plain.line));
                if (plain.kind == "script") {
                    const std::string listed = client.run("bp list");  // the script's is the newest
                    id = id_in(listed.substr(listed.rfind('\n') + 1));
                }
                if (!conditional_first) {
                    ASSERT_TRUE(client.run(conditional).ends_with(" added"));
                }
                if (!plain.temporary) {
                    ASSERT_EQ(client.run("c"), "running");
                }
                ASSERT_TRUE(stops_at(client, id)) << testing::PrintToString(client.events);
                ASSERT_EQ(client.run("bp clear"), "all breakpoints cleared");
            }
        }
    }
}

TEST_F(DzrpSession, EveryBreakpointOnAnAddressIsWeighedForDeZog) {
    EXPECT_EQ(run_client("shared_address"), 0);
}

// DeZog's CONTINUE to an address and its step over a CALL place temporary
// breakpoints, which stop there though a conditional one came first.
TEST_F(DzrpSession, DeZogsTemporaryBreakpointOnAConditionalOneStops) {
    EXPECT_EQ(run_client("temporary_on_conditional"), 0);
}

// A text client's list shows DeZog's banked and temporary breakpoints, and
// the id a stop at a temporary one names.
TEST_F(DzrpSession, DeZogsBreakpointsAreListedWithTheirBanksAndTemporaryOnes) {
    EXPECT_EQ(run_client("listed", std::to_string(zqp_port_)), 0);
}

// A script loaded on a paused machine has its breakpoints in place at once:
// listed, and cleared before the machine has run; on a running one too.
TEST_F(DzrpSession, AScriptLoadedWhilePausedIsListedAndClearedBeforeItRuns) {
    const std::string script =
        script_file(test_support::scratch_dir("dzrp-socket-paused"), "b.lua", "breakpoint(0x8000)\n");
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
    ASSERT_TRUE(client.run("script load " + script).starts_with("loaded "));
    const std::string listed = client.run("bp list");
    EXPECT_TRUE(listed.starts_with('#') && listed.ends_with(" script pc 8000")) << listed;
    EXPECT_EQ(client.run("bp clear"), "all breakpoints cleared");
    EXPECT_EQ(client.run("bp list"), "no breakpoints");
    runs_on(client);

    client.events.clear();
    ASSERT_TRUE(client.run("script load " + script).starts_with("loaded "));
    const std::uint16_t id = id_in(client.run("bp list"));
    EXPECT_TRUE(stops_at(client, id)) << testing::PrintToString(client.events);
}

TEST_F(DzrpSession, DeZogsStepOverEndedByAPauseLeavesNothingArmed) {
    EXPECT_EQ(run_client("paused_step_over"), 0);
}

// A text client's step over the CALL at 9000 and its run to the call's
// return, each ended by a pause: nothing is left armed, and the continue
// after it runs past 9003. The routine at 9100 loops until 9201 is set; the
// program marks 9202 once past its return.
TEST_F(DzrpSession, ATextClientsRunToEndedByAPauseLeavesNothingArmed) {
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    const auto marked = [&client] { return client.run("mem 9202 1").starts_with("9202  01"); };
    for (const char* command : {"next", "runto 9003"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
        ASSERT_EQ(client.run("mem write 9000 CD 00 91 3E 01 32 02 92 18 F6"), "wrote 10 byte(s) @ 9000");
        ASSERT_EQ(client.run("mem write 9100 3A 01 92 B7 28 FA C9"), "wrote 7 byte(s) @ 9100");
        ASSERT_EQ(client.run("mem write 9200 00 00 00"), "wrote 3 byte(s) @ 9200");
        ASSERT_EQ(client.run("reg pc=9000"), "pc = 9000");
        ASSERT_TRUE(client.run(command).starts_with("running to 9003 (temp bp #"));
        ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
        EXPECT_EQ(client.run("bp list"), "no breakpoints");
        ASSERT_EQ(client.run("mem write 9201 01"), "wrote 1 byte(s) @ 9201");
        client.events.clear();
        ASSERT_EQ(client.run("c"), "running");
        EXPECT_TRUE(test_support::eventually(marked)) << testing::PrintToString(client.events);
    }
}

// A script that traces 0x8000 and resumes from each hit there, and a text
// client's breakpoint or run-to on the same address, set before or after the
// script's: the client's stops the machine, and the stop names it.
TEST_F(DzrpSession, AScriptsResumeAnswersForItsOwnBreakpointOnly) {
    const std::string script =
        script_file(test_support::scratch_dir("dzrp-socket-tracing"), "trace.lua",
                    "breakpoint(0x8000)\n"
                    "function on_breakpoint(id, pc) if pc == 0x8000 then return \"c\" end end\n");
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    for (const char* line : {"bp add pc 8000", "runto 8000"}) {
        for (const bool script_first : {true, false}) {
            const bool temporary = std::string_view(line).starts_with("runto");
            // A run-to resumes at once: only after the script's.
            if (temporary && !script_first) continue;
            SCOPED_TRACE(fmt::format("{}, the script's first: {}", line, script_first));
            ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
            client.events.clear();
            if (script_first) ASSERT_TRUE(client.run("script load " + script).starts_with("loaded "));
            const std::uint16_t id = id_in(client.run(line));
            if (!script_first) ASSERT_TRUE(client.run("script load " + script).starts_with("loaded "));
            if (!temporary) ASSERT_EQ(client.run("c"), "running");
            EXPECT_TRUE(stops_at(client, id)) << testing::PrintToString(client.events);
            ASSERT_EQ(client.run("bp clear"), "all breakpoints cleared");
        }
    }
}

// A step that lands on a breakpoint leaves it to the continue after it,
// which first executes the instruction there: the program at 9000 counts
// its passes through the breakpoint at 9003.
TEST_F(DzrpSession, AContinueFromAStepOntoABreakpointExecutesItFirst) {
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
    ASSERT_EQ(client.run("mem write 9000 21 00 92 34 18 FD"), "wrote 6 byte(s) @ 9000");
    ASSERT_EQ(client.run("mem write 9200 00"), "wrote 1 byte(s) @ 9200");
    ASSERT_EQ(client.run("reg pc=9000"), "pc = 9000");
    const std::uint16_t id = id_in(client.run("bp add pc 9003"));
    ASSERT_EQ(client.run("s"), "pc=9003");
    client.events.clear();
    ASSERT_EQ(client.run("c"), "running");
    EXPECT_TRUE(client.await_event(fmt::format("*stopped pc=9003 reason=bp id={}", id)))
        << testing::PrintToString(client.events);
    EXPECT_TRUE(client.run("mem 9200 1").starts_with("9200  01")) << "one pass counted";
}

TEST_F(DzrpSession, DeZogsContinueFromAStepOntoABreakpointExecutesItFirst) {
    EXPECT_EQ(run_client("continue_after_step"), 0);
}

TEST_F(DzrpSession, DeZogsPcSetOnAHaltedCpuRuns) {
    EXPECT_EQ(run_client("pc_set_while_halted", std::to_string(zqp_port_)), 0);
}

TEST_F(DzrpSession, DeZogsBanksOfThe48KNameTheSlotsAndQualifyBreakpoints) {
    EXPECT_EQ(run_client("banks48"), 0);
}

TEST_F(DzrpSession, DeZogLoadsASnaIntoThe48KWhichRunsIt) {
    EXPECT_EQ(run_client("sna48"), 0);
}

class DzrpSessionWithScript : public DzrpSession {
protected:
    std::string_view script() const override {
        return R"(
            breakpoint(0x8000)
            function on_frame(f) log("frame " .. f) end
            function on_breakpoint(id, pc) return "c" end
        )";
    }
    test_support::LogCapture script_log_{"frontend::zqp::events"};
};

// The ROM calls 0x8000 for ever: the script's breakpoint there is hit at
// every call and the script resumes at once.
TEST_F(DzrpSessionWithScript, AHitTheScriptResumesIsNoPauseAndEachFrameIsSeenOnce) {
    ASSERT_EQ(run_client("resumed"), 0);
    stop_emulation();
    std::vector<std::uint32_t> frames;
    for (const std::string& text : script_log_.texts(spdlog::level::info)) {
        if (text.starts_with("[script] frame ")) frames.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(15))));
    }
    ASSERT_GE(frames.size(), 2u);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << "on_frame " << frames[i] << " again";
}

// The hook resumes from every stop, yet a text client's breakpoint after the
// ROM's CALL, and its step over that CALL, stop there: only the script's own
// breakpoint, inside the call, is resumed.
TEST_F(DzrpSessionWithScript, AClientsStopsStandWhateverTheHookReturns) {
    test_support::ZqpTextClient client(zqp_port_);
    ASSERT_TRUE(client.connected());
    for (const char* line : {"bp add pc 000C", "next"}) {
        SCOPED_TRACE(line);
        const bool step = std::string_view(line) == "next";
        ASSERT_TRUE(client.run("pause").starts_with("paused pc="));
        if (step) ASSERT_EQ(client.run("reg pc=0009"), "pc = 0009");
        client.events.clear();
        const std::uint16_t id = id_in(client.run(line));
        if (!step) ASSERT_EQ(client.run("c"), "running");
        EXPECT_TRUE(client.await_event(fmt::format("*stopped pc=000C reason=bp id={}", id)))
            << testing::PrintToString(client.events);
        if (!step) ASSERT_EQ(client.run(fmt::format("bp del {}", id)), fmt::format("bp #{} removed", id));
    }
}

TEST_F(DzrpSessionWithScript, DeZogsStopsStandWhateverTheHookReturns) {
    EXPECT_EQ(run_client("beside_resuming_script"), 0);
}

class ScriptResumingTenThousandTimes : public DzrpSession {
protected:
    std::string_view script() const override {
        return R"(
            hits = 0
            breakpoint(0x8000)
            function on_breakpoint(id, pc)
                hits = hits + 1
                if hits < 10000 then return "c" end
            end
        )";
    }
    test_support::LogCapture script_log_{"frontend::zqp::events"};
};

// The ROM calls 0x8000 for ever: 9,999 resumes log their command line once,
// then its count now and then, and the count of the whole run at the stop.
TEST_F(ScriptResumingTenThousandTimes, LeaveAFewLogLines) {
    // Ten thousand hits take over a minute under the sanitizers on a busy
    // machine: the wait ends only short of the test's time-out.
    EXPECT_TRUE(test_support::eventually([this] { return nlohmann::json::parse(zqp("status")).at("paused"); },
                                         std::chrono::minutes(4)));
    stop_emulation();
    std::vector<std::string> lines;
    for (const std::string& text : script_log_.texts(spdlog::level::info)) {
        if (text.starts_with("script> ")) lines.push_back(text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "script> c -> running",
                         "script> c -> running (repeated 10 times)",
                         "script> c -> running (repeated 100 times)",
                         "script> c -> running (repeated 1000 times)",
                         "script> c -> running (repeated 9998 times)",
                     }));
}

class ScriptFailingEveryFrame : public DzrpSession {
protected:
    std::string_view script() const override {
        return R"(
            calls = 0
            function on_frame(n)
                calls = calls + 1
                log("call " .. calls)
                error("every frame")
            end
        )";
    }
    // Once the error has repeated past 20 times and `end` has ended its run,
    // the run's last line counts every repeat.
    void expect_the_count_after(const std::function<void()>& end) {
        ASSERT_TRUE(test_support::eventually([this] { return calls() > 20; }));
        end();
        EXPECT_TRUE(test_support::eventually([this] {
            const auto errors = script_log_.texts(spdlog::level::err);
            return !errors.empty() && errors.back().ends_with(fmt::format("(repeated {} times)", calls() - 1));
        })) << calls() << " calls, " << testing::PrintToString(script_log_.texts(spdlog::level::err));
    }
    // The calls of on_frame so far, from its log lines.
    std::uint64_t calls() const {
        constexpr std::string_view kCall = "[script] call ";
        std::uint64_t last = 0;
        for (const std::string& text : script_log_.texts(spdlog::level::info)) {
            if (text.starts_with(kCall)) last = std::stoull(text.substr(kCall.size()));
        }
        return last;
    }
    test_support::LogCapture script_log_{"frontend::zqp::events"};
};

// A run of one repeated hook error that a pause ends logs its count.
TEST_F(ScriptFailingEveryFrame, APauseLogsTheCountOfTheRepeatedError) {
    expect_the_count_after([this] { ASSERT_TRUE(zqp("pause").starts_with("paused pc=")); });
}

// So does one that the program's end ends.
TEST_F(ScriptFailingEveryFrame, TheProgramsEndLogsTheCountOfTheRepeatedError) {
    expect_the_count_after([this] { stop_emulation(); });
}

class DzrpSession128 : public DzrpSession {
protected:
    std::unique_ptr<machines::Machine> make_machine() const override {
        const std::vector<std::uint8_t> rom = rom_image(kRom128);
        return std::make_unique<machines::Spectrum128K>(rom, rom);
    }
};

TEST_F(DzrpSession128, DeZogsBanksOfThe128KNameTheSlotsAndQualifyBreakpoints) {
    EXPECT_EQ(run_client("banks128"), 0);
}

TEST_F(DzrpSession128, DeZogLoadsASnaIntoThe128KWhichRunsIt) {
    EXPECT_EQ(run_client("sna128"), 0);
}

// A 128K whose ROM folder holds the 48K ROM of the 48K sessions.
class DzrpSession128Switching : public DzrpSession128 {
protected:
    void SetUp() override {
        const auto roms = test_support::scratch_dir("dzrp-switch-roms");
        test_support::write_file(roms / "48.rom", rom_image(kRom));
        loop_.args.roms_dir = roms;
        DzrpSession128::SetUp();
    }
    test_support::LogCapture switch_log_{"frontend::frame_loop"};
};

// A text client switches DeZog's 128K to a 48K: the session's breakpoint
// fires there under the id DeZog knows, which removes it; the one in bank 3,
// which the 48K never has, is dropped and named in the log.
TEST_F(DzrpSession128Switching, ASessionsBreakpointsFollowAMachineSwitch) {
    ASSERT_EQ(run_client(fmt::format("switch_to_48k {}", zqp_port_)), 0);
    EXPECT_TRUE(switch_log_.has(spdlog::level::warn,
                                "dzrp: breakpoint 2 ($C000 in bank 3) dropped: the ZX Spectrum 48K never has bank 3 there"))
        << testing::PrintToString(switch_log_.texts(spdlog::level::warn));
}

// DeZog removes its breakpoint that the switch dropped: a text client's
// breakpoint added since, under an id of its own, stays.
TEST_F(DzrpSession128Switching, DeZogsRemovalOfABreakpointASwitchDroppedTouchesNoOther) {
    EXPECT_EQ(run_client(fmt::format("remove_dropped_after_switch {}", zqp_port_)), 0);
}

// The program's SLD as sjasmplus writes it for its 128K device: 16 KB pages,
// the RET at 0xC000 of bank 0 on line 20 and that of bank 3 on line 35.
constexpr std::string_view kBankedSld =
    "|SLD.data.version|1\n"
    "banked.asm|1||0|-1|-1|Z|pages.size:16384,pages.count:8,slots.count:4,slots.adr:0,16384,32768,49152\n"
    "banked.asm|20||0|0|49152|T|\n"
    "banked.asm|35||0|3|49152|T|\n";

// A script that logs the source line at 0xC000 at each breakpoint.
class DzrpSession128WithSld : public DzrpSession128 {
protected:
    std::unique_ptr<machines::Machine> make_machine() const override {
        auto machine = DzrpSession128::make_machine();
        const auto sld = test_support::scratch_dir("dzrp_banked_sld") / "banked.sld";
        test_support::write_text(sld, kBankedSld);
        EXPECT_TRUE(machine->load_sld(std::span(&sld, 1)));
        return machine;
    }
    std::string_view script() const override {
        return R"(function on_breakpoint(id, pc) log("src " .. tostring(src(0xC000).line)) end)";
    }
    test_support::LogCapture script_log_{"frontend::zqp::events"};
};

// DeZog stops at 0xC000 in bank 3: the stop names bank 3's line, and so does
// src() in the breakpoint hook, though bank 0 has a line at 0xC000 too.
TEST_F(DzrpSession128WithSld, AStopInBankThreeHasBankThreesSourceLine) {
    const auto events = channels_->zqp_events.subscribe();
    ASSERT_EQ(run_client("bank3"), 0);
    std::optional<std::string> source;
    ASSERT_TRUE(test_support::eventually([&] {
        for (const auto& event : test_support::received_so_far(*events)) {
            if (const auto* stopped = std::get_if<debugger::remote::ZqpEvent::Stopped>(&event.event)) {
                source = stopped->source;
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(source, "banked.asm:35");
    EXPECT_TRUE(test_support::eventually([&] { return script_log_.count("[script] src 35") == 1; }));
    // The session's end lets the program run on, paging banks 0 and 3 in
    // turn: an evaluation names the line of whichever is mapped.
    EXPECT_THAT(zqp("script eval (mem(0xC001) == 0x33 and 'bank 3 ' or 'bank 0 ') .. src(0xC000).line"),
                testing::AnyOf("bank 3 35", "bank 0 20"));
}

}  // namespace
}  // namespace frontend::dzrp
