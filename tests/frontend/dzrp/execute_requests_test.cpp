// One request-execution pass: the DZRP queue under the control check, then
// the ZQP lines with the pause they may cause, and whether anything was
// served.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "debugger/remote/oneshot.hpp"
#include "debugger/remote/request_queue.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/dzrp/probe_machine.hpp"
#include "frontend/dzrp/requests.hpp"
#include "frontend/zqp/dispatch.hpp"
#include "support/broadcast.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace frontend::dzrp {
namespace {

using debugger::remote::Bytes;
using debugger::remote::Closed;
using debugger::remote::Done;
using debugger::remote::DzrpRequest;
using debugger::remote::ReplyReceiver;
using debugger::remote::StopEvent;
using debugger::remote::StopReason;
using debugger::remote::ZqpEvent;
using debugger::remote::ZqpRequest;

// A pending reply: answered (the value), or closed unanswered.
template <typename T>
struct Pending {
    // Holds the receiving end of one request's reply channel. The request itself sits in a queue
    // until a pass serves it.
    ReplyReceiver<T> receiver;
    // Moves the reply out. An empty result means either not answered yet or closed unanswered, so
    // a test that must tell these apart asks closed() instead.
    std::optional<T> value() {
        auto received = receiver.try_receive();
        if (auto* value = std::get_if<T>(&received)) return std::move(*value);
        return std::nullopt;
    }
    // Discards whatever try_receive() returns, so it suits requests that are expected to end
    // unanswered. A reply still pending gives false here.
    bool closed() { return std::holds_alternative<Closed>(receiver.try_receive()); }
};

// Gives each test a FrameLoop with a probe machine and holds the client ends of both queues and
// both event broadcasts. Sending merely queues a request. The test then calls execute_requests()
// itself, which makes the pass boundaries explicit.
class RequestPass : public ::testing::Test {
protected:
    RequestPass() {
        auto made = std::make_unique<ProbeMachine>();
        // The raw pointer is taken before ownership moves into the loop. It stays valid as long as
        // the test leaves loop.machine in place.
        machine = made.get();
        loop.machine = std::move(made);
        auto [dzrp_sender, dzrp_receiver] = debugger::remote::make_request_queue<DzrpRequest>();
        auto [zqp_sender, zqp_receiver] = debugger::remote::make_request_queue<ZqpRequest>();
        // The senders live in optionals so that a test can close a queue from the client side with
        // reset().
        dzrp.emplace(std::move(dzrp_sender));
        zqp.emplace(std::move(zqp_sender));
        loop.dzrp_requests.emplace(std::move(dzrp_receiver));
        loop.zqp_requests.emplace(std::move(zqp_receiver));
        loop.stop_events.emplace(64);
        loop.zqp_events.emplace(64);
        // Subscribed before any pass runs, so that events sent by the first pass are received.
        stops = loop.stop_events->subscribe();
        zqp_stops = loop.zqp_events->subscribe();
        // Register index 0 is PC. The events and the checks for an unchanged machine look for this
        // 0x8123 again.
        machine->set_register(0, 0x8123);
    }

    // Queues a request built around its reply sender.
    template <typename T, typename Make>
    Pending<T> send(Make make) {
        // The caller's lambda gets the sender and builds the request alternative around it. T must
        // therefore be the reply type of that alternative: Done, Bytes, a single byte or the
        // five-byte clip array.
        auto [sender, receiver] = debugger::remote::make_reply_channel<T>();
        dzrp->send(DzrpRequest{make(std::move(sender))});
        return Pending<T>{std::move(receiver)};
    }
    // Queues one ZQP line with its own reply channel. Dropping the returned Pending does not take
    // the line out of the queue.
    Pending<std::string> line(std::string text) {
        auto [sender, receiver] = debugger::remote::make_reply_channel<std::string>();
        zqp->send(ZqpRequest{std::move(text), std::move(sender)});
        return Pending<std::string>{std::move(receiver)};
    }
    // Drains what has arrived since the last call, so a second call shows just the newer events.
    // Checks for "no further event" rely on this.
    std::vector<StopEvent> stop_events() { return test_support::received_so_far(*stops); }
    std::vector<ZqpEvent::Stopped> zqp_events() {
        std::vector<ZqpEvent::Stopped> out;
        for (const ZqpEvent& event : test_support::received_so_far(*zqp_stops)) {
            // std::get throws if the event is of another kind, so an unexpected kind fails the
            // test instead of being skipped.
            out.push_back(std::get<ZqpEvent::Stopped>(event.event));
        }
        return out;
    }

