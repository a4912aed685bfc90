/*
 * Moves serial bytes through two channels, counted in 28 MHz cycles. A received byte goes from the
 * endpoint to a shift slot, waits there one frame time, passes to a one-byte staging slot and then
 * enters the receive FIFO; a sent byte waits in the transmit FIFO for its frame time. Port calls
 * change the same FIFOs and flags between steps. The pair's tick picks each channel's mode, then
 * steps it unless it is idle.
 */
#include "next/uart.hpp"

#include <algorithm>
#include <utility>

namespace next {

std::uint8_t Uart::status() const {
    std::uint8_t s = 0;
    if (status_rx_err_break ? true : rx_pin != 0) s |= 0x80;
    if (status_rx_err_framing) s |= 0x40;
    // The error mark belongs to the head entry, so this bit can change when a data read moves the
    // head on.
    if (rx_stored != 0 && rx_fifo[rx_head].error != 0) s |= 0x20;
    if (tx_stored == 0 && framing < 0x40) s |= 0x10;
    if (rx_stored >= 384) s |= 0x08;
    if (status_rx_err_overflow) s |= 0x04;
    if (tx_stored == kTxSize) s |= 0x02;
    if (rx_stored != 0) s |= 0x01;
    return s;
}

void Uart::take_data() {
    if (rx_stored == 0) return;
    rx_head = (rx_head + 1) % kRxSize;
    --rx_stored;
    // The freed slot goes at once to a byte that was waiting for room, unless a stall still holds
    // it back.
    if (stall_cycles == 0) admit_staged();
}

void Uart::write_data(std::uint8_t v) {
    if (tx_stored == kTxSize) return;
    tx_fifo[tx_tail] = v;
    tx_tail = (tx_tail + 1) % kTxSize;
    ++tx_stored;
}

void Uart::write_framing(std::uint8_t v) {
    if (v & 0x80) {
        acknowledge_status();
        reset_fifos();
        // The staged byte outlives the reset and becomes the first entry of the emptied FIFO, with
        // no error mark as the flags were just cleared.
        if (stall_cycles == 0 && rx_staged) push_rx(*std::exchange(rx_staged, std::nullopt), 0);
    }
    framing = v;
}

void Uart::reset_fifos() {
    rx_head = rx_tail = rx_stored = 0;
    tx_head = tx_tail = tx_stored = 0;
}

// The caller makes sure there is room: nothing here checks for a full FIFO, where the tail would
// have come round to the oldest entry.
void Uart::push_rx(std::uint8_t byte, std::uint8_t error) {
    rx_fifo[rx_tail] = {byte, error};
    rx_tail = (rx_tail + 1) % kRxSize;
    ++rx_stored;
}

void Uart::admit_staged() {
    if (!rx_staged || rx_stored >= kRxSize) return;
    // Both flags stay set until a status acknowledge, so bytes admitted before then are marked
    // too.
    const std::uint8_t error = status_rx_err_overflow ? 1 : status_rx_err_framing ? 1 : 0;
    push_rx(*std::exchange(rx_staged, std::nullopt), error);
}

void Uart::inject_fault(SerialFault fault, std::uint32_t amount) {
    const auto ms_cycles = [](std::uint32_t ms) {
        const std::uint64_t c = std::uint64_t{ms} * kCyclesPerMs;
        // Saturates instead of wrapping: 153391 ms still fits in 32 bits, 153392 ms does not.
        return c > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c);
    };
    switch (fault) {
    case SerialFault::Drop: drop_count = amount > 0xFFFFFFFFu - drop_count ? 0xFFFFFFFFu : drop_count + amount; break;
    case SerialFault::Stall: stall_cycles = ms_cycles(amount); break;
    case SerialFault::Delay: delay_cycles = ms_cycles(amount); break;
    case SerialFault::Framing: status_rx_err_framing = true; break;
    case SerialFault::BreakOn: status_rx_err_break = true; break;
    case SerialFault::BreakOff: status_rx_err_break = false; break;
    case SerialFault::Clear:
        drop_count = stall_cycles = delay_cycles = 0;
        status_rx_err_break = false;
        break;
    }
}

std::uint64_t Uart::quiet_cycles() const {
    std::uint64_t quiet = SerialEndpoint::kQuietForever;
    const std::uint32_t f = frame_cycles();
    const auto until_frame_ends = [f](std::uint32_t accum) -> std::uint64_t { return accum >= f ? 0 : f - accum; };
    if (rx_shifting) quiet = until_frame_ends(rx_shift_accum);
    // CTS is not looked at, so a transmitter held by flow control still gives a finite count; the
    // caller then steps sooner than needed.
    if (tx_stored != 0 && framing < 0x40) quiet = std::min(quiet, until_frame_ends(tx_shift_accum));
    if (stall_cycles != 0) quiet = std::min<std::uint64_t>(quiet, stall_cycles);
    if (delay_cycles != 0) quiet = std::min<std::uint64_t>(quiet, delay_cycles);
    return quiet;
}

