#pragma once
// The two UARTs' registers as the ports read and write them. Transmission,
// reception and their FIFOs are not here yet: the receive FIFO stays empty
// and the status reads as that of an idle channel.

#include <array>
#include <cstdint>

namespace next {

struct Uart {
    std::uint16_t prescalar_lsb = 0xF3;  // 14 bits
    std::uint8_t prescalar_msb = 0;
    std::uint8_t framing = 0x18;

    bool receive_fifo_empty() const { return true; }
    // Bit 4: transmitter idle.
    std::uint8_t status() const { return framing < 0x40 ? 0x10 : 0x00; }
    std::uint8_t read_data() const { return 0; }
    void write_data(std::uint8_t) {}
    void write_framing(std::uint8_t v) { framing = v; }
    void write_prescaler_low(std::uint8_t v) {
        prescalar_lsb = (v & 0x80) ? static_cast<std::uint16_t>((prescalar_lsb & 0x7F) | ((v & 0x7F) << 7))
                                   : static_cast<std::uint16_t>((prescalar_lsb & 0x3F80) | (v & 0x7F));
    }
};

struct UartPair {
    std::array<Uart, 2> channels{};
    std::uint8_t select = 0;

    Uart& selected() { return channels[select & 1]; }
    const Uart& selected() const { return channels[select & 1]; }
};

}  // namespace next
