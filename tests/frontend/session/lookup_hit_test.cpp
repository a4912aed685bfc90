/*
 * Checks how a debug session judges a breakpoint hit from what it holds under the hit's id: a
 * condition, an assertion record and debug actions. The fixture gives ids 0 to 3 the same record
 * and actions but different conditions, so differences in the outcome come from the condition
 * alone. One test compares the outcome for each id, the other follows the log while a condition
 * keeps failing and its breakpoint is then removed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "frontend/session/debug_session.hpp"
#include "machines/spectrum48k.hpp"
#include "support/log_capture.hpp"

namespace frontend::session {
namespace {

// The text has to parse, since value() is taken without a check. "nosuch == 1" does parse and
// fails only on evaluation. The text is kept beside the parsed form because the warning quotes it.
CompiledCondition compiled(const char* text) { return {text, debugger::Condition::parse(text).value()}; }

class LookupHit : public ::testing::Test {
protected:
    LookupHit() {
        session.set_breakpoint_condition(1, compiled("pc == 0"));  // the reset machine's PC
        session.set_breakpoint_condition(2, compiled("pc == 1"));
        session.set_breakpoint_condition(3, compiled("nosuch == 1"));
        // Id 0 gets a record and actions but no condition. The two actions per id are the 2u
        // expected below.
        for (std::uint16_t id : {0, 1, 2, 3}) {
            session.assertions[id] = AssertionRecord{"a.asm:" + std::to_string(id), "x", std::nullopt};
            session.debug_actions[id] = {DebugAction{"a.asm:9", DebugAction::Text{"hello"}},
                                         DebugAction{"a.asm:9", DebugAction::Call{"f"}}};
        }
    }

    machines::Spectrum48K machine{std::vector<std::uint8_t>(16384, 0)};
    DebugSession session;
};

TEST_F(LookupHit, ConditionsDecideWhetherTheHitCounts) {
    struct Case {
        std::uint16_t id;
        bool counts;
        bool has_actions;
    };
    const Case cases[] = {
        {0, true, true},    // no condition
        {1, true, true},    // condition holds
        {2, false, true},   // condition false: actions still run
        {3, false, true},   // condition cannot be evaluated
        {7, true, false},   // nothing known of the id
    };
    for (const Case& c : cases) {
        const HitOutcome outcome = session.lookup_hit(c.id, machine);
        EXPECT_EQ(outcome.counts, c.counts) << c.id;
        EXPECT_EQ(outcome.actions.size(), c.has_actions ? 2u : 0u) << c.id;
        // A stop report needs both a hit that counts and a record: ids 2 and 3 have a record but
        // do not count, id 7 counts but has no record.
        if (c.counts && c.has_actions) {
            ASSERT_TRUE(outcome.stop_report.has_value()) << c.id;
            EXPECT_EQ(outcome.stop_report->location, "a.asm:" + std::to_string(c.id));
        } else {
            EXPECT_FALSE(outcome.stop_report.has_value()) << c.id;
        }
    }
}

TEST_F(LookupHit, AFailingConditionWarnsOnceAndCountsTheRest) {
    test_support::LogCapture capture({"frontend::frame_loop"}, spdlog::level::info);
    // The first failure is logged at once and the other 999 are only counted, to be reported on
    // removal.
    for (int i = 0; i < 1000; ++i) session.lookup_hit(3, machine);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    const std::string prefix = "breakpoint #3: condition 'nosuch == 1' could not be evaluated: ";
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    ASSERT_EQ(lines[0].text.rfind(prefix, 0), 0u) << lines[0].text;
    const std::string message = lines[0].text.substr(prefix.size());

    session.remove_breakpoint(2);  // never failed: nothing logged
    session.remove_breakpoint(3);
    lines = capture.lines();
    // The capture keeps earlier lines, so index 0 is still the warning and index 1 is the summary
    // that removal wrote.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, spdlog::level::info);
    EXPECT_EQ(lines[1].text, "breakpoint #3: condition failed 999 more time(s): " + message);
    EXPECT_TRUE(session.condition_failures.empty());

    // A new breakpoint under the same id warns afresh, and one failure leaves nothing to report.
    session.set_breakpoint_condition(3, compiled("nosuch == 1"));
    session.lookup_hit(3, machine);
    session.remove_breakpoint(3);
    // Two lines from before plus the new warning. With a single failure there is no remainder to
    // count, so removal adds no line.
    EXPECT_EQ(capture.lines().size(), 3u);
}

}  // namespace
}  // namespace frontend::session