void Uart::update_rts(SerialEndpoint* endpoint, std::uint8_t mode) {
    if (endpoint == nullptr) return;
    const bool ready = mode == kEndpointMode && (!flow_control() || rx_stored < kRtsLimit);
    // The endpoint is told of changes only; the value 2 forces a first report whichever way it
    // goes.
    if (rts_sent == 2 || ready != (rts_sent != 0)) {
        endpoint->set_rts(ready);
        rts_sent = ready ? 1 : 0;
    }
}

void Uart::poll(SerialEndpoint* endpoint, std::uint8_t mode) {
    if (endpoint != nullptr && mode == kEndpointMode && !rx_shifting && delay_cycles == 0) {
        rx_shifting = endpoint->read_byte();
    }
}

void Uart::step(std::uint32_t n, SerialEndpoint* endpoint, std::uint8_t mode, bool cts_pin) {
    if (endpoint != nullptr) endpoint->advance(n);
    // kEndpointMode is 2, so its low bit gives level 0, and a channel that leaves pin mode can
    // become idle again.
    rx_pin = mode & 1;
    // RTS goes out before the poll, so the endpoint knows whether the channel is ready when it is
    // asked for a byte.
    update_rts(endpoint, mode);
    poll(endpoint, mode);

    const std::uint32_t f = frame_cycles();
    if (rx_shifting) {
        rx_shift_accum += n;
        // One step can finish several bytes. At the default settings a frame is 243 * 10 = 2430
        // cycles, so a step of 5000 from zero takes two bytes, if the endpoint has them, and
        // carries 140 over to a third.
        while (rx_shift_accum >= f && rx_shifting) {
            const std::uint8_t byte = *std::exchange(rx_shifting, std::nullopt);
            rx_shift_accum -= f;
            if (drop_count > 0) {
                --drop_count;
            } else if (rx_staged) {
                // The older staged byte is kept and the new one is lost.
                status_rx_err_overflow = true;
            } else {
                rx_staged = byte;
            }
            if (stall_cycles == 0) admit_staged();
            update_rts(endpoint, mode);
            poll(endpoint, mode);
        }
    }
    // Cycles left over with nothing shifting are discarded, or the next byte would arrive early.
    if (!rx_shifting) rx_shift_accum = 0;

    // Also true with no stall running, so a byte left staged by a full FIFO is tried again at the
    // end of such a step.
    const bool stall_ends = stall_cycles <= n;
    stall_cycles = stall_ends ? 0 : stall_cycles - n;
    delay_cycles = delay_cycles <= n ? 0 : delay_cycles - n;
    if (stall_ends) admit_staged();

    const bool endpoint_mode = mode == kEndpointMode;
    bool clear_to_send = true;
    if (endpoint_mode) {
        if (endpoint != nullptr) clear_to_send = endpoint->cts();
    } else {
        clear_to_send = cts_pin;
    }
    if (tx_stored == 0 || framing >= 0x40 || (flow_control() && !clear_to_send)) {
        // A byte that becomes free to go later waits a full frame from then.
        tx_shift_accum = 0;
        return;
    }
    tx_shift_accum += n;
    while (tx_shift_accum >= f && tx_stored > 0) {
        const std::uint8_t byte = tx_fifo[tx_head];
        tx_head = (tx_head + 1) % kTxSize;
        --tx_stored;
        tx_shift_accum -= f;
        if (endpoint_mode && endpoint != nullptr) endpoint->write_byte(byte);
    }
}

void UartPair::tick(std::uint32_t cycles, std::uint8_t nr0b) {
    std::uint8_t modes[2] = {Uart::kEndpointMode, Uart::kEndpointMode};
    bool cts_pins[2] = {false, false};
    if (joystick_mode(nr0b)) {
        const std::uint8_t pins = joystick_pins[(nr0b >> 4) & 1];
        const unsigned wired = nr0b & 1;
        // With nr0b 0xB1, bit 4 picks joystick_pins[1] and bit 0 wires it to channel 1, while
        // channel 0 stays in endpoint mode.
        modes[wired] = (pins >> 5) & 1;
        cts_pins[wired] = ((pins >> 4) & 1) != 0;
    }
    Uart& ch0 = channels[0];
    // With an endpoint attached the channel is stepped even when idle, because the step also
    // advances the endpoint and polls it for new bytes.
    if (!(endpoint == nullptr && modes[0] == Uart::kEndpointMode && ch0.idle())) {
        ch0.step(cycles, endpoint.get(), modes[0], cts_pins[0]);
    }
    Uart& ch1 = channels[1];
    if (!(modes[1] == Uart::kEndpointMode && ch1.idle())) ch1.step(cycles, nullptr, modes[1], cts_pins[1]);
}

std::uint64_t UartPair::quiet_cycles() const {
    const std::uint64_t channels_quiet = std::min(channels[0].quiet_cycles(), channels[1].quiet_cycles());
    return endpoint ? std::min(channels_quiet, endpoint->quiet_cycles()) : channels_quiet;
}

}  // namespace next
