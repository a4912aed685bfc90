// The ZQP server on loopback: transcripts with socat and nc, with a test
// thread in place of the emulation thread.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/listening_ports.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/server_fixture.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/zqp/server.hpp"
#include "debugger/zqp/socat_client.hpp"
#include "support/eventually.hpp"
#include "support/paths.hpp"

namespace debugger::zqp {
namespace {

using namespace std::chrono_literals;
using remote::StopReason;
using remote::ZqpEvent;
using remote::ZqpRequest;

// A std::string, so that the expected transcripts can be joined to it with +.
const std::string greeting_text(greeting);

// Stands in for the emulation thread: records each line and answers it.
//   quit → the close marker; drop → no reply; hold → "ok: hold" once
//   released; empty → ""; lf → a reply
//   ending in a line feed; stop bp / stop src → "ok", then a stop event;
//   burst N → N stop events (pc 1, 2, …), then "ok"; log → a script log
//   line, then "ok"; a JSON line → {"ok":true}; anything else → "ok: <line>".
class TestEmulation {
public:
    // The thread uses channels by reference, so they must outlive this object. It is the only
    // receiver of requests here; the test thread looks at the results through the locked methods
    // below.
    explicit TestEmulation(remote::DebugChannels& channels)
        : zqp_events_(channels.zqp_events), script_log_(channels.script_log), thread_([this, &channels] {
              while (!done_) {
                  // The 10 ms limit lets the loop see done_ without a wake-up of its own.
                  channels.request_waker->wait_until(std::chrono::steady_clock::now() + 10ms);
                  // Takes all that is queued before waiting again, since one wake-up may stand for
                  // several requests.
                  for (;;) {
                      auto received = channels.zqp_receiver.try_receive();
                      if (!std::holds_alternative<ZqpRequest>(received)) break;
                      serve(std::move(std::get<ZqpRequest>(received)));
                  }
              }
          }) {}
    // The thread must end before the members it uses are destroyed, and destroying a std::thread
    // that is still joinable would terminate the program.
    ~TestEmulation() {
        done_ = true;
        thread_.join();
    }