    // Declared first and so destroyed last: the senders and subscriptions below go away before the
    // loop that holds the other ends.
    frame_loop::FrameLoop loop;
    // Not owning: loop.machine owns the probe.
    ProbeMachine* machine = nullptr;
    std::optional<debugger::remote::RequestSender<DzrpRequest>> dzrp;
    std::optional<debugger::remote::RequestSender<ZqpRequest>> zqp;
    std::unique_ptr<debugger::remote::BroadcastReceiver<StopEvent>> stops;
    std::unique_ptr<debugger::remote::BroadcastReceiver<ZqpEvent>> zqp_stops;
};

// Three ways of having nothing to do must all report false: open but empty queues, queues whose
// senders are gone, and a loop that was never given queues.
TEST_F(RequestPass, AnEmptyPassServesNothing) {
    EXPECT_FALSE(execute_requests(loop));
    dzrp.reset();
    zqp.reset();
    EXPECT_FALSE(execute_requests(loop)) << "closed queues";
    frame_loop::FrameLoop without_queues;
    without_queues.machine = std::make_unique<ProbeMachine>();
    EXPECT_FALSE(execute_requests(without_queues));
}

TEST_F(RequestPass, WhileAnotherControllerHoldsControlOnlyReadsPass) {
    // The holder is set directly, without a ZQP line, so no pause happens and the machine counts
    // as running throughout.
    loop.session.control.holder = "zqp";
    // Shows up in the refusal events as page_plus_one, that is 9 + 1 = 10.
    machine->page = 9;
    // From here to GetNextReg the requests are reads, which are answered whoever holds control.
    auto registers = send<Bytes>([](auto r) { return DzrpRequest::GetRegisters{std::move(r)}; });
    auto memory = send<Bytes>([](auto r) { return DzrpRequest::ReadMemory{0x8000, 2, std::move(r)}; });
    auto sprites = send<Bytes>([](auto r) { return DzrpRequest::GetSprites{0, 1, std::move(r)}; });
    auto patterns = send<Bytes>([](auto r) { return DzrpRequest::GetSpritePatterns{0, 1, std::move(r)}; });
    auto palette = send<Bytes>([](auto r) { return DzrpRequest::GetSpritePalette{std::move(r)}; });
    auto clip = send<std::array<std::uint8_t, 5>>([](auto r) { return DzrpRequest::GetSpriteClip{std::move(r)}; });
    auto nextreg = send<std::uint8_t>([](auto r) { return DzrpRequest::GetNextReg{0, std::move(r)}; });
    // The first of four requests that need control. Had it run, PC would be 0x1234 at the end.
    auto set = send<Done>([](auto r) { return DzrpRequest::SetRegister{0, 0x1234, std::move(r)}; });
    auto init = send<Bytes>([](auto r) { return DzrpRequest::Init{std::move(r)}; });
    // A port read is refused along with the writes: it does not count as one of the permitted
    // reads.
    auto port = send<std::uint8_t>([](auto r) { return DzrpRequest::PortRead{0xFE, std::move(r)}; });
    auto exec = send<Bytes>([](auto r) { return DzrpRequest::ExecAsm{{0x3E, 0x05}, std::move(r)}; });
    // Carries no reply sender and adds no refusal event. It must not release a holder other than
    // DZRP.
    dzrp->send(DzrpRequest{DzrpRequest::ClientGone{}});

    EXPECT_TRUE(execute_requests(loop));
    // An unanswered request becomes an empty Bytes here, so the check fails on size 0 instead of
    // throwing.
    EXPECT_EQ(registers.value().value_or(Bytes{}).size(), 31u);
    EXPECT_EQ(memory.value(), (Bytes{0, 0}));
    EXPECT_TRUE(sprites.value());
    EXPECT_TRUE(patterns.value());
    EXPECT_TRUE(palette.value());
    EXPECT_TRUE(clip.value());
    EXPECT_TRUE(nextreg.value());
    // A refused request gets no reply value: its channel is closed, and the reason travels
    // separately as a stop event.
    EXPECT_TRUE(set.closed());
    EXPECT_TRUE(init.closed());
    EXPECT_TRUE(port.closed());
    EXPECT_TRUE(exec.closed());

    EXPECT_EQ(machine->pc(), 0x8123);
    EXPECT_FALSE(loop.session.paused) << "a refused CMD_INIT does not pause";
    EXPECT_EQ(loop.session.control.holder, "zqp") << "the DZRP client's departure leaves another holder";
    const auto refusals = stop_events();
    // One event for each refused request: SetRegister, Init, PortRead and ExecAsm. The seven reads
    // and ClientGone add none.
    ASSERT_EQ(refusals.size(), 4u);
    for (const StopEvent& event : refusals) {
        EXPECT_EQ(event.reason, "control held by zqp");
        EXPECT_EQ(event.pc, 0x8123);
        // Refusals carry 255, which sets them apart from a real pause, reported with 1 in a later
        // test.
        EXPECT_EQ(event.break_reason, 255);
        EXPECT_EQ(event.page_plus_one, 10);
    }
}

TEST_F(RequestPass, ARefusedRequestAloneCountsAsServed) {
    loop.session.control.holder = "mcp/agent";
    auto set = send<Done>([](auto r) { return DzrpRequest::SetRegister{0, 0x1234, std::move(r)}; });
    EXPECT_TRUE(execute_requests(loop));
    EXPECT_TRUE(set.closed());
    EXPECT_EQ(stop_events().at(0).reason, "control held by mcp/agent");
    // The refused request was taken off the queue by the first pass. It is not retried, so the
    // second pass has nothing to serve.
    EXPECT_FALSE(execute_requests(loop));
}

TEST_F(RequestPass, WithNobodyOrDzrpHoldingControlEveryRequestRuns) {
    using Holder = std::optional<std::string>;
    for (const Holder& holder : {Holder{}, Holder{"dzrp"}}) {
        // Init pauses the session, so the second round needs a fresh one for its check of paused
        // to mean anything.
        loop.session = {};
        loop.session.control.holder = holder;
        auto set = send<Done>([](auto r) { return DzrpRequest::SetRegister{0, 0x4000, std::move(r)}; });
        auto init = send<Bytes>([](auto r) { return DzrpRequest::Init{std::move(r)}; });
        EXPECT_TRUE(execute_requests(loop));
        EXPECT_TRUE(set.value());
        EXPECT_TRUE(init.value());
        EXPECT_EQ(machine->pc(), 0x4000);
        EXPECT_TRUE(loop.session.paused);
        // Neither a refusal nor the pause made by Init is broadcast here, unlike a pause caused by
        // a ZQP line.
        EXPECT_TRUE(stop_events().empty());
    }
}

// The pass hands the program's stop flag to EXEC_ASM: a snippet that never
// returns ends at once once the program is stopping.
TEST_F(RequestPass, ASnippetSeesTheProgramStopping) {
    test_support::LogCapture log{"frontend::dzrp"};
    // The stop flag lives in the shared state, so the loop needs one before the pass can hand the
    // flag to EXEC_ASM.
    loop.shared = std::make_shared<session::SharedState>();
    loop.shared->stopping = true;
    // EXEC_ASM refuses a running machine with error 2, so without the pause the snippet would
    // never start.
    loop.session.pause();
    auto exec = send<Bytes>([](auto r) { return DzrpRequest::ExecAsm{{0x18, 0xFE}, std::move(r)}; });  // JR $
    EXPECT_TRUE(execute_requests(loop));
    const auto reply = exec.value();
    ASSERT_TRUE(reply);
    // Error 3 is the code for an abandoned snippet, the same as when the instruction or time limit
    // ends it.
    EXPECT_EQ(reply->front(), 3);
    EXPECT_TRUE(log.has(spdlog::level::warn,
                        "dzrp: EXEC_ASM snippet abandoned after 4096 instructions: the program is stopping"));
    // PC is restored after the abandoned snippet, although the jump loop was running in the
    // borrowed area.
    EXPECT_EQ(machine->pc(), 0x8123);
}

TEST_F(RequestPass, DzrpRequestsAreServedBeforeTheZqpLinesOfThePass) {
    // Queued first on purpose: the order between the queues is fixed by the pass, not by arrival.
    // Were this line served first, zqp would hold control and the SetRegister below would be
    // refused.
    auto acquire = line("control acquire");
    auto set = send<Done>([](auto r) { return DzrpRequest::SetRegister{0, 0x4000, std::move(r)}; });
    EXPECT_TRUE(execute_requests(loop));
    EXPECT_TRUE(set.value()) << "served before zqp took control";
    EXPECT_EQ(acquire.value(), R"({"controller":"zqp","owner":"zqp"})");
    EXPECT_EQ(loop.session.control.holder, "zqp");
}

TEST_F(RequestPass, AZqpLineThatPausesARunningMachineTellsBothKindsOfClient) {
    // One frame moves the frame counter to 1, the value expected in the ZQP event. PC is then set
    // again so that the event's address is known whatever the frame did to it.
    machine->run_frame();
    machine->set_register(0, 0x8123);
    auto first = line("control acquire");
    EXPECT_TRUE(execute_requests(loop));
    EXPECT_TRUE(first.value());
    // This local hides the fixture's receiver of the same name. stop_events() is a member function
    // and still reads the receiver.
    const auto stops = stop_events();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].reason, "pause");
    EXPECT_EQ(stops[0].pc, 0x8123);
    // A pause by a client is reported with break reason 1 to DZRP and as StopReason::Pause to ZQP.
    EXPECT_EQ(stops[0].break_reason, 1);
    const auto stopped = zqp_events();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].reason, StopReason::Pause);
    EXPECT_EQ(stopped[0].pc, 0x8123);
    EXPECT_EQ(stopped[0].frame, 1u);
    // Both stay empty because neither a breakpoint nor an assertion caused this stop.
    EXPECT_FALSE(stopped[0].breakpoint_id);
    EXPECT_FALSE(stopped[0].assertion);

    // The same holder may acquire again and gets an answer, but the machine is already paused, so
    // no second stop is announced.
    auto again = line("control acquire");
    EXPECT_TRUE(execute_requests(loop));
    EXPECT_TRUE(again.value());
    EXPECT_TRUE(stop_events().empty()) << "already paused";
    EXPECT_TRUE(zqp_events().empty());
}

