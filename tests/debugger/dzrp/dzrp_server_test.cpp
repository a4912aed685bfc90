// The DZRP server on loopback, driven by the Python client beside this file
// and by raw sockets, with a test thread in place of the emulation thread.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/little_endian.hpp"
#include "debugger/dzrp/commands.hpp"
#include "debugger/dzrp/server.hpp"
#include "debugger/remote/channels.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/remote/server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/paths.hpp"

namespace debugger::dzrp {
namespace {

using namespace std::chrono_literals;
using remote::Bytes;
using remote::Done;
using remote::DzrpRequest;

// Chooses what happens to a request after it is recorded: answered, destroyed with its reply
// channel unanswered, or kept so that the reply stays pending.
enum class Answer { Normally, DropAll, Hold };

// Stands in for the emulation thread: serves the DZRP queue and records a
// line per request.
class TestEmulation {
public:
    // The thread works on `channels` by reference, so the channels must outlive this object.
    TestEmulation(remote::DebugChannels& channels, Answer answer)
        : stop_events_(channels.stop_events), answer_(answer), thread_([this, &channels] {
              while (!done_) {
                  // The 10 ms deadline bounds how long the loop can go without looking at `done_`,
                  // because the destructor does not use the waker.
                  channels.request_waker->wait_until(std::chrono::steady_clock::now() + 10ms);
                  // Drains the queue before waiting again, so requests that piled up behind a
                  // single wake are all served.
                  for (;;) {
                      auto received = channels.dzrp_receiver.try_receive();
                      if (!std::holds_alternative<DzrpRequest>(received)) break;
                      serve(std::move(std::get<DzrpRequest>(received)));
                  }
              }
          }) {}
    // The flag has to be set before the join, or the loop would run on and the join would not
    // return.
    ~TestEmulation() {
        done_ = true;
        thread_.join();
    }

    // Returns a copy made under the lock, so a test can scan it while the thread goes on
    // recording.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts whole lines that match exactly; a line with one more or one different field does not
    // count.
    std::size_t count(const std::string& line) const {
        const auto all = requests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

private:
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(line));
    }
    void serve(DzrpRequest request);

