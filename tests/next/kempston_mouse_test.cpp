// Kempston mouse packets: clamped steps, scaling, the 4-bit wheel and the
// buttons taken with the first packet.

#include <gtest/gtest.h>

#include "next/kempston_mouse.hpp"

namespace next {
namespace {

TEST(KempstonMouse, PacketsMoveClampedSteps) {
    KempstonMouse mouse;
    mouse.pending_dx = 300;
    mouse.pending_dy = -5;
    mouse.pending_wheel = 20;
    mouse.pending_buttons = 0x03;
    // A packet is due every 43750 ticks, so this stops one tick short.
    mouse.advance(43749, 1);
    EXPECT_EQ(mouse.x, 0);
    EXPECT_EQ(mouse.buttons, 0) << "no packet yet";
    mouse.advance(1, 1);
    // 300 is clamped to 127 and the other 173 stay pending. The position is a byte, so -5 gives
    // 251. The wheel step is clamped to 7.
    EXPECT_EQ(mouse.x, 127);
    EXPECT_EQ(mouse.y, 251);
    EXPECT_EQ(mouse.wheel, 7);
    EXPECT_EQ(mouse.buttons, 0x03);
    EXPECT_EQ(mouse.pending_dx, 173);
    EXPECT_EQ(mouse.packet_ts, 0u);
    mouse.advance(2 * 43750 + 10, 1);  // two packets
    // The 173 left go out as 127 and 46; the sum 300 wraps to 44.
    EXPECT_EQ(mouse.x, static_cast<std::uint8_t>(127 + 127 + 46));
    EXPECT_EQ(mouse.pending_dx, 0);
    EXPECT_EQ(mouse.wheel, (7 + 7 + 6) & 0x0F);
    EXPECT_EQ(mouse.packet_ts, 10u);
}

TEST(KempstonMouse, ScaleByNextreg0A) {
    struct Case {
        std::uint8_t scale;
        std::int32_t dx;
        std::uint8_t x;
    };
    // Scales 0 to 3 multiply by 2, 1, 1/2 and 1/4. Negative steps round downwards: -3 gives -2
    // (254) at scale 2 and -1 (255) at scale 3.
    const Case cases[] = {{0, 10, 20}, {1, 10, 10}, {2, 10, 5}, {3, 10, 2}, {2, -3, 254}, {3, -3, 255}};
    for (const Case& c : cases) {
        KempstonMouse mouse;
        mouse.pending_dx = c.dx;
        mouse.advance(43750, c.scale);
        EXPECT_EQ(mouse.x, c.x) << "scale " << int(c.scale) << " dx " << c.dx;
    }
}

}  // namespace
}  // namespace next
