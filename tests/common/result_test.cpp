/*
 * Checks that a Result holds either a value or an error, and that context added to a failure wraps
 * it from outside.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

namespace {

using common::Error;
using common::Result;

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Error("not a digit");
    return c - '0';
}

TEST(Result, CarriesValueOrError) {
    auto good = parse_digit('7');
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "not a digit");
}

TEST(Result, ContextBuildsCauseChain) {
    auto bad = parse_digit('x').context("cannot read header").context("failed to read TAP");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "failed to read TAP");
    // The context added last comes first, and message() gives only that one; to_string() walks
    // down to the original cause.
    EXPECT_EQ(bad.error().to_string(), "failed to read TAP: cannot read header: not a digit");

    Result<void> fine = common::success();
    EXPECT_TRUE(std::move(fine).context("unused").ok());
}

}  // namespace