    // Returns a copy made under the lock, because the thread may append while the caller looks
    // through it.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Answers the held line.
    void release() {
        std::lock_guard lock(mutex_);
        // Sending uses up the reply, so it can be answered once. The reset afterwards makes a
        // further release do nothing.
        if (held_) std::move(*held_).send("ok: hold");
        held_.reset();
    }
    // Waits for `line` to be queued.
    bool received(const std::string& line) const {
        return test_support::eventually([&] {
            const auto all = lines();
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }
    // Waits for the departure line.
    bool departed() const {
        return test_support::eventually([&] {
            const auto all = lines();
            return std::find(all.begin(), all.end(), std::string(departure_line)) != all.end();
        });
    }

private:
    void serve(ZqpRequest request) {
        {
            // The lock ends with this block because the hold branch locks the same mutex again,
            // which would deadlock if it were still held. Recording comes before answering, so a
            // client that has its reply can count on finding its line in lines().
            std::lock_guard lock(mutex_);
            lines_.push_back(request.line);
        }
        // Refers into request. The branches below move only the reply out of it, so the text stays
        // valid up to the last send.
        const std::string& line = request.line;
        // Returning destroys the request with its reply unsent, which for drop is the whole point
        // of the command.
        if (line == departure_line || line == "drop") return;
        if (line == "hold") {
            std::lock_guard lock(mutex_);
            // Only the reply is kept, not the thread: later lines are served while this one waits.
            // That lets a test have a long command and a second client at the same time.
            held_.emplace(std::move(request.reply));
            return;
        }
        if (line == "quit") return std::move(request.reply).send(std::string(close_marker));
        if (line == "empty") return std::move(request.reply).send("");
        if (line == "lf") return std::move(request.reply).send("ends with a line feed\n");
        if (line == "stop bp" || line == "stop src") {
            std::optional<std::string> source;
            if (line == "stop src") source = "f.asm:12";
            // The event is sent before the reply, yet the tests read the reply first. The order
            // they check is therefore kept by the server and does not come from here.
            zqp_events_.send({ZqpEvent::Stopped{0x8000, StopReason::Breakpoint, 3, source, 50, std::nullopt}});
            return std::move(request.reply).send("ok");
        }
        if (line.starts_with("burst ")) {
            const int count = std::stoi(line.substr(6));
            for (int i = 1; i <= count; ++i) {
                // The pc and the frame both carry the number of the event, so a test can tell from
                // the first one it receives how many were lost.
                zqp_events_.send({ZqpEvent::Stopped{static_cast<std::uint16_t>(i), StopReason::Step, std::nullopt,
                                                    std::nullopt, static_cast<std::uint32_t>(i), std::nullopt}});
            }
            return std::move(request.reply).send("ok");
        }
        if (line == "log") {
            // The message is 10 bytes long against 40 original bytes, so JSON clients see it
            // marked as truncated. The tab and DEL show the escaping.
            script_log_.send({ZqpEvent::ScriptLog{0x8000, 12, "on_frame", "tab\there \x7f", ZqpEvent::Level::Info, 40}});
            return std::move(request.reply).send("ok");
        }
        if (line.starts_with("{")) return std::move(request.reply).send("{\"ok\":true}");
        std::move(request.reply).send("ok: " + line);
    }

    remote::BroadcastSender<ZqpEvent> zqp_events_;
    remote::BroadcastSender<ZqpEvent> script_log_;
    std::atomic<bool> done_{false};
    // Guards lines_ and held_, which the test thread and the emulation thread share. It is mutable
    // so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<remote::ReplySender<std::string>> held_;
    // Declared last because members are initialised in this order and the thread uses the others
    // as soon as it starts.
    std::thread thread_;
};

// Gives each test its own channels, emulation thread and server on loopback. Tests act as clients
// through port_, then look at what reached the emulation thread and at what was logged.
class ZqpServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto channels = remote::make_debug_channels();
        ASSERT_TRUE(channels.ok());
        channels_.emplace(std::move(channels).value());
        // Port 0 lets the system pick a free one, so tests do not collide; the real number is read
        // back below.
        auto listener = remote::bind_debug_listener("zqp", "127.0.0.1", 0);
        ASSERT_TRUE(listener);
        port_ = listener->port();
        emulation_.emplace(*channels_);
        // The listener moves into the closure, while the channel ends are copied and stay usable
        // here. The closure is mutable because it moves all of them on into serve, so it can run
        // only once.
        auto server = remote::ServerThread::start(
            [listener = std::move(*listener), requests = channels_->zqp_requests, events = channels_->zqp_events,
             log = channels_->script_log](const remote::Waker& stop) mutable {
                serve(std::move(listener), std::move(requests), std::move(events), std::move(log), stop);
            });
        ASSERT_TRUE(server.ok());
        server_ = std::move(server).value();
    }
    void TearDown() override {
        // The server stops first, while a thread is still there to answer its requests. The
        // emulation thread refers to channels_, so it must end before they go.
        server_.reset();
        emulation_.reset();
    }

    // Pipes `input` (printf escapes) into socat and returns all it printed.
    std::string transcript(const std::string& input) const {
        std::string output;
        test_support::run_command(fmt::format("printf '{}' | socat -t5 - TCP:127.0.0.1:{}", input, port_), &output);
        return output;
    }
    // Leaves out the departure lines, which arrive when a client goes and would make a comparison
    // depend on timing.
    std::vector<std::string> queued() const {
        std::vector<std::string> lines = emulation_->lines();
        std::erase(lines, std::string(departure_line));
        return lines;
    }

