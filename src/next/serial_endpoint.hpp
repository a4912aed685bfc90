#pragma once
// What is attached to the Next's ESP UART (channel 0), as the UART drives it.

#include <cstdint>
#include <limits>
#include <optional>

namespace next {

class SerialEndpoint {
public:
    static constexpr std::uint64_t kQuietForever = std::numeric_limits<std::uint64_t>::max();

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
    // How many 28 MHz cycles may pass before time alone changes what the
    // endpoint says (a byte it holds back until then); the UART steps through
    // them in one go. None known: 0, and the UART steps with the CPU.
    virtual std::uint64_t quiet_cycles() const { return 0; }
};

}  // namespace next
