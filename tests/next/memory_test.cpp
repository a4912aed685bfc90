// Physical memory access outside the array answers none or 0xFF.

#include <gtest/gtest.h>

#include "next/memory.hpp"

namespace next {
namespace {

TEST(NextMemory, PageAccessIsChecked) {
    next::MemoryNext memory;
    memory.write(511 * physical::kPageSize + 5, 9);
    ASSERT_TRUE(memory.page_bytes(511).has_value());
    EXPECT_EQ((*memory.page_bytes(511))[5], 9);
    EXPECT_FALSE(memory.page_bytes(512).has_value());
    EXPECT_FALSE(memory.page_bytes(0xFFFFFFFF).has_value());
    EXPECT_EQ(memory.read(physical::kSize), 0xFF);
    memory.write(physical::kSize, 1);  // dropped
}

}  // namespace
}  // namespace next