TEST_F(RequestPass, ThePauseEventGivesTheSourceLineOnlyWhereTheIndexListsThePage) {
    const auto sld = test_support::source_dir() / "tests/debugger/fixtures/game.sld";
    ASSERT_TRUE(machine->load_sld(std::span(&sld, 1)));
    machine->set_register(0, 0xC003);  // listed in page 40 only
    // Pairs a current page with the expected source. With no page known the address alone is
    // enough for a match. Page 7 is known but not listed for 0xC003, so the event must name no
    // line.
    const std::pair<std::optional<std::uint8_t>, std::optional<std::string>> cases[] = {
        {std::nullopt, "player.asm:5"},
        {40, "player.asm:5"},
        {7, std::nullopt},
    };
    for (const auto& [page, source] : cases) {
        // Clears the pause of the previous round. Otherwise the acquire would find a paused
        // machine, send no event, and at(0) would throw.
        loop.session = {};
        machine->page = page;
        // The reply is not needed, so its receiver is dropped at once. The event is what the test
        // reads.
        line("control acquire");
        EXPECT_TRUE(execute_requests(loop));
        EXPECT_EQ(zqp_events().at(0).source, source);
    }
}

TEST_F(RequestPass, LinesBeginningWithABraceGoToTheStructuredLayer) {
    // Just the beginnings are compared, which keeps the frame number out of it. Leading spaces
    // before the brace still select the structured layer, while a brace further in, as in "x{",
    // leaves the line a text command.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":1,"command":"frame"})", R"({"id":1,"result":{"data":{"frame":)"},
        {R"(  {"id":1})", R"({"error":{"code":"invalid_request","message":"missing field `command`)"},
        {"help", "commands:"},
        {"x{", "error: unknown command 'x{'"},
    };
    for (const auto& [text, beginning] : cases) {
        auto reply = line(text);
        EXPECT_TRUE(execute_requests(loop));
        const std::string got = reply.value().value_or("");
        EXPECT_TRUE(got.starts_with(beginning)) << text << " → " << got;
    }
}

