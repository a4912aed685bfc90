/*
 * Fills a loopback endpoint with 1000 bytes more than it holds, then checks that the earliest
 * bytes come back in order, the surplus is dropped, and the drained endpoint takes new bytes.
 */
#include "next/loopback_endpoint.hpp"

#include <gtest/gtest.h>

namespace next {
namespace {

TEST(LoopbackEndpoint, ReturnsUnreadBytesInOrderUpToItsCapacity) {
    LoopbackEndpoint loopback;
    EXPECT_EQ(loopback.read_byte(), std::nullopt);
    EXPECT_TRUE(loopback.cts());
    const std::size_t written = LoopbackEndpoint::capacity + 1000;
    // A period of 253 is no power of two, so data shifted by such a block would not match.
    for (std::size_t i = 0; i < written; ++i) loopback.write_byte(static_cast<std::uint8_t>(i % 253));
    for (std::size_t i = 0; i < LoopbackEndpoint::capacity; ++i) {
        ASSERT_EQ(loopback.read_byte(), static_cast<std::uint8_t>(i % 253)) << i;
    }
    EXPECT_EQ(loopback.read_byte(), std::nullopt);
    loopback.write_byte('A');
    EXPECT_EQ(loopback.read_byte(), 'A');
}

}  // namespace
}  // namespace next
