/*
 * Checks the text and JSON builders that command replies are made of. Whole strings are compared,
 * so spacing, key order and newlines count as part of the reply. The backtrace test formats the
 * same frames with and without a source index. The JSON test takes one session through a bounded
 * run and two machine switches, so each expectation there rests on the state left by the lines
 * before it.
 */
#include "frontend/zqp/replies.hpp"

#include <gtest/gtest.h>

#include "machines/dev_views.hpp"

namespace frontend::zqp {
namespace {

using machines::CallStackEntry;

TEST(Replies, BacktraceLines) {
    const std::vector<CallStackEntry> frames{{0x0038, true}, {0x8123, false}};
    EXPECT_EQ(backtrace_text(frames, 0, nullptr), "#0 0038  <interrupt>\n#1 8123\n");
    // The second argument numbers the first frame and the rest count up from it, so 5 gives #5 and
    // #6.
    EXPECT_EQ(backtrace_text(frames, 5, nullptr), "#5 0038  <interrupt>\n#6 8123\n");
    EXPECT_EQ(backtrace_text({}, 0, nullptr), "");

    const std::string sld = "|SLD.data.version|1\nmain.asm|12||0|-1|33059|T|\nmain.asm|40||0|-1|56|T|\n";
    const debugger::SldSource source{"main.sld", sld};
    auto index = debugger::SldIndex::parse(std::span(&source, 1));
    ASSERT_TRUE(index) << index.error().to_string();
    EXPECT_EQ(backtrace_text(frames, 0, &*index), "#0 0038  <interrupt>  at=main.asm:40\n#1 8123  at=main.asm:12\n");
    // No record covers 4000, so the line ends after the address even though an index is given.
    EXPECT_EQ(backtrace_line(10, {0x4000, 0}, &*index), "#10 4000\n");
}

TEST(Replies, JsonFragments) {
    session::DebugSession session;
    EXPECT_EQ(json_text(bounded_run_json(session)), "null");
    EXPECT_EQ(json_text(machine_switch_json(session)), "null");

    ASSERT_TRUE(session.start_bounded_run(50, 7));
    session.bounded_run->done = 3;
    session.bounded_run->last_frame = 10;
    EXPECT_EQ(json_text(bounded_run_json(session)),
              R"({"active":true,"end_frame":10,"executed":3,"reason":null,"requested":50,"start_frame":7})");
    // Pausing ends the run but keeps its counters, so the fragment stays an object and gains a
    // reason instead of going back to null.
    session.pause();
    EXPECT_EQ(json_text(bounded_run_json(session)),
              R"({"active":false,"end_frame":10,"executed":3,"reason":"pause","requested":50,"start_frame":7})");

    ASSERT_TRUE(session.machine_switch.request("128k"));
    EXPECT_EQ(json_text(machine_switch_json(session)),
              R"({"error":null,"id":1,"requested":"128k","state":"pending"})");
    session.machine_switch.mark_failed("no ROM");
    EXPECT_EQ(json_text(machine_switch_json(session)),
              R"({"error":"no ROM","id":1,"requested":"128k","state":"failed"})");
    // A failed switch does not block the next request, which takes id 2 and drops the old error
    // text.
    ASSERT_TRUE(session.machine_switch.request("next"));
    session.machine_switch.mark_done();
    EXPECT_EQ(json_text(machine_switch_json(session)),
              R"({"error":null,"id":2,"requested":"next","state":"completed"})");

    EXPECT_EQ(json_text(column_span_json(std::nullopt)), "null");
    EXPECT_EQ(json_text(column_span_json(std::pair<std::uint32_t, std::uint32_t>{3, 17})), "[3,17]");
    EXPECT_EQ(json_text(machines::overlay_slot_list({})), "[null,null,null,null,null,null,null,null]");

    // Text that is not UTF-8 does not stop a reply.
    EXPECT_EQ(json_text(nlohmann::json{{"b", "x\xFFy"}, {"a", 1}}), "{\"a\":1,\"b\":\"x\xEF\xBF\xBDy\"}");
}

TEST(Replies, HexByteTexts) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0A, 0xBE, 0xFF};
    EXPECT_EQ(hex_byte_texts(bytes), (std::vector<std::string>{"00", "0A", "BE", "FF"}));
}

}  // namespace
}  // namespace frontend::zqp