// A script's value reaches a text client as one reply that no line of it can
// take for an event; other text replies keep their lines, and a JSON client
// gets the value as it is, in a JSON string.
TEST_F(RequestPass, ScriptRepliesToTextLinesStayOneReply) {
    loop.script = debugger::script::build_script_engine();
    struct Case {
        std::string line;
        std::string reply;  // whole, or a part with `part`
        bool part = false;
    };
    // For text clients line feed, NUL, CR and ESC become \x escapes, while a tab stays. A star is
    // escaped as \x2A when it opens the reply. In the first row it follows an escaped line feed
    // and no longer begins a line, so it stays. Help keeps its real line breaks, and JSON writes
    // the line feed as \n with the star untouched.
    const Case cases[] = {
        {"script eval 'a'..string.char(10,10)..'*stopped pc=1234 reason=bp id=1'..string.char(10)",
         R"(a\x0A\x0A*stopped pc=1234 reason=bp id=1\x0A)"},
        {"script eval 'x'..string.char(0,13,27,9)..'[2J'", "x\\x00\\x0D\\x1B\t[2J"},
        {"SCRIPT eval '*stopped pc=1234 reason=bp'", R"(\x2Astopped pc=1234 reason=bp)"},
        {"help", "commands:\n", true},
        {R"j({"id":3,"command":"script eval '*'..string.char(10)"})j", R"("text":"*\n")", true},
    };
    for (const Case& c : cases) {
        auto reply = line(c.line);
        EXPECT_TRUE(execute_requests(loop));
        const std::string got = reply.value().value_or("");
        if (c.part) {
            EXPECT_NE(got.find(c.reply), std::string::npos) << c.line << " → " << got;
        } else {
            EXPECT_EQ(got, c.reply) << c.line;
        }
    }
}

