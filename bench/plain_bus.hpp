/*
 * Lets the Z80 core run with almost no machine around it, so that a bench measures the core
 * itself. Memory accesses index one flat array, the clock is a plain stored number, and the other
 * hooks are empty or return constants.
 */
#pragma once
// The core's plain bus for benches: 64 KB of RAM, no wait states, ports
// reading 0xFF, no interrupts.

#include <array>
#include <cstdint>

#include "z80/core.hpp"

namespace bench {

struct PlainBus {
    static constexpr bool kNoWaits = true;

    // One entry for each 16-bit address, so the accesses below need no mask or range check.
    std::array<std::uint8_t, 0x10000> memory{};
    std::uint32_t clock = 0;

    std::uint32_t frame_clock() const { return clock; }
    // Replaces the clock and doesn't add to it: the core passes the new value.
    void store_clock(std::uint32_t c, std::uint32_t) { clock = c; }
    std::uint32_t cycle(z80::BusHandle&, z80::BusCycle, std::uint32_t) { return 0; }
    std::uint8_t fetch_opcode(z80::BusHandle&, std::uint16_t a) { return memory[a]; }
    std::uint8_t read_memory(z80::BusHandle&, std::uint16_t a) { return memory[a]; }
    void write_memory(z80::BusHandle&, std::uint16_t a, std::uint8_t v, std::uint32_t) { memory[a] = v; }
    std::uint8_t read_port(z80::BusHandle&, std::uint16_t) { return 0xFF; }
    void write_port(z80::BusHandle&, std::uint16_t, std::uint8_t) {}
    std::uint8_t acknowledge_data(z80::BusHandle&) { return 0xFF; }
    bool stackless_nmi(z80::BusHandle&, z80::StacklessPurpose) { return false; }
    void z80n_command(z80::BusHandle&, z80::Z80nCommand, std::uint16_t) {}
    bool interrupt_line() const { return false; }
    void begin_step() {}
    void end_step(std::uint32_t) {}
    void on_reti(z80::BusHandle&) {}
};

}  // namespace bench
