// Rendering of pushed ZQP events and the event counter.

#include <cstdint>
#include <limits>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "debugger/zqp/events.hpp"

namespace debugger::zqp {
namespace {

using remote::StopReason;
using remote::ZqpEvent;

// The source comes from a file: its controls are escaped, the event one line.
TEST(RenderText, StopLineHasTheIdAndSourceOnlyWhenKnown) {
    // The initialisers below give pc, reason, breakpoint id, source, frame, assertion and, in one
    // case, the capture cut. Frame and assertion details never show in the text line.
    struct Case {
        ZqpEvent::Stopped stopped;
        const char* line;
    };
    // The pc is padded to four upper-case hex digits, so 0x00AB reads 00AB. A space in a source
    // path is kept, while control characters become visible escapes: the last expected line is a
    // raw string, so its \x0D is four printed characters, not a carriage return.
    for (const Case& c : {
             Case{{0x8000, StopReason::Breakpoint, 3, std::nullopt, 10, std::nullopt},
                  "*stopped pc=8000 reason=bp id=3"},
             Case{{0x8000, StopReason::Breakpoint, 3, "f.asm:12", 10, std::nullopt},
                  "*stopped pc=8000 reason=bp id=3 at=f.asm:12"},
             Case{{0x00AB, StopReason::Pause, std::nullopt, std::nullopt, 0, std::nullopt},
                  "*stopped pc=00AB reason=pause"},
             Case{{0xFFFF, StopReason::Step, std::nullopt, "my dir/a.asm:1", 0, std::nullopt},
                  "*stopped pc=FFFF reason=step at=my dir/a.asm:1"},
             Case{{0x0010, StopReason::FrameLimit, std::nullopt, std::nullopt, 0, std::nullopt},
                  "*stopped pc=0010 reason=frame_limit"},
             Case{{0x8000, StopReason::Breakpoint, 2, std::nullopt, 0, std::nullopt, remote::CaptureCut{1, 100}},
                  "*stopped pc=8000 reason=bp id=2 audio=cut frames=1/100"},
             Case{{0x1234, StopReason::Assertion, std::nullopt, std::nullopt, 0, remote::AssertionInfo{"s", "c", {}}},
                  "*stopped pc=1234 reason=assert"},
             Case{{0x8000, StopReason::Breakpoint, 1, "pr\rog\x1b[31m\n\nx.asm:7", 0, std::nullopt},
                  R"(*stopped pc=8000 reason=bp id=1 at=pr\x0Dog\x1B[31m\x0A\x0Ax.asm:7)"},
         }) {
        EXPECT_EQ(render_text(c.stopped), c.line);
    }
}

// JSON writes the pc in decimal, so 0x8000 is 32768, gives missing values as null instead of
// leaving them out, and spells the reason in full where the text line has bp or assert.
TEST(RenderJson, ObjectsAreCompactWithSortedKeys) {
    EXPECT_EQ(render_json({ZqpEvent::Stopped{0x8000, StopReason::Breakpoint, 3, "f.asm:12", 77, std::nullopt}}, 1),
              R"({"assertion":null,"audio_capture":null,"breakpoint_id":3,"event":"stopped","frame":77,"pc":32768,)"
              R"("reason":"breakpoint","sequence":1,"source":"f.asm:12"})");
    EXPECT_EQ(render_json({ZqpEvent::Stopped{1, StopReason::Assertion, std::nullopt, std::nullopt, 2,
                                             remote::AssertionInfo{"a.asm:3", "a == 1", std::nullopt}}},
                          9),
              R"({"assertion":{"claim":"a == 1","message":null,"site":"a.asm:3"},"audio_capture":null,)"
              R"("breakpoint_id":null,"event":"stopped","frame":2,"pc":1,"reason":"assertion","sequence":9,)"
              R"("source":null})");
    // Zero captured frames is a value of its own and prints as 0; only a missing capture cut is
    // null.
    EXPECT_EQ(render_json({ZqpEvent::Stopped{2, StopReason::FrameLimit, std::nullopt, std::nullopt, 3, std::nullopt,
                                             remote::CaptureCut{0, 50}}},
                          1),
              R"({"assertion":null,"audio_capture":{"frames":0,"limit":50},"breakpoint_id":null,"event":"stopped",)"
              R"("frame":3,"pc":2,"reason":"frame_limit","sequence":1,"source":null})");
    // The message is 8 bytes long against 20 original bytes, which goes with truncated being true
    // although no such flag is passed in. DEL is escaped as well, so the output stays printable.
    EXPECT_EQ(render_json({ZqpEvent::ScriptLog{0x4000, std::nullopt, "on_frame", "hi \"x\"\n\x7f",
                                               ZqpEvent::Level::Error, 20}},
                          4),
              R"({"event":"script_log","frame":null,"handler":"on_frame","level":"error",)"
              R"("message":"hi \"x\"\n\u007f","original_bytes":20,"pc":16384,"sequence":4,"truncated":true})");
    // The sequence of a loss report is that of the last lost event, as the loss cases of the next
    // test show.
    EXPECT_EQ(render_lost(5, 12), R"({"count":5,"event":"lost","sequence":12})");
}

// The counter starts at 3, so one event makes it 4 and a loss of five makes it 8. It moves even
// when nothing is written, so that a client which turns to JSON later gets numbers that include
// what it was not shown.
TEST(WriteReply, CountsEveryEventAndLossWritingLossOnlyForJson) {
    const remote::BroadcastReceived<ZqpEvent> stop{ZqpEvent{ZqpEvent::Stopped{0x8000, StopReason::Pause}}};
    const remote::BroadcastReceived<ZqpEvent> log{ZqpEvent{ZqpEvent::ScriptLog{}}};
    // After its line feed the message holds *stopped; unescaped, a text client would take that for
    // a stop event of its own. Script errors are written to text clients, unlike the plain log
    // event above.
    const remote::BroadcastReceived<ZqpEvent> error{ZqpEvent{
        ZqpEvent::ScriptLog{std::nullopt, 7, "on_frame", "bad.lua:6: nil\n*stopped\x1b[2J", ZqpEvent::Level::Error, 30}}};
    struct Case {
        const char* what;
        bool json;
        remote::BroadcastReceived<ZqpEvent> received;
        std::uint64_t sequence_after;
        std::string written;
    };
    for (const Case& c : {
             Case{"text stop", false, stop, 4, "*stopped pc=8000 reason=pause\n\n"},
             Case{"text loss", false, remote::Lagged{5}, 8, ""},
             Case{"text script log", false, log, 4, ""},
             Case{"text script error, escaped to one line", false, error, 4,
                  "*script error bad.lua:6: nil\\x0A*stopped\\x1B[2J\n\n"},
             Case{"json loss", true, remote::Lagged{5}, 8, "{\"count\":5,\"event\":\"lost\",\"sequence\":8}\n\n"},
             Case{"json stop", true, stop, 4,
                  "{\"assertion\":null,\"audio_capture\":null,\"breakpoint_id\":null,\"event\":\"stopped\","
                  "\"frame\":0,\"pc\":32768,\"reason\":\"pause\",\"sequence\":4,\"source\":null}\n\n"},
         }) {
        SCOPED_TRACE(c.what);
        remote::OutputBuffer out;
        std::uint64_t sequence = 3;
        EXPECT_EQ(write_reply(out, c.received, c.json, sequence), EventOutcome::Continue);
        EXPECT_EQ(sequence, c.sequence_after);
        // A socket pair lets the test read back the very bytes that the buffer flushes.
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ASSERT_TRUE(out.flush(ends[0]));
        ::close(ends[0]);
        // Asking for 16 bytes more than expected lets surplus output show up. The sending end is
        // closed by now, so MSG_WAITALL returns at the end of the stream instead of waiting for
        // those bytes.
        std::string written(c.written.size() + 16, '\0');
        // A failed recv gives -1, which max turns into an empty string instead of a huge size.
        written.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(ends[1], written.data(), written.size(), MSG_WAITALL))));
        ::close(ends[1]);
        EXPECT_EQ(written, c.written);
    }
    remote::OutputBuffer out;
    // Adding five here would wrap round to 3, and a client would see the numbers run backwards.
    std::uint64_t sequence = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(write_reply(out, remote::Lagged{5}, false, sequence), EventOutcome::Continue);
    EXPECT_EQ(sequence, std::numeric_limits<std::uint64_t>::max()) << "saturates";
    // The end of the channel is told to the caller through the return value, which differs from
    // that for events and losses.
    EXPECT_EQ(write_reply(out, remote::Closed{}, true, sequence), EventOutcome::ReceiverClosed);
}

}  // namespace
}  // namespace debugger::zqp
