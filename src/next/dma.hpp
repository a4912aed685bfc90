#pragma once
// The zxnDMA's register file, programmed like a Z80 DMA through one port: a
// base byte selects WR0-WR6 and announces its parameter bytes, WR6 carries
// the commands, and reads walk the status, counter and address registers
// chosen by the read mask. The register file starts nothing itself; the
// machine moves the bytes and keeps the timed transfer in `DmaStream`.

#include <cstdint>

namespace next {

// Which byte the next write to the DMA port is.
enum class DmaSeq : std::uint8_t {
    Idle,
    R0PortALo,
    R0PortAHi,
    R0LenLo,
    R0LenHi,
    R1Timing,
    R1Prescaler,
    R2Timing,
    R2Prescaler,
    R3Mask,
    R3Match,
    R4PortBLo,
    R4PortBHi,
    R6ReadMask,
};

// Address step of a port: decrement, increment, fixed (2 and 3).
namespace dma_mode {
inline constexpr std::uint8_t decrement = 0;
inline constexpr std::uint8_t increment = 1;
}  // namespace dma_mode

inline constexpr std::uint16_t step_dma_address(std::uint16_t address, std::uint8_t mode) {
    if (mode == dma_mode::decrement) return static_cast<std::uint16_t>(address - 1);
    if (mode == dma_mode::increment) return static_cast<std::uint16_t>(address + 1);
    return address;
}

// A timed transfer in progress.
struct DmaStream {
    bool active = false;
    std::uint16_t src = 0;  // addresses of the next byte
    std::uint16_t dest = 0;
    bool src_io = false;
    bool dest_io = false;
    std::uint8_t src_mode = dma_mode::increment;
    std::uint8_t dest_mode = dma_mode::increment;
    std::uint32_t remaining = 0;  // bytes still to move in this block
    std::uint32_t block_bytes = 0;
    std::uint16_t start_src = 0;  // addresses at the block's start, for auto-restart
    std::uint16_t start_dest = 0;
    bool auto_restart = false;
    std::uint32_t next_due = 0;  // frame T-state of the next byte
    std::uint32_t period = 0;    // T-states between bytes
    std::uint32_t rw_cost = 0;   // CPU cycles charged per byte
    std::uint8_t prescaler = 0;

    // The byte counter as a read-back shows it while the stream runs.
    std::uint16_t live_counter() const {
        return remaining >= block_bytes ? 0 : static_cast<std::uint16_t>(block_bytes - remaining);
    }
};

// One transfer start, for the DMA's log.
struct DmaLogEntry {
    std::uint32_t length = 0;
    std::uint16_t start_src = 0;
    std::uint16_t start_dest = 0;
    bool src_io = false;
    bool dest_io = false;
    std::uint8_t src_mode = 0;
    std::uint8_t dest_mode = 0;

    bool operator==(const DmaLogEntry&) const = default;
};

struct Dma {
    bool dir_a_to_b = true;
    std::uint16_t port_a_start = 0;
    std::uint16_t block_len = 0;
    bool port_a_is_io = false;
    std::uint8_t port_a_mode = dma_mode::increment;
    bool port_b_is_io = false;
    std::uint8_t port_b_mode = dma_mode::increment;
    std::uint8_t port_a_timing = 0;
    std::uint8_t port_b_timing = 0;
    std::uint8_t prescaler = 0;
    std::uint8_t mode = 1;  // 0 byte, 1 continuous, 2 burst
    std::uint16_t port_b_start = 0;
    bool auto_restart = false;
    bool zxn_mode = false;  // last reached through port 0x6B (else 0x0B)
    std::uint16_t src = 0;
    std::uint16_t dest = 0;
    std::uint16_t counter = 0;
    bool loaded = false;
    bool pending = false;  // ENABLE given, transfer not started yet
    bool stop = false;     // DISABLE or RESET given, not acted on yet
    bool end_of_block = true;
    bool at_least_one = false;
    std::uint8_t read_mask = 0x7F;
    std::uint8_t read_idx = 0;
    DmaSeq seq = DmaSeq::Idle;
    std::uint8_t reg_temp = 0;  // the last base byte

    bool operator==(const Dma&) const = default;

    // Decodes one byte written to the DMA port.
    void write_register_byte(std::uint8_t value);
    // LOAD: the addresses from the port starts by the direction, counter 0.
    void load();
    std::uint8_t status() const {
        return static_cast<std::uint8_t>(0x1A | (end_of_block ? 0 : 0x20) | (at_least_one ? 1 : 0));
    }
    // The byte the next read of the port returns; `stream` supplies the live
    // counter and addresses while it runs.
    std::uint8_t read_value(const DmaStream& stream) const;
    // A completed read of the port: keeps what was read and moves past it.
    void advance_read(bool via_6b, const DmaStream& stream);

private:
    void command(std::uint8_t value);
    void write_parameter(std::uint8_t value);
    // The WR0 parameter byte announced by the first of `reg_temp` bits `from`..6.
    DmaSeq wr0_next(unsigned from) const;
    // The first read-back register at or after `read_idx` chosen by the mask.
    int selected_register() const;
    std::uint8_t read_register(int index, const DmaStream& stream) const;
};

}  // namespace next