// While start-up waits at a dialog there is no machine: Init, help and quit
// are answered at once, everything else gets an error saying why (a DZRP
// request that has no error reply gets its fallback).
TEST_F(RequestPass, WithoutAMachineTheClientsAreToldNoneRunsYet) {
    auto init = send<Bytes>([](auto r) { return DzrpRequest::Init{std::move(r)}; });
    auto registers = send<Bytes>([](auto r) { return DzrpRequest::GetRegisters{std::move(r)}; });
    auto help = line("HELP");
    auto regs = line("regs");
    auto quit = line("q");
    auto request = line(R"({"id": 7, "command": "regs"})");
    auto broken = line("{");
    // The waiting side needs just the two queues, the machine kind and the text of what it waits
    // for. No machine or session is passed in.
    frame_loop::WaitingClients clients{*loop.dzrp_requests, *loop.zqp_requests, machines::MachineKind::SpectrumNext,
                                       "No bootable SD card"};
    answer_without_machine(clients);

    const std::string why = "no machine is running yet (No bootable SD card)";
    // The expected Init reply is five leading bytes, then the reason as text, then a terminating
    // zero byte.
    Bytes expected{1, 2, 1, 0, 4};
    expected.insert(expected.end(), why.begin(), why.end());
    expected.push_back(0);
    EXPECT_EQ(init.value(), expected);
    EXPECT_TRUE(registers.closed()) << "the server sends its fallback";
    EXPECT_EQ(help.value(), std::string(zqp::help_text()));
    EXPECT_EQ(regs.value(), "error: " + why);
    // Quit works without a machine too: the reply is the marker text itself, not an error.
    EXPECT_EQ(quit.value(), std::string(debugger::zqp::close_marker));
    EXPECT_EQ(request.value(),
              R"json({"error":{"code":"command_failed","message":"no machine is running yet (No bootable SD card)"},"id":7})json");
    // Taken into a local first, because value() moves the reply out and the text is needed both
    // for the check and for its failure message.
    const std::optional<std::string> broken_reply = broken.value();
    ASSERT_TRUE(broken_reply);
    EXPECT_TRUE(broken_reply->starts_with(R"({"error":{"code":"invalid_request")")) << *broken_reply;

    // With nothing named to wait for, the message must drop the brackets as well, not end in an
    // empty pair.
    clients.waiting_for.clear();
    auto plain = line("bp add pc 8000");
    answer_without_machine(clients);
    EXPECT_EQ(plain.value(), "error: no machine is running yet");
}

