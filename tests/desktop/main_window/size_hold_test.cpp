#include "desktop/main_window/size_hold.hpp"

#include <gtest/gtest.h>

namespace desktop::main_window {
namespace {

constexpr ClientSize hand{398, 176};
constexpr ClientSize doubled{704, 592};

TEST(SizeHold, TheSetSizeComesBackAfterEachStaleSuggestionUntilAnotherSize) {
    SizeHold hold;
    EXPECT_EQ(hold.after_resize(hand), std::nullopt) << "nothing held yet";
    hold.hold(hand, doubled);
    EXPECT_EQ(hold.after_resize(doubled), std::nullopt);
    // Every click brings the old size back; each time the set one returns.
    EXPECT_EQ(hold.after_resize(hand), doubled);
    EXPECT_EQ(hold.after_resize(doubled), std::nullopt);
    EXPECT_EQ(hold.after_resize(hand), doubled);
    // A hand resize passes through other sizes: the hold ends.
    EXPECT_EQ(hold.after_resize(ClientSize{720, 600}), std::nullopt);
    EXPECT_EQ(hold.after_resize(hand), std::nullopt);
}

TEST(SizeHold, SettingTheSameSizeHoldsNothing) {
    SizeHold hold;
    hold.hold(doubled, doubled);
    EXPECT_EQ(hold.after_resize(hand), std::nullopt);
}

}  // namespace
}  // namespace desktop::main_window