    remote_test::LogCapture log_{"debugger::zqp", "quorlan"};
    std::optional<remote::DebugChannels> channels_;
    std::optional<TestEmulation> emulation_;
    std::unique_ptr<remote::ServerThread> server_;
    std::uint16_t port_ = 0;
};

TEST_F(ZqpServer, GreetsWithFortyFiveBytesAndQueuesTrimmedLines) {
    EXPECT_EQ(greeting_text.size(), 45u);
    EXPECT_EQ(transcript(""), greeting_text);
    // Six lines go in, four with help and two of white space only. The blank ones are neither
    // queued nor answered, so four replies come back.
    EXPECT_EQ(transcript("help\\r\\nhelp\\n   help  \\t\\n\\n \\t \\r\\nhelp"),
              greeting_text + "ok: help\n\nok: help\n\nok: help\n\nok: help\n\n")
        << "the last line needs no line feed";
    EXPECT_EQ(queued(), (std::vector<std::string>(4, "help")));
    EXPECT_TRUE(emulation_->departed());
    EXPECT_TRUE(log_.has(spdlog::level::info, "zqp: client disconnected"));
}

TEST_F(ZqpServer, RepliesEndWithExactlyOneEmptyLine) {
    // The first reply brings its own line feed and gets one more, the empty reply becomes two line
    // feeds alone, and x gets two. A client can thus read up to the first empty line whatever the
    // reply was.
    EXPECT_EQ(transcript("lf\\nempty\\nx\\n"),
              greeting_text + "ends with a line feed\n\n" + "\n\n" + "ok: x\n\n");
}

// A line that is not UTF-8 is answered with where it breaks, in the form
// the client reads, and the connection then closes.
TEST_F(ZqpServer, InvalidUtf8IsAnsweredWithItsOffsetThenCloses) {
    // Octal 377 is the byte 0xFF, which is never valid in UTF-8. The line before it is still
    // answered, while two is neither answered nor queued.
    EXPECT_EQ(transcript("one\\nbad \\377\\ntwo\\n"),
              greeting_text + "ok: one\n\n" + "error: invalid UTF-8 at byte 4 of the line\n\n");
    EXPECT_EQ(queued(), (std::vector<std::string>{"one"}));
    EXPECT_TRUE(emulation_->departed());
    EXPECT_TRUE(log_.has(spdlog::level::warn, "zqp: invalid UTF-8 at byte 4 of the line — closing"));

    // After a JSON line the same kind of failure is reported as a JSON object. Octal 300 is 0xC0,
    // invalid at byte 0. The braces reach the server unchanged because the input is an argument to
    // fmt, not its format.
    EXPECT_EQ(transcript("{}\\n\\300\\ntwo\\n"),
              greeting_text + "{\"ok\":true}\n\n" +
                  R"({"error":{"code":"invalid_request","message":"invalid UTF-8 at byte 0 of the line"},"id":null})"
                  "\n\n");
}

TEST_F(ZqpServer, QuitSaysByeClosesAndQueuesTheDeparture) {
    zqp_test::SocatClient client(port_);
    EXPECT_EQ(client.read_until("\n\n"), greeting_text);
    // The second line goes out together with quit, so it may well be in the server's buffer
    // already. It must not be queued all the same.
    client.send("quit\nafter\n");
    client.close_input();
    EXPECT_EQ(client.read_to_end(), "bye\n\n");
    // Waits for the departure before looking at the queue, so that a wrongly queued line would
    // have had its chance to appear.
    EXPECT_TRUE(emulation_->departed());
    EXPECT_EQ(queued(), (std::vector<std::string>{"quit"}));
}

TEST_F(ZqpServer, ADroppedRequestEndsTheClient) {
    // The emulation thread destroys the request for drop unanswered. The client then gets nothing
    // more, not even a reply to the line after it.
    EXPECT_EQ(transcript("drop\\nnext\\n"), greeting_text);
    EXPECT_TRUE(emulation_->departed());
}

TEST_F(ZqpServer, ASecondClientGetsTheBusyTextAndTheFirstGoesOn) {
    zqp_test::SocatClient first(port_);
    // Having the greeting shows that this client holds the slot before the second one tries.
    EXPECT_EQ(first.read_until("\n\n"), greeting_text);
    std::string second;
    // With no input for nc, all that it prints was sent by the server unasked.
    test_support::run_command(fmt::format("nc 127.0.0.1 {} </dev/null", port_), &second);
    EXPECT_EQ(second, "*busy -- ZQP serves one client at a time\n\n");
    first.send("still here\n");
    EXPECT_EQ(first.read_until("\n\n"), "ok: still here\n\n");
    // The system picks the port of the refused client, so only the text around it can be compared.
    bool refused = false;
    for (const auto& line : log_.lines()) {
        refused |= line.text.starts_with("zqp: refused 127.0.0.1:") &&
                   line.text.ends_with(" — a client is already connected");
    }
    EXPECT_TRUE(refused);
}

// A client that leaves while its command runs frees the slot at once; its
// departure reaches the emulation thread after that command and before the
// next client's lines, and a client that only closed its sending side
// still gets the reply.
TEST_F(ZqpServer, AClientThatLeavesDuringALongCommandFreesTheSlot) {
    const auto connect = [&] {
        const int fd = remote_test::connect_loopback(port_);
        // Makes a missing reply fail the test after a minute instead of blocking it for good.
        const timeval patience{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        return fd;
    };
    // Reads one byte at a time so that nothing behind the empty line is taken from the socket. A
    // time-out or a closed connection returns what has come so far.
    const auto read_reply = [](int fd) {
        std::string text;
        char byte = 0;
        while (!text.ends_with("\n\n") && ::recv(fd, &byte, 1, 0) == 1) text += byte;
        return text;
    };
    for (const bool half_close : {false, true}) {
        SCOPED_TRACE(half_close ? "sending side shut" : "closed");
        const int first = connect();
        ASSERT_GE(first, 0);
        ASSERT_EQ(read_reply(first), greeting_text);
        remote_test::send_all(first, "hold\n");
        // The client may leave only once its command is known to be running; otherwise the
        // departure could come before there was anything to wait for.
        ASSERT_TRUE(emulation_->received("hold"));
        if (half_close) {
            ::shutdown(first, SHUT_WR);
        } else {
            ::close(first);
        }
        const int second = connect();
        ASSERT_GE(second, 0);
        EXPECT_EQ(read_reply(second), greeting_text) << "the slot is free while the command runs";
        remote_test::send_all(second, "next\n");
        // The reply to hold is still outstanding here, so this one can come only if the second
        // client is served independently of it.
        EXPECT_EQ(read_reply(second), "ok: next\n\n");
        emulation_->release();
        if (half_close) {
            // The first client shut only its sending side, so it still gets its own reply,
            // although another client has been served since. The stream then ends.
            EXPECT_EQ(remote_test::read_to_end(first), "ok: hold\n\n");
            ::close(first);
        }
        ::close(second);
        // Waits for the full number of lines before comparing, as the last departure arrives some
        // time after the close. The order is what matters: the first departure stands before next.
        ASSERT_TRUE(test_support::eventually([&] { return emulation_->lines().size() == 4; }));
        EXPECT_EQ(emulation_->lines(),
                  (std::vector<std::string>{"hold", std::string(departure_line), "next", std::string(departure_line)}));
        // A new object starts the second round with no recorded lines. The old thread is joined
        // first, so two of them never take requests from the same channel.
        emulation_.reset();
        emulation_.emplace(*channels_);
    }
}

TEST_F(ZqpServer, TextClientsGetStopLinesAfterTheReply) {
    zqp_test::SocatClient client(port_);
    client.read_until("\n\n");
    // Were the log line passed on to this client, it would turn up in one of the reads below in
    // place of the expected text.
    client.send("log\n");
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    client.send("stop bp\n");
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    EXPECT_EQ(client.read_until("\n\n"), "*stopped pc=8000 reason=bp id=3\n\n");
    client.send("stop src\n");
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    EXPECT_EQ(client.read_until("\n\n"), "*stopped pc=8000 reason=bp id=3 at=f.asm:12\n\n");
    EXPECT_TRUE(client.quiet_for(100ms)) << "a text client never gets script log lines";
}

// Pushed objects must read the same after `jq -cS .` (compact, sorted keys).
void expect_canonical_json(const std::vector<std::string>& objects) {
    const auto file = test_support::scratch_dir("zqp-json") / "objects.jsonl";
    std::string all;
    for (const std::string& object : objects) all += object + "\n";
    test_support::write_text(file, all);
    std::string normalised;
    // jq prints one line per object in the order given, so the whole output can be compared with
    // the file. A difference in spacing, key order or escaping makes the two unequal.
    ASSERT_EQ(test_support::run_command("jq -cS . " + file.string(), &normalised), 0);
    EXPECT_EQ(normalised, all);
}

// Removes the two line feeds that end each message. Text cut short by a time-out stays as it is
// and then fails the comparison.
std::string without_empty_line(std::string text) {
    if (text.ends_with("\n\n")) text.resize(text.size() - 2);
    return text;
}

TEST_F(ZqpServer, AfterOneJsonLineEventsComeAsJsonWithSequenceAndLagReports) {
    zqp_test::SocatClient client(port_);
    client.read_until("\n\n");
    client.send("stop bp\n");
    client.read_until("\n\n");
    EXPECT_EQ(client.read_until("\n\n"), "*stopped pc=8000 reason=bp id=3\n\n");  // sequence 1

    // A line that opens with a brace turns this connection to JSON events, and a later text line
    // does not turn it back.
    client.send("{\"command\":\"status\"}\n");
    EXPECT_EQ(client.read_until("\n\n"), "{\"ok\":true}\n\n");
    std::vector<std::string> pushed;
    client.send("stop src\n");  // back to a text line: still JSON events
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    pushed.push_back(without_empty_line(client.read_until("\n\n")));
    // The number is 2 because the stop shown as text before the switch was counted as well.
    EXPECT_EQ(pushed.back(), R"({"assertion":null,"audio_capture":null,"breakpoint_id":3,"event":"stopped",)"
                             R"("frame":50,"pc":32768,"reason":"breakpoint","sequence":2,"source":"f.asm:12"})");
    client.send("log\n");
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    pushed.push_back(without_empty_line(client.read_until("\n\n")));
    EXPECT_EQ(pushed.back(), R"({"event":"script_log","frame":12,"handler":"on_frame","level":"info",)"
                             R"("message":"tab\there \u007f","original_bytes":40,"pc":32768,"sequence":3,)"
                             R"("truncated":true})");

    client.send("burst 69\n");  // 64 held, 5 lost
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    pushed.push_back(without_empty_line(client.read_until("\n\n")));
    // Three events came before the burst, so the five lost ones take numbers 4 to 8, and the
    // report carries the last. The exact count rests on the server leaving events in the channel
    // while a command runs.
    EXPECT_EQ(pushed.back(), R"({"count":5,"event":"lost","sequence":8})");
    // The burst goes on at pc 6 with number 9, hence pc + 3 throughout, up to 72 for pc 69.
    for (int pc = 6; pc <= 69; ++pc) {
        pushed.push_back(without_empty_line(client.read_until("\n\n")));
        // Doubled braces print as single ones in a fmt format.
        EXPECT_EQ(pushed.back(),
                  fmt::format(R"({{"assertion":null,"audio_capture":null,"breakpoint_id":null,"event":"stopped",)"
                              R"("frame":{},"pc":{},)"
                              R"("reason":"step","sequence":{},"source":null}})",
                              pc, pc, pc + 3));
    }
    expect_canonical_json(pushed);
}

TEST_F(ZqpServer, ATextClientsCounterAdvancesSilentlyOverLostEvents) {
    zqp_test::SocatClient client(port_);
    client.read_until("\n\n");
    client.send("burst 69\n");
    EXPECT_EQ(client.read_until("\n\n"), "ok\n\n");
    EXPECT_EQ(client.read_until("\n\n"), "*stopped pc=0006 reason=step\n\n") << "no report of the loss";
    // Takes the other 63 stop lines out of the way, so that the next read finds the reply to the
    // JSON line.
    for (int pc = 7; pc <= 69; ++pc) client.read_until("\n\n");
    client.send("{}\n");
    EXPECT_EQ(client.read_until("\n\n"), "{\"ok\":true}\n\n");
    client.send("stop bp\n");
    client.read_until("ok\n\n");
    // Text lines carry no number, so the switch to JSON is what makes the counter visible. The
    // burst used up 69, five of them lost; without counting the loss this event would be 65.
    EXPECT_NE(client.read_until("\n\n").find("\"sequence\":70,"), std::string::npos);
}

TEST_F(ZqpServer, ALineOverOneMebibyteClosesTheConnection) {
    const int client = remote_test::connect_loopback(port_);
    ASSERT_GE(client, 0);
    // Reads exactly the length of the greeting, so that what comes later can be compared on its
    // own.
    std::string greeted(greeting_text.size(), '\0');
    ASSERT_EQ(::recv(client, greeted.data(), greeted.size(), MSG_WAITALL), static_cast<ssize_t>(greeted.size()));
    // Two mebibytes without a line feed: the limit has to act before the line is complete.
    remote_test::send_all(client, std::string(2 * 1024 * 1024, 'a'));
    // Unlike invalid UTF-8, an overlong line is expected to close the connection without any error
    // text for the client.
    EXPECT_EQ(remote_test::read_to_end(client), "");
    ::close(client);
    EXPECT_TRUE(log_.wait_for("zqp: line longer than 1 MiB — closing"));
    EXPECT_TRUE(emulation_->departed());
    EXPECT_TRUE(queued().empty());
}

// A connection from a port that one of the emulated machine's links holds
// is closed unserved, whatever address it came by; other clients are served.
TEST_F(ZqpServer, ConnectionsFromTheGuestsOwnLinksAreTurnedAway) {
    // The socket is bound by hand, with the port left at zero for the system to choose, so that
    // its number is known before the connection is made.
    const int guest = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ASSERT_EQ(::bind(guest, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::getsockname(guest, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const std::uint16_t guest_port = ntohs(local.sin_port);
    // Must come before the connect, since the server may look at the port as soon as the
    // connection arrives.
    common::listening_ports::add_guest_link(guest_port);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(guest, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    // Sends a command at once, without waiting for a greeting. The empty queue below then shows
    // that it was not passed on.
    remote_test::send_all(guest, "savestate /tmp/x.qlsv\n");
    const timeval timeout{5, 0};
    ::setsockopt(guest, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(remote_test::read_to_end(guest), "") << "not even the greeting";
    ::close(guest);
    // The entry is not part of the fixture and would outlast this test. A later client given the
    // same port by the system would then be turned away too.
    common::listening_ports::remove_guest_link(guest_port);
    EXPECT_TRUE(log_.has(spdlog::level::warn,
                         fmt::format("zqp: turned away 127.0.0.1:{}: the emulated machine's own network link",
                                     guest_port)));
    EXPECT_TRUE(queued().empty());

    // An ordinary client is served afterwards, so turning one away neither stops the server nor
    // keeps the slot.
    EXPECT_EQ(transcript("help\\n"), greeting_text + "ok: help\n\n");
}

TEST_F(ZqpServer, ClientSocketsHaveKeepaliveAndEveryDescriptorIsCloseOnExec) {
    const int client = remote_test::connect_loopback(port_);
    ASSERT_GE(client, 0);
    std::string greeted(greeting_text.size(), '\0');
    // The greeting shows that the server has accepted the connection, so that ss looks at a socket
    // in use.
    ASSERT_EQ(::recv(client, greeted.data(), greeted.size(), MSG_WAITALL), static_cast<ssize_t>(greeted.size()));
    std::string sockets;
    // Filtering on the source port picks the server's end of the connection rather than the
    // client's, and -o adds the timers, where keepalive shows.
    ASSERT_EQ(test_support::run_command(
                  fmt::format("ss -tion state established '( sport = :{} )'", port_), &sockets),
              0);
    EXPECT_NE(sockets.find("timer:(keepalive,"), std::string::npos) << sockets;
    // A descriptor inherited by a child process would keep its connection or port open after the
    // server had closed it.
    for (int fd : remote_test::server_descriptors()) EXPECT_TRUE(remote_test::close_on_exec(fd)) << fd;
    ::close(client);
}

}  // namespace
}  // namespace debugger::zqp