// A switch is answered once the loop has carried it out, with how it ended;
// other requests are served meanwhile.
TEST_F(RequestPass, AMachineSwitchIsAnsweredWithHowItEnded) {
    struct Row {
        const char* what;
        // Plays the part of the loop: each function ends the pending switch record in one of the
        // ways it can end.
        void (*finish)(session::MachineSwitch& record);
        const char* reply;
    };
    // mark_failed() leads to a reply with "cannot switch to 128k: " before its reason, whereas the
    // text given to fail() is passed on with just "error: " in front.
    const Row rows[] = {
        {"built", [](session::MachineSwitch& r) { r.mark_done(); }, "machine -> 128k"},
        {"build failed", [](session::MachineSwitch& r) { r.mark_failed("failed to read ROM: 128-0.rom: gone"); },
         "error: cannot switch to 128k: failed to read ROM: 128-0.rom: gone"},
        {"cancelled", [](session::MachineSwitch& r) { r.fail("machine switch cancelled by reset"); },
         "error: machine switch cancelled by reset"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto asked = line("machine 128k");
        EXPECT_TRUE(execute_requests(loop));
        EXPECT_EQ(asked.value(), std::nullopt) << "no answer while the switch is pending";
        // The pass only records the wanted kind on the loop. No machine is built here, so the
        // answer has to wait.
        EXPECT_EQ(loop.client_machine_request, machines::MachineKind::Spectrum128K);
        auto other = line("frame");
        EXPECT_TRUE(execute_requests(loop)) << "a waiting reply keeps the pass busy";
        EXPECT_TRUE(other.value().has_value());
        // The record is finished between two passes, and it takes the next pass to notice that and
        // send the reply.
        row.finish(loop.session.machine_switch);
        EXPECT_TRUE(execute_requests(loop));
        EXPECT_EQ(asked.value(), row.reply);
        EXPECT_FALSE(execute_requests(loop)) << "nothing waits any more";
    }
}

// The pass that takes a symbol or SLD load, as a text line or a JSON
// request, only starts it: the file is read and parsed away from the
// emulation thread and put in on a later pass, which answers.
TEST_F(RequestPass, ASymbolFileIsLoadedOffThePassThatAskedForIt) {
    const auto dir = test_support::scratch_dir("pass_symbols");
    struct Row {
        bool json;
        std::string command;  // and the file's name
        std::string text;     // its text; empty: no such file
        std::string symbol;   // defined by it
    };
    // Both commands are tried as text and as JSON, each with a symbol of its own, so a symbol left
    // from an earlier row cannot make a later one pass. The last row has no text, so its file is
    // never written and the load must fail.
    const Row rows[] = {
        {false, "sld", "|SLD.data.version|1\nm.asm|3||0|-1|32768|L|,start,\n", "start"},
        {false, "symbols", "loop\t$9000\n", "loop"},
        {true, "sld", "|SLD.data.version|1\nm.asm|3||0|-1|32768|L|,begin,\n", "begin"},
        {true, "symbols", "again\t$9000\n", "again"},
        {true, "sld", "", ""},
    };
    // Numbers the files, so that each row loads a path of its own, and serves as the id of the
    // JSON requests.
    int id = 0;
    for (const Row& row : rows) {
        const std::string path = (dir / fmt::format("{}{}", row.command, ++id)).string();
        SCOPED_TRACE(path);
        if (!row.text.empty()) test_support::write_text(path, row.text);
        const std::string command = row.command + " " + path;
        // Doubled braces are fmt's escape for a single one: the first request of this form reads
        // {"id":3,"command":"sld ..."}.
        auto reply = line(row.json ? fmt::format(R"({{"id":{},"command":"{}"}})", id, command) : command);
        EXPECT_TRUE(execute_requests(loop));
        EXPECT_EQ(reply.value(), std::nullopt) << "not answered by the pass that took it";
        if (!row.symbol.empty()) EXPECT_FALSE(machine->resolve_symbol(row.symbol)) << "not loaded by that pass";
        std::optional<std::string> got;
        // The load finishes at a time the test does not control, so passes are repeated with a
        // millisecond's sleep between them, up to 10,000 times. Each pass must report true, since
        // a reply still waiting counts as work.
        for (int pass = 0; pass < 10000 && !got; ++pass) {
            EXPECT_TRUE(execute_requests(loop));
            got = reply.value();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(got.has_value());
        const std::string text = fmt::format("loaded {} ({})", path, row.command == "sld" ? "sld" : "symbols");
        // The missing file is asked for as JSON, so its failure arrives as a command_failed
        // object. The system's own wording after the path is not compared.
        if (row.symbol.empty()) {
            EXPECT_TRUE(got->starts_with(fmt::format(
                R"({{"error":{{"code":"command_failed","message":"sld error: failed to read {}: )", path)))
                << *got;
        } else if (row.json) {
            // Start and end of the JSON are checked separately, leaving the fields between them
            // open.
            EXPECT_TRUE(got->starts_with(fmt::format(R"({{"id":{},"result":{{)", id))) << *got;
            EXPECT_TRUE(got->ends_with(fmt::format(R"("text":"{}"}}}})", text))) << *got;
        } else {
            EXPECT_EQ(*got, text);
        }
        if (!row.symbol.empty()) EXPECT_TRUE(machine->resolve_symbol(row.symbol));
    }
}

// Texts read from files reach a text client with their controls escaped:
// one request, one reply.
TEST_F(RequestPass, FileTextsInTextRepliesAreEscaped) {
    const auto dir = test_support::scratch_dir("pass_escapes");
    const auto sld = dir / "crafted.sld";
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // and the 2 of "2J" would become part of it. The bytes C2 9B are the UTF-8 form of control
    // character U+009B, so the escaping has to catch more than the ASCII controls.
    test_support::write_text(sld, "|SLD.data.version|1\n"
                                  "pr\rog\x1b[31m.asm|3||0|-1|32768|L|,start,,+f\xc2\x9b" "2J\n");
    ASSERT_TRUE(machine->load_sld(std::span(&sld, 1)));
    const auto bad = (dir / "bad.sld").string();
    // The second line has a single separator and so two fields, which makes the parser quote it in
    // its error, controls included.
    test_support::write_text(bad, "|SLD.data.version|1\na\x1b[2J\x07|b\n");
    const std::pair<std::string, std::string> cases[] = {
        {"sym start", R"(start addr=8000 traits=f\xC2\x9B2J at=pr\x0Dog\x1B[31m.asm:3)"},
        {"sld " + bad, R"(sld error: line 2: expected at least 7 fields, found 2: a\x1B[2J\x07|b)"},
    };
    for (const auto& [text, expected] : cases) {
        auto reply = line(text);
        std::optional<std::string> got;
        // The symbol query and the file load share this loop: the load is answered on a later pass
        // than the one that takes it.
        for (int pass = 0; pass < 10000 && !got; ++pass) {
            execute_requests(loop);
            got = reply.value();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // If no answer ever came, got is still empty and differs from the expected text, so
        // running out of passes fails here too.
        EXPECT_EQ(got, expected) << text;
    }
}

}  // namespace
}  // namespace frontend::dzrp
