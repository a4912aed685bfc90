/*
 * Drives the AT command engine without sockets or a real clock. The test feeds guest bytes and
 * drains the replies, while FakeLinks records each requested link with its two channels, so the
 * test also plays the link thread: it sends events such as Connected or Data and takes the Send
 * and Close commands. The engine turns link events into output when it is drained. Boot messages
 * after a reset depend on the cycles passed to advance and on nothing else.
 */
#include "frontend/esp/esp_at.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "debugger/remote/server_fixture.hpp"
#include "support/objdump_listing.hpp"
#include "frontend/esp/fake_links.hpp"

namespace frontend::esp {
namespace {

using esp_test::drain;
using esp_test::talk;
using esp_test::FakeLinks;
using esp_test::feed;
using Kind = EspLinkEvent::Kind;

const std::string ok = "\r\nOK\r\n";
const std::string error = "\r\nERROR\r\n";
const std::string access_point = "+CWJAP:\"Quorlan\",\"00:00:00:00:00:00\",1,-40\r\n\r\nOK\r\n";

class EspAtTest : public ::testing::Test {
protected:
    // Opens a link to host:80 and lets it report Connected.
    void connect() {
        // No reply yet: the answer to this command waits for the link's first event.
        ASSERT_EQ(talk(engine, "AT+CIPSTART=\"TCP\",\"host\",80\r\n"), "");
        links.send(Kind::Connected);
        ASSERT_EQ(drain(engine), "CONNECT\r\n\r\nOK\r\n");
    }
    // Looks at the newest link, and is empty when the engine has queued nothing for it. A test
    // that replaced a link must reach the old one through requests.front().
    std::optional<EspLinkCommand> sent_command() { return links.requests.back().commands.try_receive(); }

