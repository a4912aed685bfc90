#pragma once
// The memory side shared by the 16K and 48K buses: unpaged memory, the
// lower 16 KB of RAM contended under the 48K timing model.

#include "machines/classic_bus.hpp"
#include "machines/ports.hpp"

namespace machines {

template <class Memory>
struct FlatMemoryBus : ClassicBusBase {
    Memory memory;

    QUORLAN_ALWAYS_INLINE std::uint32_t cycle(z80::BusHandle& handle, const z80::BusCycle& cycle, std::uint32_t length) {
        return ula_cycle_waits<spectrum::kContention48K>(handle, cycle, length, contended(cycle.address));
    }
    QUORLAN_ALWAYS_INLINE std::uint8_t fetch_opcode(z80::BusHandle&, std::uint16_t address) {
        check_watch(debugger::BreakKind::MemoryRead, address);
        return memory.read(address);
    }
    QUORLAN_ALWAYS_INLINE std::uint8_t read_memory(z80::BusHandle&, std::uint16_t address) {
        check_watch(debugger::BreakKind::MemoryRead, address);
        return memory.read(address);
    }
    QUORLAN_ALWAYS_INLINE void write_memory(z80::BusHandle& handle, std::uint16_t address, std::uint8_t value, std::uint32_t offset) {
        check_watch(debugger::BreakKind::MemoryWrite, address);
        if (const auto attribute = attribute_offset(address, false)) {
            ula.attribute_log.push_back({handle.access_start + offset, *attribute, 5, value});
        }
        memory.write(address, value);
    }

    // What a read of odd port `port` finds on the data bus: the byte the ULA
    // fetches then, else 0xFF.
    std::uint8_t floating_bus(const z80::BusHandle& handle, std::uint16_t port) const {
        const std::uint32_t tstate = odd_port_read_tstate<spectrum::kContention48K>(handle, contended(port));
        const auto offset = floating_bus_offset(counters.timing, tstate);
        return offset ? memory.ram[*offset] : 0xFF;
    }

    QUORLAN_ALWAYS_INLINE static bool contended(std::uint16_t address) { return (address & 0xC000) == 0x4000; }
};

}  // namespace machines
