#pragma once
// A flat 64 KB test bus: no wait states, ports answered from a queue or a
// default, every memory and port access logged.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "z80/core.hpp"

namespace z80::testing {

struct Access {
    BusCycleKind kind;
    std::uint16_t address;
    std::uint8_t value;
    std::uint32_t clock;  // T-state at which the cycle began

    bool operator==(const Access&) const = default;
};

struct FlatBus {
    std::array<std::uint8_t, 0x10000> memory{};
    std::uint32_t clock = 0;
    std::uint32_t waits = 0;
    bool int_line = false;
    std::uint8_t ack_data = 0xFF;
    std::deque<std::uint8_t> port_input;  // bytes returned by port reads, in order
    std::uint8_t port_default = 0xFF;
    std::vector<Access> log;
    bool logging = true;
    unsigned reti_count = 0;

    std::uint32_t frame_clock() const { return clock; }
    void store_clock(std::uint32_t c, std::uint32_t w) { clock = c; waits = w; }
    std::uint32_t cycle(BusHandle&, BusCycle, std::uint32_t) { return 0; }
    std::uint8_t fetch_opcode(BusHandle& h, std::uint16_t a) {
        note(BusCycleKind::OpcodeFetch, a, memory[a], h);
        return memory[a];
    }
    std::uint8_t read_memory(BusHandle& h, std::uint16_t a) {
        note(BusCycleKind::MemoryRead, a, memory[a], h);
        return memory[a];
    }
    void write_memory(BusHandle& h, std::uint16_t a, std::uint8_t v, std::uint32_t) {
        note(BusCycleKind::MemoryWrite, a, v, h);
        memory[a] = v;
    }
    std::uint8_t read_port(BusHandle& h, std::uint16_t port) {
        std::uint8_t v = port_default;
        if (!port_input.empty()) {
            v = port_input.front();
            port_input.pop_front();
        }
        note(BusCycleKind::PortRead, port, v, h);
        return v;
    }
    void write_port(BusHandle& h, std::uint16_t port, std::uint8_t v) {
        note(BusCycleKind::PortWrite, port, v, h);
    }
    std::uint8_t acknowledge_data(BusHandle&) { return ack_data; }
    bool stackless_nmi(BusHandle&, StacklessPurpose) { return false; }
    void z80n_command(BusHandle&, Z80nCommand, std::uint16_t) {}
    bool interrupt_line() const { return int_line; }
    void begin_step() {}
    void end_step(std::uint32_t) {}
    void on_reti(BusHandle&) { ++reti_count; }

    void load(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            memory[static_cast<std::uint16_t>(address + i)] = bytes[i];
        }
    }

private:
    void note(BusCycleKind kind, std::uint16_t a, std::uint8_t v, const BusHandle& h) {
        if (logging) log.push_back({kind, a, v, h.access_start});
    }
};

static_assert(Z80Bus<FlatBus>);

// `step` inlines the whole core where it is called; tests call it through one
// copy per bus type, each built once, optimised, in test_buses.cpp.
template <Z80Bus Bus>
[[gnu::noinline]] std::uint32_t run_step(Cpu& cpu, Bus& bus) {
    return step(cpu, bus);
}

extern template std::uint32_t run_step(Cpu&, FlatBus&);

}  // namespace z80::testing