    // Must come before the engine, which is built from its starter.
    FakeLinks links;
    EspAtEndpoint engine{links.starter()};
};

TEST_F(EspAtTest, FreshEngineAnswersUnechoedAsAJoinedModuleWithoutLink) {
    EXPECT_EQ(talk(engine, "AT\r\n"), ok);
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
}

TEST_F(EspAtTest, CommandLines) {
    // A line ends at LF, and the command in it runs from the letters AT to the CR. So "xyz AT\r\n"
    // and "AT\rjunk\r\n" both count as plain AT, while "AT\n" has no CR and fails. Only the two
    // letters may be in lower case: "at+rst" becomes "AT+rst", which matches nothing.
    const struct {
        const char* shows;
        std::string input;
        std::string reply;
    } cases[] = {
        {"lower-case letters start a command", "at\r\n", ok},
        {"only the first two letters are normalised", "at+rst\r\n", error},
        {"mixed case is no command", "At\r\n", error},
        {"bytes before the letters are ignored", "xyz AT\r\n", ok},
        {"bytes after the CR are ignored", "AT\rjunk\r\n", ok},
        {"no CR", "AT\n", error},
        {"nothing after the letters", "xxAT\n", error},
        {"an empty line", "\n", error},
        {"a single byte", "A\n", error},
        {"no letters at all", "hello\r\n", error},
        {"invalid UTF-8 does not match", "AT\xff\r\n", error},
        {"other multiplexing modes", "AT+CIPMUX=1\r\n", error},
        {"unknown command", "AT+CWLAP\r\n", error},
        {"commands are case-sensitive after the letters", "AT+cipstatus\r\n", error},
        {"no link to close", "AT+CIPCLOSE\r\n", error},
        {"no link to send on", "AT+CIPSEND=5\r\n", error},
        {"echo off", "ATE0\r\n", ok},
        {"single connection", "AT+CIPMUX=0\r\n", ok},
        {"access point", "AT+CWJAP?\r\n", access_point},
        {"station address",
         "AT+CIPSTA?\r\n",
         "+CIPSTA:ip:\"10.0.2.15\"\r\n+CIPSTA:gateway:\"10.0.2.2\"\r\n+CIPSTA:netmask:\"255.255.255.0\"\r\n\r\nOK\r\n"},
        {"firmware version",
         "AT+GMR\r\n",
         "AT version:1.3.0.0(Jul 14 2016 18:54:01)\r\nSDK version:2.0.0(5a875ba)\r\nv1.0.0.3\r\nMar 13 2018 "
         "09:35:47\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps settings such as echo from reaching the next one.
        EspAtEndpoint fresh{links.starter()};
        EXPECT_EQ(talk(fresh, c.input), c.reply) << c.shows;
    }
    // All these engines share the fixture's links, so this covers the whole table: none of the
    // lines may ask for a link.
    EXPECT_TRUE(links.requests.empty());
}

TEST_F(EspAtTest, EchoAddsTheLineEndOnlyAfterACommand) {
    // Echo is still off while this line arrives, so only the reply comes back. In the same way the
    // ATE0 below is still echoed.
    EXPECT_EQ(talk(engine, "ATE1\r\n"), ok);
    // The echo is "AT\r", then comes the added "\r\n", then the reply with its own leading line
    // end. "hello" holds no command, so its echo is followed directly by the error.
    EXPECT_EQ(talk(engine, "AT\r\n"), "AT\r\r\n" + ok);
    EXPECT_EQ(talk(engine, "hello\r\n"), "hello\r" + error);
    // An LF outside a collection is never echoed.
    EXPECT_EQ(talk(engine, "\n"), error);
    EXPECT_EQ(talk(engine, "ATE0\r\n"), "ATE0\r\r\n" + ok);
    EXPECT_EQ(talk(engine, "AT\r\n"), ok);
}

TEST_F(EspAtTest, OverlongLineIsAnErrorAndTheNextLineWorks) {
    // The first 256 bytes hold a complete command; the overflow still fails the line.
    EXPECT_EQ(talk(engine, "AT\r" + std::string(297, 'x') + "\n"), error);
    EXPECT_EQ(talk(engine, "AT\r\n"), ok);
    // With echo on every byte is echoed, the dropped ones too.
    EXPECT_EQ(talk(engine, "ATE1\r\n"), ok);
    // 299 bytes come in before the LF, which is 43 more than the line buffer keeps, and all 299
    // must come back.
    const std::string line = std::string(298, 'y') + "\r";
    EXPECT_EQ(talk(engine, line + "\n"), line + error);
    // Exactly 256 bytes, the longest line that still fits; it fails because it holds no command.
    EXPECT_EQ(talk(engine, std::string(256, 'z') + "\n"), std::string(256, 'z') + error);
}

TEST_F(EspAtTest, LinkRequests) {
    // The arguments must split at the commas into exactly three pieces, each of which may carry
    // blanks or quotes around it. The port is a decimal number from 0 to 65535 with at most one
    // plus sign, so "+53" gives 53 and 65536 is refused. A wrong link type has a reply of its own,
    // and "tcp" in lower case is one.
    const struct {
        const char* shows;
        std::string arguments;
        std::string reply;  // empty: a link is requested
        std::string host;
        std::uint16_t port;
        bool udp;
    } cases[] = {
        {"quoted", "\"TCP\",\"example.org\",80", "", "example.org", 80, false},
        {"unquoted", "TCP,example.org,80", "", "example.org", 80, false},
        {"spaces around the commas", " \"TCP\" , \"example.org\" , \"80\" ", "", "example.org", 80, false},
        {"UDP and a plus sign", "\"UDP\",\"::1\",+53", "", "::1", 53, true},
        {"port 0", "\"TCP\",\"h\",0", "", "h", 0, false},
        {"the highest port", "\"TCP\",\"h\",65535", "", "h", 65535, false},
        {"lower-case type", "\"tcp\",\"h\",80", "Link type ERROR\r\n\r\nERROR\r\n", "", 0, false},
        {"another type", "\"SSL\",\"h\",80", "Link type ERROR\r\n\r\nERROR\r\n", "", 0, false},
        {"four pieces", "\"TCP\",\"h\",80,7200", error, "", 0, false},
        {"two pieces", "\"TCP\",\"h\"", error, "", 0, false},
        {"port too large", "\"TCP\",\"h\",65536", error, "", 0, false},
        {"negative port", "\"TCP\",\"h\",-1", error, "", 0, false},
        {"two plus signs", "\"TCP\",\"h\",++80", error, "", 0, false},
        {"empty port", "\"TCP\",\"h\",", error, "", 0, false},
        {"port with a suffix", "\"TCP\",\"h\",80x", error, "", 0, false},
    };
    for (const auto& c : cases) {
        // With its own FakeLinks, each case can expect exactly one request or none.
        FakeLinks fresh_links;
        EspAtEndpoint fresh{fresh_links.starter()};
        EXPECT_EQ(talk(fresh, "AT+CIPSTART=" + c.arguments + "\r\n"), c.reply) << c.shows;
        if (!c.reply.empty()) {
            EXPECT_TRUE(fresh_links.requests.empty()) << c.shows;
            continue;
        }
        ASSERT_EQ(fresh_links.requests.size(), 1u) << c.shows;
        EXPECT_EQ(fresh_links.requests[0].host, c.host) << c.shows;
        EXPECT_EQ(fresh_links.requests[0].port, c.port) << c.shows;
        EXPECT_EQ(fresh_links.requests[0].udp, c.udp) << c.shows;
    }
}

TEST_F(EspAtTest, SendCollectsExactlyTheCountedBytes) {
    connect();
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:3\r\n\r\nOK\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPSEND=5\r\n"), "\r\nOK\r\n> ");
    // During a collection CR and LF are ordinary data. These four bytes leave one to go, and the
    // LF that follows is the fifth, which completes the send without any further line end.
    EXPECT_EQ(talk(engine, "a\r\nb"), "");
    EXPECT_EQ(talk(engine, "\n"), "\r\nRecv 5 bytes\r\n\r\nSEND OK\r\n");
    const std::optional<EspLinkCommand> command = sent_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, EspLinkCommand::Kind::Send);
    EXPECT_EQ(std::string(command->bytes.begin(), command->bytes.end()), "a\r\nb\n");
    EXPECT_EQ(talk(engine, "AT\r\n"), ok);

    // The count must lie between 1 and 2048. The last one is 2^64, one more than an unsigned
    // 64-bit number can hold.
    for (const char* refused : {"AT+CIPSEND=0\r\n", "AT+CIPSEND=2049\r\n", "AT+CIPSEND=x\r\n",
                                "AT+CIPSEND=18446744073709551616\r\n"}) {
        EXPECT_EQ(talk(engine, refused), error) << refused;
        // If a collection had started, these four bytes would have been taken as its data and not
        // answered with OK.
        EXPECT_EQ(talk(engine, "AT\r\n"), ok) << refused << " started a collection";
    }
    // Blanks around the count and one plus sign are accepted, as in the port of CIPSTART.
    EXPECT_EQ(talk(engine, "AT+CIPSEND= +2048 \r\n"), "\r\nOK\r\n> ");
    EXPECT_EQ(talk(engine, std::string(2048, 'd')), "\r\nRecv 2048 bytes\r\n\r\nSEND OK\r\n");
}

// A link whose peer takes nothing: sends queue up to 64 KiB, then fail until
// the link thread takes some.
TEST_F(EspAtTest, SendsBeyondTheQueueLimitFail) {
    connect();
    const std::string chunk(2048, 'q');
    // With a limit of 64 KiB, 32 chunks of 2048 bytes fill the queue exactly, and the last of them
    // must still be accepted.
    for (std::size_t sent = 0; sent < unsent_command_limit; sent += chunk.size()) {
        ASSERT_EQ(talk(engine, "AT+CIPSEND=2048\r\n"), "\r\nOK\r\n> ");
        ASSERT_EQ(talk(engine, chunk), "\r\nRecv 2048 bytes\r\n\r\nSEND OK\r\n") << sent;
    }
    // The prompt comes even with a full queue; the limit is checked once the bytes have been
    // collected.
    EXPECT_EQ(talk(engine, "AT+CIPSEND=1\r\n"), "\r\nOK\r\n> ");
    EXPECT_EQ(talk(engine, "x"), "\r\nSEND FAIL\r\n");
    // Taking one command off the queue frees its 2048 bytes, so the next single byte fits again.
    ASSERT_TRUE(sent_command());
    EXPECT_EQ(talk(engine, "AT+CIPSEND=1\r\n"), "\r\nOK\r\n> ");
    EXPECT_EQ(talk(engine, "y"), "\r\nRecv 1 bytes\r\n\r\nSEND OK\r\n");
}

TEST_F(EspAtTest, EchoCoversCollectedBytesLineFeedsIncluded) {
    connect();
    EXPECT_EQ(talk(engine, "ATE1\r\n"), ok);
    // The command line is echoed with the added line end, then come the OK and the prompt.
    EXPECT_EQ(talk(engine, "AT+CIPSEND=3\r\n"), "AT+CIPSEND=3\r\r\n\r\nOK\r\n> ");
    // All three collected bytes are echoed unchanged and without an added line end; the result
    // follows straight after them.
    EXPECT_EQ(talk(engine, "\n\r\n"), "\n\r\n\r\nRecv 3 bytes\r\n\r\nSEND OK\r\n");
}

TEST_F(EspAtTest, SendAfterTheLinkThreadEndedIsAnError) {
    connect();
    EXPECT_EQ(talk(engine, "AT+CIPSEND=2\r\n"), "\r\nOK\r\n> ");
    // Only the command channel is cut, so the engine still believes the link is up and learns of
    // its end when it tries to queue the bytes.
    links.requests.back().commands = CommandChannel::Receiver();  // the thread's queue end is gone
    EXPECT_EQ(talk(engine, "hi"), error);
}

TEST_F(EspAtTest, NetworkDataFollowsPendingOutputOneMessagePerChunk) {
    connect();
    // The OK is left unread on purpose, so that the link's data arrives while output is still
    // pending.
    feed(engine, "AT\r\n");
    links.send(Kind::Data, "hello");
    // Even an empty chunk produces its own message, with length 0.
    links.send(Kind::Data, "");
    links.send(Kind::Data, std::string("a\0b", 3));
    // The explicit length of 12 is needed because the literal contains a zero byte, where the
    // usual conversion to a string would stop.
    EXPECT_EQ(drain(engine), ok + "\r\n+IPD,5:hello\r\n+IPD,0:" + std::string("\r\n+IPD,3:a\0b", 12));
}

TEST_F(EspAtTest, PeerCloseEndsTheLink) {
    connect();
    links.send(Kind::Data, "bye");
    links.send(Kind::Closed);
    // The sender goes away after Closed was already reported, and that must not print a second
    // CLOSED.
    links.requests.back().events = EventChannel::Sender();
    EXPECT_EQ(drain(engine), "\r\n+IPD,3:byeCLOSED\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPCLOSE\r\n"), error);
}

TEST_F(EspAtTest, ThreadGoneWithoutAWordCountsAsClosed) {
    connect();
    // No Closed event is sent here: the engine has to notice that the other end of the channel is
    // gone.
    links.requests.back().events = EventChannel::Sender();
    EXPECT_EQ(drain(engine), "CLOSED\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
}

TEST_F(EspAtTest, FailuresDropTheLinkOnceAndKeepTheStatus) {
    const struct {
        Kind kind;
        std::string reply;
    } cases[] = {
        {Kind::DnsFail, "+CIPSTART:DNS Fail\r\n\r\nERROR\r\n"},
        {Kind::ConnectFail, "\r\nERROR\r\nCLOSED\r\n"},
    };
    for (const auto& c : cases) {
        FakeLinks fresh_links;
        EspAtEndpoint fresh{fresh_links.starter()};
        feed(fresh, "AT+CIPSTART=\"TCP\",\"host\",80\r\n");
        fresh_links.send(c.kind);
        // The thread ends right after its failure: nothing more follows.
        fresh_links.requests.back().events = EventChannel::Sender();
        // Exact equality also shows that the vanished sender adds no further CLOSED. Only the
        // failed connect prints one, as part of its own reply.
        EXPECT_EQ(drain(fresh), c.reply);
        EXPECT_EQ(talk(fresh, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
        EXPECT_EQ(talk(fresh, "AT+CIPCLOSE\r\n"), error);
    }
}

TEST_F(EspAtTest, ALinkThreadThatCannotStartIsAConnectFailure) {
    // The failure is known as soon as the link is asked for, so the reply comes without any event,
    // in the same words as ConnectFail.
    links.refuse = true;
    EXPECT_EQ(talk(engine, "AT+CIPSTART=\"TCP\",\"host\",80\r\n"), "\r\nERROR\r\nCLOSED\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
}

TEST_F(EspAtTest, GuestCloseAndReopenSendClose) {
    connect();
    // Starting a link while another is up closes the old one without a word to the guest and
    // requests the new one.
    EXPECT_EQ(talk(engine, "AT+CIPSTART=\"UDP\",\"other\",53\r\n"), "");
    // The Close went to the first link, while sent_command would look at the second.
    std::optional<EspLinkCommand> command = links.requests.front().commands.try_receive();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, EspLinkCommand::Kind::Close);
    ASSERT_EQ(links.requests.size(), 2u);
    links.send(Kind::Connected);
    EXPECT_EQ(drain(engine), "CONNECT\r\n\r\nOK\r\n");
    EXPECT_EQ(talk(engine, "AT+CIPCLOSE\r\n"), "CLOSED\r\n\r\nOK\r\n");
    command = sent_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, EspLinkCommand::Kind::Close);
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:4\r\n\r\nOK\r\n");
}

TEST_F(EspAtTest, ResetReplaysTheBootOnEmulatedTime) {
    connect();
    // quiet_cycles tells how many cycles are left until the next timed output, or kQuietForever
    // when none is scheduled.
    EXPECT_EQ(engine.quiet_cycles(), EspAtEndpoint::kQuietForever);
    EXPECT_EQ(talk(engine, "AT+RST\r\n"), ok);
    EXPECT_EQ(engine.quiet_cycles(), 2'800'000u) << "until the boot log";
    // A reset also ends the open link.
    const std::optional<EspLinkCommand> command = sent_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, EspLinkCommand::Kind::Close);

    EXPECT_EQ(talk(engine, "AT\r\n"), "") << "input is ignored while booting";
    // One cycle short of the boot log, so nothing may appear yet. The single cycle below then
    // releases it.
    engine.advance(2'799'999);
    EXPECT_EQ(drain(engine), "");
    EXPECT_EQ(engine.quiet_cycles(), 1u);
    engine.advance(1);
    // The events are timed from the reset, at 2.8, 28 and 50.4 million cycles, so 25.2 million
    // remain here.
    EXPECT_EQ(engine.quiet_cycles(), 28'000'000u - 2'800'000u) << "until WIFI CONNECTED";
    feed(engine, "AT\r\n");  // ignored: the log has not been read yet
    const std::string log = drain(engine);
    // 380 bytes of text, 160 bytes that are compared in hex, and the 9 bytes of "\r\nready\r\n".
    ASSERT_EQ(log.size(), 549u);
    std::string text;
    for (const char* line : {"", " ets Jan  8 2013,rst cause:2, boot mode:(3,7)", "", "load 0x40100000, len 2408, room 16 ",
                             "tail 8", "chksum 0xe5", "load 0x3ffe8000, len 776, room 0 ", "tail 8", "chksum 0x84",
                             "load 0x3ffe8310, len 632, room 0 ", "tail 8", "chksum 0xd8", "csum 0xd8", "",
                             "2nd boot version : 1.6", "  SPI Speed      : 40MHz", "  SPI Mode       : QIO",
                             "  SPI Flash Size & Map: 8Mbit(512KB+512KB)", "jump to run user1 @ 1000", ""}) {
        text += line;
        text += "\r\n";
    }
    EXPECT_EQ(log.substr(0, 380), text);
    // Written as hex, so that a mismatch in these bytes can be read in the test's output.
    EXPECT_EQ(test_support::hex_bytes(std::vector<std::uint8_t>(log.begin() + 380, log.begin() + 540), 160),
              "8C 1C 02 07 12 82 6E C7 12 72 90 F2 6E 7C EC 0C C4 0C 24 6C 60 02 8C 1C 72 12 6C C4 6C 12 E4 0C "
              "0C 0C 6C 60 02 8C 1C 72 12 6C C7 6C 12 E4 0C 0C 0C 6C 60 02 8C 1C 72 12 6C 0C 24 12 E4 0C 0C 6C "
              "6C 60 02 72 6C 24 10 72 6C 8C 12 62 62 0C C4 8C 62 8C 62 0C 62 72 02 02 EC 24 0C 12 12 62 07 F2 "
              "6E 27 12 6E 6E 82 02 0C 02 6C 92 1E 02 0C 6C 0C C4 0C 6C 8C 04 6C 6C CC 6C C4 E4 C4 EC 24 60 02 "
              "80 02 6E 02 8C 12 62 62 0C 6C 0C 6C 24 04 62 0C 02 02 8C 12 62 62 0C 6C 0C 8C 62 1C 72 6C 72 6C");
    EXPECT_EQ(log.substr(540), "\r\nready\r\n");

    // The module echoes after a reset.
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "AT+CIPSTATUS\r\r\nSTATUS:5\r\n\r\nOK\r\n");
    // Echo is switched off again so that the replies below can be compared without it.
    EXPECT_EQ(talk(engine, "ATE0\r\n"), "ATE0\r\r\n" + ok);
    EXPECT_EQ(talk(engine, "AT+CWJAP?\r\n"), "No AP\r\n\r\nOK\r\n");
    // Reading the log and sending commands takes no emulated time, so this again stops one cycle
    // before the message is due.
    engine.advance(28'000'000 - 2'800'000 - 1);
    EXPECT_EQ(drain(engine), "");
    engine.advance(1);
    EXPECT_EQ(drain(engine), "WIFI CONNECTED\r\n");
    // Still status 5: joining the network is not enough, and the status changes to 2 only once the
    // address has arrived.
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:5\r\n\r\nOK\r\n");
    // 22.4 million more cycles bring the total since the reset to 50.4 million.
    engine.advance(50'400'000 - 28'000'000);
    EXPECT_EQ(drain(engine), "WIFI GOT IP\r\n");
    EXPECT_EQ(engine.quiet_cycles(), EspAtEndpoint::kQuietForever);
    EXPECT_EQ(talk(engine, "AT+CIPSTATUS\r\n"), "STATUS:2\r\n\r\nOK\r\n");
    EXPECT_EQ(talk(engine, "AT+CWJAP?\r\n"), access_point);
}

TEST_F(EspAtTest, OneLongAdvanceReleasesEveryDueEventInOrder) {
    EXPECT_EQ(talk(engine, "AT+RST\r\n"), ok);
    // 60 million lies beyond the last event at 50.4 million, so all three fall due within this one
    // call.
    engine.advance(60'000'000);
    EXPECT_EQ(drain(engine), std::string(esp_boot_log()) + "WIFI CONNECTED\r\nWIFI GOT IP\r\n");
}

TEST_F(EspAtTest, UnreadOutputIsBoundedWithOneWarning) {
    remote_test::LogCapture log({"frontend::esp_at"});
    EXPECT_EQ(talk(engine, "ATE1\r\n"), ok);
    // With echo on, each byte fed in is one byte of output, so this goes 5000 bytes over the
    // limit.
    feed(engine, std::string(EspAtEndpoint::output_limit + 5000, 'x'));
    feed(engine, std::string(100, 'y'));
    // The earliest output is kept. The later bytes are dropped, the second batch included, and
    // that batch may not cause another warning.
    EXPECT_EQ(drain(engine), std::string(EspAtEndpoint::output_limit, 'x'));
    std::size_t warnings = 0;
    for (const auto& line : log.lines()) warnings += line.level == spdlog::level::warn ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
    // Draining made room again, so the engine can answer the end of that overlong line.
    EXPECT_EQ(talk(engine, "\n"), error);
}

TEST_F(EspAtTest, JoinCommandsAreNeverLogged) {
    remote_test::LogCapture log({"frontend::esp_at"});
    // At the most detailed level, a message that repeats the command line would be captured too.
    common::log::set_level(spdlog::level::trace);
    EXPECT_EQ(talk(engine, "AT+CWJAP=\"home\",\"hunter2\"\r\n"), error);
    EXPECT_EQ(talk(engine, "AT+CWJAP_CUR=\"home\",\"hunter2\"\r\n"), error);
    for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
}

}  // namespace
}  // namespace frontend::esp
