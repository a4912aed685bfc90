/*
 * Checks how many T-states the display makes the CPU wait on the 48K, 128K and +2A timings. The
 * base is the delay at a single T-state of the frame; memory, internal and port cycles add up
 * several such delays, each looked up at a time already pushed back by the waits before it. The
 * last test compares the frame tables with the rule at every T-state. In the case names and
 * comments, p is the T-state within its line.
 */
#include "spectrum/contention.hpp"

#include <gtest/gtest.h>

namespace spectrum {
namespace {

struct DelayCase {
    const char* what;
    // A plain function pointer, so that instantiations for different machines fit in one table.
    std::uint32_t (*delay)(std::uint32_t);
    std::uint32_t tstate;
    std::uint32_t expected;
};

TEST(ContentionTest, DelayAtFrameTstate) {
    // On the 48K a line has 224 T-states, so 14396 is 64 * 224 + 60, or p = 60. From there the
    // waits run 6, 5, 4, 3, 2, 1, 0, 0 and repeat every eight T-states up to p = 187, whose place
    // in the pattern is an idle one. The 128K runs the same pattern from p = 64 on 228-T-state
    // lines, while the +2A pattern starts 1, 0, 7.
    const DelayCase cases[] = {
        {"48K first contended T-state of line 64", contention_delay<kContention48K>, 14396, 6},
        {"48K p = 61", contention_delay<kContention48K>, 14397, 5},
        {"48K p = 66 idle pair", contention_delay<kContention48K>, 14402, 0},
        {"48K p = 59 before the window", contention_delay<kContention48K>, 14395, 0},
        {"48K p = 187 last contended", contention_delay<kContention48K>, 14336 + 187, 0},
        {"48K p = 188 after the window", contention_delay<kContention48K>, 14336 + 188, 0},
        {"48K p = 180 repeats the pattern", contention_delay<kContention48K>, 14336 + 180, 6},
        {"48K line 63 never waits", contention_delay<kContention48K>, 14112 + 60, 0},
        {"48K line 255", contention_delay<kContention48K>, 255 * 224 + 60, 6},
        {"48K line 256 never waits", contention_delay<kContention48K>, 256 * 224 + 60, 0},
        {"48K past the frame end wraps", contention_delay<kContention48K>, 69888 + 14396, 6},
        {"128K line 64 p = 64", contention_delay<kContention128K>, 14656, 6},
        {"128K p = 63", contention_delay<kContention128K>, 14655, 0},
        {"128K p = 191", contention_delay<kContention128K>, 14592 + 191, 0},
        {"128K p = 189", contention_delay<kContention128K>, 14592 + 189, 1},
        {"+2A line 64 p = 64", contention_delay<kContentionPlus2A>, 14656, 1},
        {"+2A p = 65", contention_delay<kContentionPlus2A>, 14657, 0},
        {"+2A p = 66", contention_delay<kContentionPlus2A>, 14658, 7},
        {"+2A p = 71", contention_delay<kContentionPlus2A>, 14663, 2},
        {"+2A line 63", contention_delay<kContentionPlus2A>, 63 * 228 + 64, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.delay(c.tstate), c.expected) << c.what;
}

TEST(ContentionTest, LongMemoryCyclesCheckAgainAfterTheirWaits) {
    // 6 at the start, then p = 60 + 6 + 3 = 69: the second table entry.
    EXPECT_EQ(memory_cycle_delay<kContention48K>(14396, 4), 11u);
    // The second check would come three T-states after the first, when this cycle is already over,
    // so just the first wait counts.
    EXPECT_EQ(memory_cycle_delay<kContention48K>(14396, 3), 6u);
    EXPECT_EQ(memory_cycle_delay<kContention48K>(14402, 3), 0u);
    // Five T-states: the third check lands on p = 60 + 11 + 4, an idle T-state.
    EXPECT_EQ(memory_cycle_delay<kContention48K>(14396, 5), 11u);
    // Started at p = 61: 5, then p = 61 + 5 + 3 = 69 (5), then p = 75 (0).
    EXPECT_EQ(memory_cycle_delay<kContention48K>(14397, 5), 10u);
}

// Each check comes one T-state after the previous wait ends. Without carrying the waits forward,
// three T-states from p = 60 would give 6 + 5 + 4 = 15 instead of 12.
TEST(ContentionTest, InternalCyclesCheckEveryTstate) {
    // p = 60: 6, then p = 67 (0), 68 (6), 75 (0)
    EXPECT_EQ(internal_cycle_delay<kContention48K>(14396, 3), 12u);
    // The fourth check falls on the idle p = 75, so the total does not change.
    EXPECT_EQ(internal_cycle_delay<kContention48K>(14396, 4), 12u);
    EXPECT_EQ(internal_cycle_delay<kContention48K>(100, 5), 0u);
}

TEST(ContentionTest, PortCyclesFollowTheirBitZeroAndHighByte) {
    struct Case {
        const char* what;
        std::uint32_t start;
        bool ula_port;
        bool contended_high;
        std::uint32_t expected;
    } const cases[] = {
        {"ULA port: checked at its second T-state (p = 60)", 14395, true, false, 6},
        {"ULA port started on p = 60: the check lands on p = 61", 14396, true, false, 5},
        {"odd port: never", 14396, false, false, 0},
        {"ULA port, contended high byte: first T-state", 14396, true, true, 6},
        {"ULA port, contended high byte: then the second", 14395, true, true, 6},
        // p = 59: 0, p = 60: 6, p = 67: 0, p = 68: 6.
        {"odd port, contended high byte: every T-state", 14395, false, true, 12},
        {"outside the display", 1000, false, true, 0},
    };
    // With both flags set and a start at p = 60, the first check waits 6 and the second lands on p
    // = 67, which is idle, so the total stays 6.
    for (const auto& c : cases) {
        EXPECT_EQ(port_cycle_delay<kContention48K>(c.start, c.ula_port, c.contended_high), c.expected) << c.what;
    }
}

TEST(ContentionTest, FrameLengths) {
    EXPECT_EQ(kContention48K.tstates_per_frame(), 69888u);
    EXPECT_EQ(kContention128K.tstates_per_frame(), 70908u);
    EXPECT_EQ(kContentionPlus2A.tstates_per_frame(), 70908u);
}

// The frame tables hold the rule's delay at every T-state of each model.
template <const ContentionTiming& T>
void expect_table_follows_the_rule(const char* model) {
    for (std::uint32_t f = 0; f < T.tstates_per_frame(); ++f) {
        // ASSERT leaves this helper at the first mismatch but not the calling test, so the other
        // models are still compared.
        ASSERT_EQ(contention_delay<T>(f), delay_in_frame<T>(f)) << model << " T-state " << f;
    }
}

TEST(ContentionTest, FrameTablesFollowTheRule) {
    expect_table_follows_the_rule<kContention48K>("48K");
    expect_table_follows_the_rule<kContention128K>("128K");
    expect_table_follows_the_rule<kContentionPlus2A>("+2A");
}

}  // namespace
}  // namespace spectrum
