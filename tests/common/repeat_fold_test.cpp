// A repeated log line folded into its first, its counts at powers of ten and
// its last count.

#include "common/repeat_fold.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

using Lines = std::vector<std::string>;

// The lines logged for `count` copies of "x", then for "y".
Lines after(std::uint64_t count) {
    RepeatFold fold;
    Lines logged;
    for (std::uint64_t i = 0; i < count; ++i) {
        for (std::string& line : fold.add("x")) logged.push_back(std::move(line));
    }
    for (std::string& line : fold.add("y")) logged.push_back(std::move(line));
    return logged;
}

TEST(RepeatFold, LogsTheFirstTheCountsAtPowersOfTenAndTheLastCount) {
    EXPECT_EQ(after(1), (Lines{"x", "y"}));
    EXPECT_EQ(after(2), (Lines{"x", "x (repeated 1 time)", "y"}));
    EXPECT_EQ(after(11), (Lines{"x", "x (repeated 10 times)", "y"})) << "a count logged is not logged again";
    EXPECT_EQ(after(150), (Lines{"x", "x (repeated 10 times)", "x (repeated 100 times)", "x (repeated 149 times)", "y"}));
}

TEST(RepeatFold, AnEndedRunStartsAfresh) {
    RepeatFold fold;
    EXPECT_EQ(fold.add("x"), Lines{"x"});
    EXPECT_EQ(fold.end_run(), std::nullopt);
    EXPECT_EQ(fold.add("x"), Lines{"x"});
    EXPECT_EQ(fold.add("x"), Lines{});
    EXPECT_EQ(fold.end_run(), "x (repeated 1 time)");
    EXPECT_EQ(fold.end_run(), std::nullopt);
    EXPECT_EQ(fold.add("x"), Lines{"x"});
}

}  // namespace
}  // namespace common
