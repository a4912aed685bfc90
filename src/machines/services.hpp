#pragma once
// Records of the Next's services that pass through the machine interface.
// Machines without the hardware hand out none of them and read no field.

#include <cstdint>
#include <optional>
#include <string>

namespace machines {

// One script event recorded by the Next; the first byte is its kind.
struct HookEvent {
    std::uint8_t kind = 0;
};

// What the desktop shows for an attached SD slot.
struct SdSlotInfo {
    std::string file_name;
    std::uint64_t size_bytes = 0;
    std::uint8_t flags = 0;
};

// What is attached to the Next's ESP UART.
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

}  // namespace machines
