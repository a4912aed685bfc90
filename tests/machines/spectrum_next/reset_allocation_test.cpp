// A hard reset reuses what the machine holds: the fuzzers and the test
// runner reset one machine for every input or test.
// This program replaces the global operator new to count.

#include <gtest/gtest.h>

#include "../../../bench/counting_allocator.hpp"
#include "next_fixture.hpp"

namespace {

TEST(ResetAllocation, AHardResetAllocatesNothing) {
    auto m = spectrum_next_test::blank_next();
    m->hard_reset();
    const std::uint64_t before = bench_support::allocations.load();
    m->hard_reset();
    EXPECT_EQ(bench_support::allocations.load() - before, 0u);
}

}  // namespace