    remote::BroadcastSender<remote::StopEvent> stop_events_;
    Answer answer_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Touched only by the emulation thread. Requests stored here keep their reply channels open
    // until this object is destroyed.
    std::vector<DzrpRequest> held_;
    // Declared last so that the members above are constructed before the thread starts using them.
    std::thread thread_;
};

// Works in two passes over the operation: the first records it, the second answers it. Because
// recording comes first, a client that has its reply can rely on the line being in `requests()`,
// and requests that are dropped or held are recorded too.
void TestEmulation::serve(DzrpRequest request) {
    std::visit(
        [this](auto& operation) {
            using T = std::decay_t<decltype(operation)>;
            if constexpr (std::is_same_v<T, DzrpRequest::ClientGone>) {
                record("ClientGone");
            } else if constexpr (std::is_same_v<T, DzrpRequest::Continue>) {
                // An absent breakpoint becomes "-", so that it cannot be confused with one at
                // address 0000.
                const auto at = [](std::optional<std::uint16_t> a) { return a ? fmt::format("{:04X}", *a) : "-"; };
                record(fmt::format("Continue mode={} bp1={} bp2={} range={:04X}-{:04X}", operation.mode,
                                   at(operation.breakpoint1), at(operation.breakpoint2), operation.range_start,
                                   operation.range_end));
            } else if constexpr (std::is_same_v<T, DzrpRequest::AddBreakpoint>) {
                record(fmt::format("AddBreakpoint {:04X} page={} condition={}", operation.address,
                                   operation.page ? std::to_string(*operation.page) : "none", operation.condition));
            } else if constexpr (std::is_same_v<T, DzrpRequest::WriteMemory>) {
                record(fmt::format("WriteMemory {:04X} {} bytes", operation.address, operation.data.size()));
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetRegister>) {
                record(fmt::format("SetRegister {} {:04X}", operation.register_number, operation.value));
            } else if constexpr (std::is_same_v<T, DzrpRequest::Init>) {
                record("Init");
            } else {
                // Operations without a line of their own are still recorded, but cannot be told
                // apart.
                record("other");
            }
        },
        request.operation);
    // Returning destroys `request`, which was passed by value, and its unanswered reply goes with
    // it.
    if (answer_ == Answer::DropAll) return;
    if (answer_ == Answer::Hold) {
        held_.push_back(std::move(request));
        return;
    }
    std::visit(
        [this](auto& operation) {
            using T = std::decay_t<decltype(operation)>;
            // The empty branch is needed: without it ClientGone would reach the final else, which
            // sends through `operation.reply`.
            if constexpr (std::is_same_v<T, DzrpRequest::ClientGone>) {
            } else if constexpr (std::is_same_v<T, DzrpRequest::Init>) {
                std::move(operation.reply).send(Bytes{'I', 'N', 'I', 'T'});
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetRegisters>) {
                // Each byte holds its own index, so a shifted or reordered reply can be
                // recognised.
                Bytes registers(29);
                for (std::size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<std::uint8_t>(i);
                std::move(operation.reply).send(registers);
            } else if constexpr (std::is_same_v<T, DzrpRequest::ReadMemory>) {
                // A counting pattern that starts again at 0 after 255, sized by the length the
                // request asked for.
                Bytes memory(operation.length);
                for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i);
                std::move(operation.reply).send(memory);
            } else if constexpr (std::is_same_v<T, DzrpRequest::Pause>) {
                // The reply is sent before the stop event, matching the order the pause test
                // expects at the client.
                std::move(operation.reply).send(Done{});
                stop_events_.send({"pause", 0x8000, 1, 6});
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetBorder>) {
                // The stop-event test: `colour` events before the reply.
                for (int i = 1; i <= operation.colour; ++i) {
                    // The number goes into both the text and the address, so each event can be
                    // identified at the other end.
                    stop_events_.send({fmt::format("event {}", i), static_cast<std::uint16_t>(i), 255, 0});
                }
                std::move(operation.reply).send(Done{});
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSprites>) {
                std::move(operation.reply).send(Bytes{operation.first, operation.count});
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSpritePatterns>) {
                std::move(operation.reply).send(Bytes{operation.first});
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSpritePalette>) {
                std::move(operation.reply).send(Bytes(512, 0x11));
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetSpriteClip>) {
                std::move(operation.reply).send({1, 2, 3, 4, 5});
            } else if constexpr (std::is_same_v<T, DzrpRequest::GetNextReg>) {
                // Derived from the requested number, so an answer for the wrong register shows.
                // The cast wraps 255 to 0.
                std::move(operation.reply).send(static_cast<std::uint8_t>(operation.number + 1));
            } else if constexpr (std::is_same_v<T, DzrpRequest::PortRead>) {
                std::move(operation.reply).send(std::uint8_t{0x42});
            } else if constexpr (std::is_same_v<T, DzrpRequest::SetSlot>) {
                // Slots 0 to 7 succeed; from 8 on the reply carries an error, which exercises the
                // server's failure path.
                std::move(operation.reply).send(operation.slot < 8 ? common::success()
                                                                   : common::Error(fmt::format("no slot {}", operation.slot)));
            } else if constexpr (std::is_same_v<T, DzrpRequest::WriteBank>) {
                // Only a full 8192-byte bank is accepted, so a payload cut or extended on its way
                // through the server comes back as an error.
                std::move(operation.reply).send(operation.data.size() == 8192
                                                    ? common::success()
                                                    : common::Error(fmt::format("not {} bytes", operation.data.size())));
            } else if constexpr (std::is_same_v<T, DzrpRequest::AddBreakpoint>) {
                std::move(operation.reply).send(std::uint16_t{7});
            } else if constexpr (std::is_same_v<T, DzrpRequest::ExecAsm>) {
                std::move(operation.reply).send(exec_asm_reply(0, 0x0500, 0, 0, 0));
            } else {
                std::move(operation.reply).send(Done{});
            }
        },
        request.operation);
}

// Puts a real server thread between a loopback client and TestEmulation. Each test calls `start`
// with the answering behaviour it needs, then drives the port and inspects the log and the
// recorded requests.
class DzrpServer : public ::testing::Test {
protected:
    void start(Answer answer) {
        auto channels = remote::make_debug_channels();
        ASSERT_TRUE(channels.ok());
        channels_.emplace(std::move(channels).value());
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        auto listener = remote::bind_debug_listener("dzrp", "127.0.0.1", 0);
        ASSERT_TRUE(listener);
        // Read now, because the listener is moved into the server thread below.
        port_ = listener->port();
        // The emulation is running before the server exists, so the first request already has
        // someone to take it.
        emulation_.emplace(*channels_, answer);
        // The lambda is mutable because it moves its captured listener and channel ends into
        // `serve`; it can therefore run only once.
        auto server = remote::ServerThread::start(
            [listener = std::move(*listener), requests = channels_->dzrp_requests,
             events = channels_->stop_events](const remote::Waker& stop) mutable {
                serve(std::move(listener), std::move(requests), std::move(events), stop);
            });
        ASSERT_TRUE(server.ok());
        server_ = std::move(server).value();
    }
    // The server goes first, while the emulation can still answer it. The emulation must then be
    // joined before `channels_` is destroyed, since its thread uses them by reference. With
    // Answer::Hold the server is released while a reply is still pending.
    void TearDown() override {
        server_.reset();
        emulation_.reset();
    }

