#pragma once
// What is attached to the Next's ESP UART (channel 0), as the UART drives it.

#include <cstdint>
#include <optional>

namespace next {

class SerialEndpoint {
public:
    virtual ~SerialEndpoint() = default;
    // A byte the guest transmitted.
    virtual void write_byte(std::uint8_t byte) = 0;
    // The next byte for the guest; none while the line is idle.
    virtual std::optional<std::uint8_t> read_byte() = 0;
    // The UART's receive-ready line.
    virtual void set_rts(bool /*ready*/) {}
    // Clear to send: the endpoint takes bytes.
    virtual bool cts() { return true; }
    // 28 MHz cycles passed since the last call.
    virtual void advance(std::uint32_t /*cycles*/) {}
};

}  // namespace next
