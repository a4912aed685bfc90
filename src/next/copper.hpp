#pragma once
// The copper's program memory and the NextREG interface that uploads it
// (0x60 bytes, 0x61/0x62 address and mode, 0x63 16-bit pairs).

#include <cstdint>
#include <vector>

namespace next {

struct Copper {
    static constexpr std::uint16_t kBytes = 2048;

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kBytes, 0);
    std::uint16_t write_addr = 0;  // 0-0x7FF
    std::uint16_t exec_addr = 0;   // 0-0x3FF
    std::uint8_t mode = 0;
    std::uint8_t data_stored = 0;
    std::uint8_t prev_mode = 0;
    bool dout_pending = false;

    void upload_byte(std::uint8_t v) {
        ram[write_addr] = v;
        advance();
    }
    void set_address_low(std::uint8_t v) { write_addr = static_cast<std::uint16_t>((write_addr & 0x700) | v); }
    void set_control(std::uint8_t v) {
        write_addr = static_cast<std::uint16_t>((write_addr & 0xFF) | ((v & 7) << 8));
        const std::uint8_t m = v >> 6;
        if (m != mode) {
            dout_pending = false;
            if (m == 1 || m == 3) exec_addr = 0;
        }
        mode = m;
        prev_mode = m;
    }
    // Even address: keeps the byte; odd: writes the pair.
    void upload_pair_byte(std::uint8_t v) {
        if ((write_addr & 1) == 0) {
            data_stored = v;
        } else {
            ram[write_addr - 1u] = data_stored;
            ram[write_addr] = v;
        }
        advance();
    }

private:
    void advance() { write_addr = static_cast<std::uint16_t>((write_addr + 1) % kBytes); }
};

}  // namespace next
