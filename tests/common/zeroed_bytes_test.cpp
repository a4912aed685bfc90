/*
 * Checks a resizable byte buffer: fresh bytes read as zero, copies compare equal yet change apart,
 * and a resize keeps the common prefix and zeros what it adds. The second test shrinks before it
 * grows, so that an old 0xAA left in the storage would show up.
 */
#include "common/zeroed_bytes.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace common {
namespace {

bool all_zero(const ZeroedBytes& bytes, std::size_t from = 0) {
    return std::all_of(bytes.begin() + from, bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(ZeroedBytes, StartsAsZerosAndCopiesAreEqualButApart) {
    ZeroedBytes bytes(1 << 20);
    ASSERT_EQ(bytes.size(), 1u << 20);
    EXPECT_TRUE(all_zero(bytes));
    bytes[5] = 0x42;
    bytes.back() = 0x99;

    ZeroedBytes copy = bytes;
    EXPECT_EQ(copy, bytes);
    copy[5] = 0;
    EXPECT_NE(copy, bytes);
    EXPECT_EQ(bytes[5], 0x42) << "the copy has bytes of its own";
    copy = bytes;
    EXPECT_EQ(copy, bytes);
    // Both buffers hold only zeros, so their lengths alone have to make them unequal.
    EXPECT_NE(ZeroedBytes(16), ZeroedBytes(17));
}

TEST(ZeroedBytes, ResizeKeepsTheBytesWithinBothSizesAndZerosTheRest) {
    ZeroedBytes bytes(8);
    std::fill(bytes.begin(), bytes.end(), 0xAA);
    bytes.resize(4);
    ASSERT_EQ(bytes.size(), 4u);
    bytes.resize(12);
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 4, [](std::uint8_t b) { return b == 0xAA; }));
    EXPECT_TRUE(all_zero(bytes, 4)) << "bytes dropped by the shrink come back as zeros";
    bytes.resize(0);
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_EQ(bytes.begin(), bytes.end());
}

}  // namespace
}  // namespace common
