/*
 * Checks how declared address windows, each with a page, are cut, replaced, looked up and
 * withdrawn. Both ends of a window belong to it. Whatever the order of declaration, the list comes
 * out sorted by start and without overlaps, since a newer window takes its addresses from the
 * older ones.
 */
#include "debugger/page_windows.hpp"

#include <gtest/gtest.h>

namespace debugger {
namespace {

using Windows = std::vector<PageWindows::Window>;

TEST(PageWindows, NewerDeclarationsWin) {
    struct Case {
        const char* what;
        Windows declared;  // in order
        Windows expected;
    };
    const Case cases[] = {
        {"split in three", {{0x6000, 0x9FFF, 0x25}, {0x7000, 0x7FFF, 0x30}},
         {{0x6000, 0x6FFF, 0x25}, {0x7000, 0x7FFF, 0x30}, {0x8000, 0x9FFF, 0x25}}},
        {"whole space replaces all", {{0x6000, 0x6FFF, 1}, {0xC000, 0xC000, 2}, {0x0000, 0xFFFF, 3}},
         {{0x0000, 0xFFFF, 3}}},
        {"identical window replaces the page", {{0x8000, 0x9FFF, 1}, {0x8000, 0x9FFF, 2}}, {{0x8000, 0x9FFF, 2}}},
        {"single address", {{0x8000, 0x8000, 9}}, {{0x8000, 0x8000, 9}}},
        {"overlap at both ends", {{0x4000, 0x5FFF, 1}, {0x8000, 0x9FFF, 2}, {0x5000, 0x8FFF, 3}},
         {{0x4000, 0x4FFF, 1}, {0x5000, 0x8FFF, 3}, {0x9000, 0x9FFF, 2}}},
        {"ends of the space", {{0x0000, 0xFFFF, 1}, {0x0000, 0x0000, 2}, {0xFFFF, 0xFFFF, 3}},
         {{0x0000, 0x0000, 2}, {0x0001, 0xFFFE, 1}, {0xFFFF, 0xFFFF, 3}}},
        {"sorted by start", {{0xC000, 0xDFFF, 1}, {0x4000, 0x5FFF, 2}}, {{0x4000, 0x5FFF, 2}, {0xC000, 0xDFFF, 1}}},
    };
    for (const Case& c : cases) {
        PageWindows windows;
        // Declaration order decides who wins an overlap. In the first case the newer 7000-7FFF
        // cuts 6000-9FFF into 6000-6FFF and 8000-9FFF, both still on page 0x25.
        for (const auto& w : c.declared) ASSERT_TRUE(windows.declare(w.start, w.end, w.page)) << c.what;
        EXPECT_EQ(windows.windows(), c.expected) << c.what;
    }
}

TEST(PageWindows, BackwardsWindowIsRefused) {
    PageWindows windows;
    ASSERT_TRUE(windows.declare(0x8000, 0x8FFF, 1));
    const auto result = windows.declare(0x9FFF, 0x6000, 2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "9FFF-6000 ends before it starts");
    // A refused declaration leaves the windows already held as they were.
    EXPECT_EQ(windows.windows(), (Windows{{0x8000, 0x8FFF, 1}}));
}

TEST(PageWindows, WithdrawAndLookup) {
    PageWindows windows;
    ASSERT_TRUE(windows.declare(0x6000, 0x9FFF, 0x25));
    ASSERT_TRUE(windows.declare(0x7000, 0x7FFF, 0x30));
    EXPECT_EQ(windows.page_at(0x7800), 0x30);
    EXPECT_EQ(windows.page_at(0x9FFF), 0x25);
    EXPECT_EQ(windows.page_at(0xA000), std::nullopt);

    // A window is withdrawn by its start address: 0x7800 lies inside one but starts none. 0x8000
    // starts the upper piece left by the split, and only that piece goes; its lower sibling stays.
    EXPECT_FALSE(windows.withdraw(0x7800));
    EXPECT_TRUE(windows.withdraw(0x8000));
    EXPECT_EQ(windows.windows(), (Windows{{0x6000, 0x6FFF, 0x25}, {0x7000, 0x7FFF, 0x30}}));
    EXPECT_EQ(windows.page_at(0x8000), std::nullopt);
    windows.clear();
    EXPECT_TRUE(windows.windows().empty());
}

}  // namespace
}  // namespace debugger
