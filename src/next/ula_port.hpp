#pragma once
// The ULA port 0xFE and the Timex port 0xFF as the Next keeps them.

#include <cstdint>

namespace next {

struct UlaPort {
    std::uint8_t border = 0;  // the colour of the last border-log entry
    bool mic = false;
    bool ear_out = false;
    bool ear_in = false;
    std::uint8_t port_ff = 0;  // bits 5-0 Timex display mode, bit 6 ULA interrupt disable
    bool shadow_screen = false;  // the ULA shows bank 7
};

}  // namespace next
