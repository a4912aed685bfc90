#pragma once
// The CTC's state that the interrupt registers reach. The channels' counting
// is not here yet: every channel reads a count of 0 and ignores writes.

#include <cstdint>

namespace next {

struct Ctc {
    std::uint8_t vector_base = 0;
    std::uint8_t interrupt_enables = 0;  // bits 3-0: channels 3-0
    std::uint8_t interrupt_pending = 0;  // bits 3-0: channels 3-0

    std::uint8_t read_channel(unsigned) const { return 0; }
    void write_channel(unsigned, std::uint8_t) {}
    void set_interrupt_enables(std::uint8_t v) { interrupt_enables = v & 0x0F; }
};

}  // namespace next
