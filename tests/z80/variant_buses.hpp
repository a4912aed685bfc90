#pragma once
// Flat test buses that differ from FlatBus in one way each: one that declares
// it has no wait states, and one that inserts waits and records every cycle.

#include <cstdint>
#include <vector>

#include "z80/flat_bus.hpp"

namespace z80::testing {

struct NoWaitBus : FlatBus {
    static constexpr bool kNoWaits = true;
};

struct WaitingBus : FlatBus {
    struct Cycle {
        BusCycleKind kind;
        std::uint16_t address;
        std::uint32_t length;
        std::uint32_t clock;

        bool operator==(const Cycle&) const = default;
    };
    std::vector<Cycle> cycles;
    std::uint32_t waits_per_cycle = 0;
    std::vector<std::uint32_t> write_offsets;

    std::uint32_t cycle(BusHandle& h, BusCycle c, std::uint32_t length) {
        cycles.push_back({c.kind, c.address, length, h.clock});
        return waits_per_cycle;
    }
    void write_memory(BusHandle& h, std::uint16_t a, std::uint8_t v, std::uint32_t offset) {
        write_offsets.push_back(offset);
        FlatBus::write_memory(h, a, v, offset);
    }
};

extern template std::uint32_t run_step(Cpu&, NoWaitBus&);
extern template std::uint32_t run_step(Cpu&, WaitingBus&);

}  // namespace z80::testing
