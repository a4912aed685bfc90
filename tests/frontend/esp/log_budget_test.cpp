#include "frontend/esp/log_budget.hpp"

#include <gtest/gtest.h>

namespace frontend::esp {
namespace {

using namespace std::chrono_literals;

// Three lines a second: the fourth and fifth are held back, and the first
// line of the next second counts them.
TEST(LogBudget, HoldsBackLinesPastTheBudgetAndCountsThem) {
    LogBudget budget(3, 1s);
    const LogBudget::Clock::time_point start{100s};
    struct Step {
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> expected;
    };
    const Step steps[] = {
        {0ms, 0}, {10ms, 0}, {20ms, 0}, {30ms, std::nullopt}, {999ms, std::nullopt},
        {1000ms, 2}, {1001ms, 0}, {5000ms, 0},
    };
    for (const Step& step : steps) EXPECT_EQ(budget.take(start + step.at), step.expected) << step.at.count();
}

}  // namespace
}  // namespace frontend::esp