    // The protocol checks of a scenario run in the Python process; the test sees only the
    // command's result, where 0 is expected.
    int run_client(const std::string& scenario) const {
        const auto script = test_support::source_dir() / "tests/debugger/dzrp/dzrp_client.py";
        return test_support::run_command(fmt::format("python3 {} {} {}", script.string(), port_, scenario));
    }

    // Declared before the server and the emulation, so it is in place before either starts and
    // outlives both.
    remote_test::LogCapture log_{"debugger::dzrp", "quorlan"};
    std::optional<remote::DebugChannels> channels_;
    std::optional<TestEmulation> emulation_;
    std::unique_ptr<remote::ServerThread> server_;
    std::uint16_t port_ = 0;
};

TEST_F(DzrpServer, PauseGetsAnEmptyReplyThenTheNotification) {
    start(Answer::Normally);
    EXPECT_EQ(run_client("pause"), 0);
}

TEST_F(DzrpServer, ReadsALengthAtTheCapAndClosesOnOneMore) {
    start(Answer::Normally);
    EXPECT_EQ(run_client("cap"), 0);
    // The server takes one client at a time, so the second run must wait until the first
    // connection has been given up, or it could be refused instead of reaching the length check.
    ASSERT_TRUE(log_.wait_for("dzrp: client disconnected"));
    EXPECT_EQ(run_client("over_cap"), 0);
    // 16777217 is 16 * 1024 * 1024 + 1. The line comes from the server thread, hence the wait
    // rather than an immediate look.
    EXPECT_TRUE(log_.wait_for("dzrp: payload length 16777217 exceeds cap — closing"));
}

TEST_F(DzrpServer, EveryCommandAnsweredShortOrUnassigned) {
    start(Answer::Normally);
    // Fatal because the checks below all read the log and the requests left by this one run.
    ASSERT_EQ(run_client("table"), 0);
    using spdlog::level::level_enum;
    for (int unassigned : {0, 13, 14, 30, 44}) {
        EXPECT_TRUE(log_.has(level_enum::warn, fmt::format("dzrp: command {} not implemented — empty reply",
                                                           unassigned)));
    }
    EXPECT_EQ(log_.count("dzrp: watchpoints are not supported on this remote type — refusing"), 2u);
    EXPECT_TRUE(log_.has(level_enum::warn, "dzrp: CMD_INIT payload too short for a version triple"));
    // The client's name contains an ESC byte, which must reach the log in escaped form and not as
    // a raw control character.
    EXPECT_TRUE(log_.has(level_enum::info, "dzrp: client 'Ze\\u{1b}Gog' speaks DZRP 2.1.0"));
    EXPECT_EQ(emulation_->count("Init"), 2u) << "a short INIT still asks";
    EXPECT_TRUE(log_.has(level_enum::debug, "dzrp: CONTINUE bp1=- bp2=- mode=0 range=(0000, 0000) (payload 7 bytes)"));
    EXPECT_TRUE(log_.has(level_enum::debug,
                         "dzrp: CONTINUE bp1=$8000 bp2=$9000 mode=2 range=(8000, 80FF) (payload 11 bytes)"));
    // The same two CONTINUE commands as the emulation sees them: absent breakpoints arrive as
    // empty optionals, not as address 0.
    EXPECT_EQ(emulation_->count("Continue mode=0 bp1=- bp2=- range=0000-0000"), 1u);
    EXPECT_EQ(emulation_->count("Continue mode=2 bp1=8000 bp2=9000 range=8000-80FF"), 1u);
    EXPECT_EQ(emulation_->count("AddBreakpoint 8000 page=none condition="), 1u);
    EXPECT_EQ(emulation_->count("AddBreakpoint 8000 page=5 condition="), 1u);
    // The incomplete expression `a ==` arrives unchanged, so the server hands the condition on as
    // text.
    EXPECT_EQ(emulation_->count("AddBreakpoint 8000 page=none condition=a =="), 1u);
    EXPECT_EQ(emulation_->count("WriteMemory 8000 2 bytes"), 1u);
    EXPECT_EQ(emulation_->count("SetRegister 1 1234"), 1u);
}

// Each request is recorded and then destroyed, so the server finds its reply channel closed
// instead of receiving a value.
TEST_F(DzrpServer, ClosedReplyChannelsGiveTheFallbacksAndSomeClose) {
    start(Answer::DropAll);
    EXPECT_EQ(run_client("closed"), 0);
}

TEST_F(DzrpServer, ASecondClientIsClosedAndTheFirstGoesOn) {
    start(Answer::Normally);
    EXPECT_EQ(run_client("second"), 0);
    bool refused = false;
    // The refused client's port is chosen by the system, so the line is matched by what stands
    // before and after it.
    for (const auto& line : log_.lines()) {
        refused |= line.text.starts_with("dzrp: refused 127.0.0.1:") &&
                   line.text.ends_with(" — a client is already connected");
    }
    EXPECT_TRUE(refused);
}

TEST_F(DzrpServer, CloseEndsTheConnectionAndANewClientIsServed) {
    start(Answer::Normally);
    EXPECT_EQ(run_client("close"), 0);
    EXPECT_TRUE(log_.wait_for("dzrp: client disconnected"));
    // CMD_CLOSE itself, then the end of each of the two connections.
    EXPECT_TRUE(test_support::eventually([&] { return emulation_->count("ClientGone") >= 3; }));
    // The wait above is satisfied by three or more, so the exact count is needed to catch a
    // surplus already recorded.
    EXPECT_EQ(emulation_->count("ClientGone"), 3u);
}

// Relies on the SetBorder branch, where the colour is the number of events sent before the reply.
// With 65, the last 64 are event 2 to event 65, and event 1 is lost.
TEST_F(DzrpServer, SixtyFiveStopEventsDuringACommandDeliverTheLastSixtyFour) {
    start(Answer::Normally);
    EXPECT_EQ(run_client("stops"), 0);
}

// Builds a request of a 4-byte little-endian length, sequence number 1, the command and the
// payload. The length is passed separately so that it can announce more than is sent. Example:
// `frame(2, 15, "hi")` gives 02 00 00 00 01 0F, then the two letters.
std::string frame(std::uint32_t length, std::uint8_t command, std::string_view payload) {
    std::string bytes(6, '\0');
    common::write_u32le({reinterpret_cast<std::uint8_t*>(bytes.data()), 4}, 0, length);
    bytes[4] = 1;
    bytes[5] = static_cast<char>(command);
    return bytes + std::string(payload);
}

TEST_F(DzrpServer, AStalledHugeLengthHoldsOnlyTheBytesThatCame) {
    start(Answer::Normally);
    const std::uint64_t before = remote_test::resident_bytes();
    const int client = remote_test::connect_loopback(port_);
    ASSERT_GE(client, 0);
    // The length is exactly at the cap, so the server accepts it and waits for the rest; only ten
    // payload bytes follow.
    ASSERT_TRUE(remote_test::send_all(client, frame(16 * 1024 * 1024, 15, "0123456789")));
    // Correct behaviour gives no signal to wait for, so the server simply gets time to read the
    // header and to allocate whatever it would.
    std::this_thread::sleep_for(300ms);
    // Far below the 16 MiB the length announces; the sanitizers' own pages take the rest.
    EXPECT_LT(remote_test::resident_bytes() - before, 4u * 1024 * 1024);
    ::close(client);
}

TEST_F(DzrpServer, WhileACommandWaitsOnlyAFewFramesAreReadAndTcpHoldsTheRest) {
    start(Answer::Hold);
    const int client = remote_test::connect_loopback(port_);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(remote_test::send_all(client, frame(0, 7, "")));  // CMD_PAUSE, never answered
    const std::string loopback = frame(64 * 1024, 15, std::string(64 * 1024, 'x'));
    std::size_t accepted = 0;
    for (int i = 0; i < 1024; ++i) {  // 64 MiB offered
        // MSG_DONTWAIT turns full socket buffers into a failed call instead of a block, and
        // MSG_NOSIGNAL turns a closed connection into an error instead of SIGPIPE.
        const ssize_t sent = ::send(client, loopback.data(), loopback.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) {
            // A single failure may only mean that the server has not drained the socket yet. Only
            // a second failure after the pause counts as a stall and ends the loop.
            std::this_thread::sleep_for(20ms);
            if (::send(client, loopback.data(), loopback.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) break;
            accepted += loopback.size();
            continue;
        }
        accepted += static_cast<std::size_t>(sent);
    }
    // Half of what is offered. The margin covers the socket buffers at both ends and the few
    // frames the server may read ahead.
    EXPECT_LT(accepted, 32u * 1024 * 1024) << "the server kept reading while its command waited";
    ::close(client);
}

TEST_F(DzrpServer, ClientSocketsHaveKeepaliveAndEveryDescriptorIsCloseOnExec) {
    start(Answer::Normally);
    const int client = remote_test::connect_loopback(port_);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(remote_test::send_all(client, frame(2, 15, "hi")));
    char reply[7];
    // The reply proves that the server has accepted the connection and is serving it before the
    // socket is inspected. Seven bytes are the 4-byte length, the sequence number and the two
    // echoed letters.
    ASSERT_EQ(::recv(client, reply, sizeof reply, MSG_WAITALL), 7);

    std::string sockets;
    // Filtering on the source port selects the server's end; on the client's own socket this port
    // is the destination.
    ASSERT_EQ(test_support::run_command(
                  fmt::format("ss -tion state established '( sport = :{} )'", port_), &sockets),
              0);
    EXPECT_NE(sockets.find("timer:(keepalive,"), std::string::npos) << sockets;

    const auto descriptors = remote_test::server_descriptors();
    EXPECT_GE(descriptors.size(), 6u) << "listener, client, both ends' wakers";
    // Without the flag a program started by this process would inherit the descriptor and could
    // keep the port or the connection open.
    for (int fd : descriptors) EXPECT_TRUE(remote_test::close_on_exec(fd)) << "descriptor " << fd;
    ::close(client);
}

}  // namespace
}  // namespace debugger::dzrp
