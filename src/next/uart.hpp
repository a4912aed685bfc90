#pragma once
// The Next's two UART channels: their registers as the ports read and write
// them, the FIFOs, and the byte-at-a-time step in 28 MHz cycles that moves
// bytes between the FIFOs and the attached endpoint (channel 0) or the
// joystick pins.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "next/serial_endpoint.hpp"

namespace next {

// Faults injected into channel 0's receiver, for testing guest drivers.
enum class SerialFault : std::uint8_t {
    Drop,      // discard the next `amount` bytes received
    Stall,     // hold received bytes out of the FIFO for `amount` ms
    Delay,     // poll the endpoint again only after `amount` ms
    Framing,   // bytes entering the FIFO carry an error mark until a status read
    BreakOn,
    BreakOff,
    Clear,     // drop, stall, delay and break off; a framing error stays until read
};

struct Uart {
    static constexpr std::uint32_t kRxSize = 512;
    static constexpr std::uint32_t kTxSize = 64;
    static constexpr std::uint32_t kRtsLimit = 510;
    static constexpr std::uint32_t kCyclesPerMs = 28000;
    // The step's mode for a channel not wired to the joystick pins.
    static constexpr std::uint8_t kEndpointMode = 2;

    struct RxEntry {
        std::uint8_t byte = 0;
        std::uint8_t error = 0;
    };

    std::uint16_t prescalar_lsb = 0xF3;  // 14 bits
    std::uint8_t prescalar_msb = 0;      // 3 bits
    std::uint8_t framing = 0x18;
    std::array<RxEntry, kRxSize> rx_fifo{};
    std::uint64_t rx_head = 0;
    std::uint64_t rx_tail = 0;
    std::uint64_t rx_stored = 0;
    std::optional<std::uint8_t> rx_staged;
    bool status_rx_err_overflow = false;
    bool status_rx_err_framing = false;
    bool status_rx_err_break = false;
    std::array<std::uint8_t, kTxSize> tx_fifo{};
    std::uint64_t tx_head = 0;
    std::uint64_t tx_tail = 0;
    std::uint64_t tx_stored = 0;
    std::optional<std::uint8_t> rx_shifting;
    std::uint32_t rx_shift_accum = 0;
    std::uint32_t tx_shift_accum = 0;

    // Not saved.
    std::uint32_t drop_count = 0;
    std::uint32_t stall_cycles = 0;
    std::uint32_t delay_cycles = 0;
    std::uint8_t rx_pin = 0;
    std::uint8_t rts_sent = 2;  // 2: none told yet

    // 28 MHz cycles per byte on the line: start bit, data, parity, stop bits.
    std::uint32_t frame_cycles() const {
        const std::uint32_t lsb = prescalar_lsb;
        const std::uint32_t p = (prescalar_msb & 7u) * 16384u + lsb;
        const std::uint32_t bits = 7u + ((framing >> 3) & 3u) + ((framing >> 2) & 1u) + (framing & 1u);
        return (p == 0 ? 1u : p) * bits;
    }
    bool flow_control() const { return (framing & 0x20) != 0; }
    bool idle() const {
        return tx_stored == 0 && !rx_staged && !rx_shifting && rx_shift_accum == 0 && tx_shift_accum == 0 &&
               drop_count == 0 && stall_cycles == 0 && delay_cycles == 0 && rx_pin == 0;
    }

    // Port reads, without side effects.
    bool receive_fifo_empty() const { return rx_stored == 0; }
    std::uint8_t status() const;
    std::uint8_t read_data() const { return rx_stored == 0 ? 0 : rx_fifo[rx_head].byte; }
    // Their side effects: a status read clears the overflow and framing
    // errors; a data read takes the head entry.
    void acknowledge_status() {
        status_rx_err_overflow = false;
        status_rx_err_framing = false;
    }
    void take_data();

    // Port writes.
    void write_data(std::uint8_t v);
    void write_framing(std::uint8_t v);
    void write_prescaler_low(std::uint8_t v) {
        prescalar_lsb = (v & 0x80) ? static_cast<std::uint16_t>((prescalar_lsb & 0x7F) | ((v & 0x7F) << 7))
                                   : static_cast<std::uint16_t>((prescalar_lsb & 0x3F80) | (v & 0x7F));
    }

    void inject_fault(SerialFault fault, std::uint32_t amount);

    // 28 MHz cycles before the channel's next change beyond counting: a byte
    // received or sent, or a stall or delay ending. A step of fewer cycles
    // leaves it as steps of the same total do.
    std::uint64_t quiet_cycles() const;

    // Runs the channel for `cycles`; `mode` is kEndpointMode or the RX pin
    // level (0/1) in pin mode, `cts_pin` the CTS pin level there.
    void step(std::uint32_t cycles, SerialEndpoint* endpoint, std::uint8_t mode, bool cts_pin);

private:
    void reset_fifos();
    void push_rx(std::uint8_t byte, std::uint8_t error);
    // A staged byte enters the FIFO when it has room.
    void admit_staged();
    void update_rts(SerialEndpoint* endpoint, std::uint8_t mode);
    void poll(SerialEndpoint* endpoint, std::uint8_t mode);
};

struct UartPair {
    std::array<Uart, 2> channels{};
    std::uint8_t select = 0;
    std::unique_ptr<SerialEndpoint> endpoint;  // channel 0's device
    std::array<std::uint8_t, 2> joystick_pins{};  // joystick bits: fire 1 (bit 4) CTS, fire 2 (bit 5) RX

    Uart& selected() { return channels[select & 1]; }
    const Uart& selected() const { return channels[select & 1]; }

    // Replaces (and drops) channel 0's device; the new one hears RTS at the next step.
    void attach(std::unique_ptr<SerialEndpoint> device) {
        endpoint = std::move(device);
        channels[0].rts_sent = 2;
    }

    static bool joystick_mode(std::uint8_t nr0b) { return (nr0b & 0xA0) == 0xA0; }
    // Whether the step has anything to do.
    bool busy(std::uint8_t nr0b) const {
        return endpoint || joystick_mode(nr0b) || !channels[0].idle() || !channels[1].idle();
    }
    // Steps both channels by `cycles` (28 MHz), with NextREG 0x0B's joystick wiring.
    void tick(std::uint32_t cycles, std::uint8_t nr0b);
    // The fewest quiet cycles of the channels and the endpoint.
    std::uint64_t quiet_cycles() const;
};

}  // namespace next
