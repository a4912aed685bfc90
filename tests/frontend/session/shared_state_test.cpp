/*
 * Checks the starting values of the state shared between the user interface and the emulation, and
 * how take empties its fields. Single requests hold only the latest value, while queues keep every
 * entry in order.
 */
#include "frontend/session/shared_state.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using frontend::session::DebuggerCode;
using frontend::session::DebuggerRequest;
using frontend::session::MessageBox;
using frontend::session::SdAttachRequest;
using frontend::session::SharedState;
using frontend::session::take;

TEST(SharedState, FirstPaintShowsACompleteBlackFrameOfTheStatedSize) {
    SharedState shared;
    ASSERT_NE(shared.frame_image, nullptr);
    // Three bytes per pixel: 352 * 296 * 3 = 312576.
    EXPECT_EQ(shared.frame_image->size(), shared.frame_width * shared.frame_height * 3);
    EXPECT_EQ(shared.frame_width, 352u);
    EXPECT_EQ(shared.frame_height, 296u);
    EXPECT_TRUE(std::all_of(shared.frame_image->begin(), shared.frame_image->end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(shared.speed_percent, 100u);
    EXPECT_EQ(shared.memory_view_address, 0x4000);
    // A Spectrum key line reads 0 while its key is down, so 0xFF means that no key is pressed.
    EXPECT_TRUE(std::all_of(shared.key_matrix.begin(), shared.key_matrix.end(), [](auto b) { return b == 0xFF; }));
}

TEST(SharedState, TakeGivesTheLatestRequestAndLeavesItEmpty) {
    SharedState shared;
    shared.debugger_request = DebuggerRequest{DebuggerCode::Pause};
    // Replaces the Pause request that has not been taken yet, whereas the two SD requests below
    // both stay queued.
    shared.debugger_request = DebuggerRequest{DebuggerCode::MemoryView, 0x8000};
    shared.sd_attach_queue.push_back({0, "a.img"});
    shared.sd_attach_queue.push_back({1, "b.img"});
    shared.message = MessageBox{"Open Failed", "first"};
    shared.message = MessageBox{"Control Held", "second"};
    shared.mouse_dx = 7;

    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(take(shared.debugger_request), (DebuggerRequest{DebuggerCode::MemoryView, 0x8000}));
    EXPECT_EQ(take(shared.sd_attach_queue), (std::vector<SdAttachRequest>{{0, "a.img"}, {1, "b.img"}}));
    EXPECT_EQ(take(shared.message)->body, "second");
    EXPECT_EQ(take(shared.mouse_dx), 7);

    EXPECT_FALSE(shared.debugger_request);
    EXPECT_TRUE(shared.sd_attach_queue.empty());
    EXPECT_FALSE(shared.message);
    // A plain number is left at zero, so the same movement is not taken twice.
    EXPECT_EQ(shared.mouse_dx, 0);
}

}  // namespace
