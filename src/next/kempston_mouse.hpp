#pragma once
// The Kempston mouse: host motion gathers in the pending fields and reaches
// the counters the ports read in packets, one per 43,750 T-states at 3.5 MHz
// (80 per 3,500,000).

#include <algorithm>
#include <cstdint>

namespace next {

struct KempstonMouse {
    std::int32_t pending_dx = 0;
    std::int32_t pending_dy = 0;
    std::int32_t pending_wheel = 0;
    std::uint8_t pending_buttons = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t buttons = 0;
    std::uint8_t wheel = 0;    // 4 bits
    std::uint32_t packet_ts = 0;  // T-states since the last packet

    static constexpr std::uint32_t kPacketTstates = 43750;

    // Moves `t35` T-states on; `scale` is NextREG 0x0A bits 1-0 (x2, x1, /2, /4).
    void advance(std::uint32_t t35, std::uint8_t scale) {
        packet_ts += t35;
        if (packet_ts < kPacketTstates) [[likely]] return;
        while (packet_ts >= kPacketTstates) {
            const std::int32_t dx = std::clamp(pending_dx, -128, 127);
            const std::int32_t dy = std::clamp(pending_dy, -128, 127);
            const std::int32_t w = std::clamp(pending_wheel, -8, 7);
            pending_dx -= dx;
            pending_dy -= dy;
            pending_wheel -= w;
            x = static_cast<std::uint8_t>(x + scaled(dx, scale));
            y = static_cast<std::uint8_t>(y + scaled(dy, scale));
            wheel = static_cast<std::uint8_t>((wheel + w) & 0x0F);
            packet_ts -= kPacketTstates;
        }
        buttons = pending_buttons;
    }

private:
    static std::int32_t scaled(std::int32_t d, std::uint8_t scale) {
        switch (scale & 3) {
        case 0: return d * 2;
        case 1: return d;
        case 2: return d >> 1;
        default: return d >> 2;
        }
    }
};

}  // namespace next
