// ZQP JSON requests end to end: the ZQP server on loopback, the frame loop on
// its own thread running a 48K, and replies checked by jq and python3 as
// independent JSON readers.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debugger/remote/channels.hpp"
#include "debugger/remote/server_loop.hpp"
#include "debugger/zqp/server.hpp"
#include "frontend/dzrp/host.hpp"
#include "machines/spectrum48k.hpp"
#include "support/loopback_port.hpp"
#include "support/paths.hpp"

namespace frontend::dzrp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// di; loop: jr loop
std::vector<std::uint8_t> busy_rom() {
    // The array is 16 KiB, and only its first three bytes ever run. The jump at address 1 is two
    // bytes long, so its displacement counts from address 3: 0xFE is -2, which leads back to 1.
    // The CPU therefore stays at address 1 with interrupts off, which the tests below rely on.
    std::vector<std::uint8_t> rom(0x4000, 0);
    rom[0] = 0xF3;
    rom[1] = 0x18;
    rom[2] = 0xFE;
    return rom;
}

// Three threads take part: the server thread, the emulation thread that runs loop_, and the test
// itself as the TCP client. Once the emulation thread has started, the test touches loop_ only
// through the mutex in its shared state.
class JsonSession : public ::testing::Test {
protected:
    void SetUp() override {
        auto channels = debugger::remote::make_debug_channels();
        ASSERT_TRUE(channels);
        // Port 0 lets the kernel pick a free port. Its number has to be read before the listener
        // is moved into the server's lambda.
        auto listener = debugger::remote::bind_debug_listener("zqp", "127.0.0.1", 0);
        ASSERT_TRUE(listener);
        const std::uint16_t port = listener->port();
        auto server = debugger::remote::ServerThread::start(
            [listener = std::move(*listener), requests = channels->zqp_requests, events = channels->zqp_events,
             log = channels->script_log](const debugger::remote::Waker& stop) mutable {
                // Moving the captures out needs a mutable lambda and leaves them empty, so this
                // body can run only once.
                debugger::zqp::serve(std::move(listener), std::move(requests), std::move(events), std::move(log), stop);
            });
        ASSERT_TRUE(server);
        server_ = std::move(server).value();

        loop_.shared = std::make_shared<session::SharedState>();
        loop_.machine = std::make_unique<machines::Spectrum48K>(busy_rom());
        loop_.dzrp_requests.emplace(std::move(channels->dzrp_receiver));
        loop_.stop_events.emplace(channels->stop_events);
        loop_.zqp_requests.emplace(std::move(channels->zqp_receiver));
        loop_.zqp_events.emplace(channels->zqp_events);
        loop_.last_debug_activity = std::chrono::steady_clock::now() - 1s;
        // The init capture is evaluated here, on the test's thread, before the new thread starts.
        // Everything in loop_ must be filled in above this line.
        emulation_ = std::thread([this, run = host_start_services(channels->request_waker).run] { run(loop_); });

        client_ = test_support::connect_to(port);
        ASSERT_TRUE(client_);
        // A reply that does not come makes recv fail after five seconds, so read_block reports a
        // failure and the test does not hang.
        const timeval timeout{5, 0};
        ::setsockopt(client_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // The greeting is consumed here, so the first block a test reads belongs to its own
        // request.
        ASSERT_EQ(read_block(), "Quorlan debug protocol (ZQP) -- type 'help'");
    }
    void TearDown() override {
        client_ = common::Fd();
        // An assertion that fails in SetUp can return before the thread exists, and joining it
        // then would throw.
        if (emulation_.joinable()) {
            {
                // The lock is released before the join. Holding it would deadlock with a loop that
                // needs the mutex to go on.
                std::lock_guard lock(loop_.shared->mutex);
                loop_.shared->quit = true;
            }
            emulation_.join();
        }
        server_.reset();
    }

    // The text up to the next empty line.
    std::string read_block() {
        // TCP keeps no message boundaries, so one recv may bring half a block or several. Whatever
        // follows the empty line stays in pending_ for the next call: "a\n\nb" returns "a" and
        // keeps "b".
        for (;;) {
            if (const auto end = pending_.find("\n\n"); end != std::string::npos) {
                std::string block = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return block;
            }
            char buffer[4096];
            const ssize_t got = ::recv(client_.get(), buffer, sizeof buffer, 0);
            // Zero means the server closed the connection; a negative result is an error, the
            // receive timeout among them. Callers get an empty block along with the recorded
            // failure.
            if (got <= 0) {
                ADD_FAILURE() << "connection ended";
                return {};
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The reply line to one request; events pushed before it are skipped.
    std::string send(const std::string& line) {
        const std::string sent = line + "\n";
        // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation; without it
        // SIGPIPE would kill the test process.
        EXPECT_EQ(::send(client_.get(), sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        for (;;) {
            std::string block = read_block();
            if (block.starts_with("*")) continue;
            // With exceptions off, a block that is not JSON parses to a discarded value, which is
            // no object, so plain text replies are returned as they are.
            const json parsed = json::parse(block, nullptr, false);
            if (!parsed.is_object() || !parsed.contains("event")) return block;
        }
    }

    // Each reply is what `jq -cS .` makes of it, and its id is 7 when `with_id`.
    void expect_canonical(const std::string& reply, bool with_id = true) {
        // jq sorts the keys and removes the blanks, so equality shows that the server already
        // writes compact JSON in key order. The added newline is the one jq prints after its
        // output.
        const auto file = test_support::scratch_dir("structured_socket") / "reply.json";
        test_support::write_text(file, reply);
        std::string canonical;
        ASSERT_EQ(test_support::run_command(fmt::format("jq -cS . {}", file.string()), &canonical), 0) << reply;
        EXPECT_EQ(canonical, reply + "\n");
        if (with_id) {
            EXPECT_EQ(test_support::run_command(fmt::format("jq -e '.id==7' {} >/dev/null", file.string())), 0) << reply;
        }
    }

    std::string request(std::string_view command, std::string_view controller = "zqp") {
        const std::string reply = send(json{{"id", 7}, {"command", command}, {"controller", controller}}.dump());
        expect_canonical(reply);
        return reply;
    }

    std::unique_ptr<debugger::remote::ServerThread> server_;
    frame_loop::FrameLoop loop_;
    std::thread emulation_;
    common::Fd client_;
    std::string pending_;
};

// The status object with the values that move blanked.
json steady(json status) {
    status["frame"] = 0;
    status["process_id"] = 0;
    status["registers"] = nullptr;
    // The check matters because indexing a null value by key turns it into an object, and a
    // running machine's null stop would no longer compare as null.
    if (status["stop"].is_object()) status["stop"]["pc"] = 0;
    return status;
}

TEST_F(JsonSession, StatusWhileRunningAndAfterAPause) {
    const json running = json::parse(request("status"));
    // nlohmann::json keeps object keys sorted, so the dumped text does not depend on the order in
    // which the server wrote them.
    EXPECT_EQ(steady(running["result"]["data"]).dump(),
              R"({"banks":[null,null,null,null,null,null,null,null],"controller":null,"frame":0,"frame_run":null,)"
              R"("machine":"48k","machine_switch":null,"paused":false,"physical_memory":null,"process_id":0,)"
              R"("protocol":2,"registers":null,"stop":null})");
    // The server is a thread of this test, so the process it reports is the test's own.
    EXPECT_EQ(running["result"]["data"]["process_id"], ::getpid());
    EXPECT_EQ(running["result"]["text"], running["result"]["data"].dump());

    const json paused = json::parse(request("pause"));
    const json& status = paused["result"]["status"];
    EXPECT_EQ(status["stop"], json({{"pc", status["registers"]["pc"]}, {"reason", "pause"}, {"source", nullptr}}));
    EXPECT_EQ(status["registers"]["iff"], 0) << "the ROM runs with interrupts off";

    const json frame = json::parse(request("frame"));
    // The machine is paused, so the frame count must be the one the pause reply carried.
    EXPECT_EQ(frame["result"]["data"]["frame"], status["frame"]);
    const json listing = json::parse(request("d 0 2"));
    // Instruction 0 is the single byte F3, so instruction 1 is the jump at address 1.
    EXPECT_EQ(listing["result"]["data"]["instructions"][1]["bytes"], "18 FE");
    EXPECT_EQ(json::parse(request("mem 0 3"))["result"]["data"]["bytes"], json::parse("[243,24,254]"));
    EXPECT_EQ(json::parse(request("bp add pc 1"))["result"]["data"]["breakpoints"][0]["pc"], 1);
    EXPECT_EQ(json::parse(request("ft"))["result"]["data"]["budget_ms"], 20);
    EXPECT_EQ(json::parse(request("bt"))["result"]["data"], json::parse(R"({"frames":[]})"));
}

TEST_F(JsonSession, RefusalsKeepTheConnectionOpen) {
    EXPECT_EQ(request("QUIT"), R"({"error":{"code":"invalid_command","message":"close the transport to disconnect"},"id":7})");
    EXPECT_EQ(request("frame", "dzrp"),
              R"({"error":{"code":"invalid_controller","message":"desktop and dzrp are reserved controller names"},"id":7})");
    request("control acquire", "ide");
    // request sends "zqp" as its controller by default, so it collides with the "ide" that has
    // just acquired control. The frame request further down is still answered while "ide" holds
    // it.
    EXPECT_EQ(request("reset"), R"({"error":{"code":"controller_conflict","message":"control error: control held by ide"},"id":7})");
    // The id is a string here. Its closing quote is the ninth character of the line, hence column
    // 9, and without a readable id the reply carries null.
    const std::string unreadable = send(R"({"id":"7","command":"frame"})");
    EXPECT_EQ(unreadable,
              R"({"error":{"code":"invalid_request","message":"invalid type: string \"7\", expected u64 at line 1 column 9"},"id":null})");
    expect_canonical(unreadable, false);
    EXPECT_EQ(json::parse(request("frame"))["result"]["status"]["controller"], "ide");

    // jq holds numbers as doubles: python3 reads the id.
    const std::string big = send(R"({"id":18446744073709551615,"command":"frame"})");
    const auto file = test_support::scratch_dir("structured_socket_id") / "reply.json";
    test_support::write_text(file, big);
    std::string id;
    ASSERT_EQ(test_support::run_command(
                  fmt::format("python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"id\"])' {}", file.string()),
                  &id),
              0);
    EXPECT_EQ(id, "18446744073709551615\n");
    EXPECT_EQ(send("frame").substr(0, 6), "frame ") << "text lines still answer";
}

}  // namespace
}  // namespace frontend::dzrp
