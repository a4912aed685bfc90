#pragma once
// The 16K's bus: ROM, 16 KB of contended RAM, nothing above 0x7FFF; the
// 48K timing model; ULA port, Kempston and floating bus.

#include "machines/classic_bus.hpp"
#include "machines/classic_machine.hpp"
#include "machines/classic_state.hpp"
#include "machines/memory.hpp"
#include "machines/ports.hpp"

namespace machines {

struct SpectrumBus16K : ClassicBusBase {
    static constexpr MachineKind kModel = MachineKind::Spectrum16K;
    static constexpr ModelRules kRules{kUlaTiming48K};

    Memory16K memory;

    // Savestate order of the record.
    template <class Self>
    static auto saved_fields(Self& b) {
        return std::tie(b.memory, b.ula, b.counters, b.tape_queue, b.joystick, b.kempston_enabled,
                        b.joystick_interface, b.frame_tstate);
    }

    std::uint32_t cycle(z80::BusHandle& handle, const z80::BusCycle& cycle, std::uint32_t length) {
        return ula_cycle_waits<spectrum::kContention48K>(handle, cycle, length, contended(cycle.address));
    }
    std::uint8_t fetch_opcode(z80::BusHandle&, std::uint16_t address) {
        check_watch(debugger::BreakKind::MemoryRead, address);
        return memory.read(address);
    }
    std::uint8_t read_memory(z80::BusHandle&, std::uint16_t address) {
        check_watch(debugger::BreakKind::MemoryRead, address);
        return memory.read(address);
    }
    void write_memory(z80::BusHandle& handle, std::uint16_t address, std::uint8_t value, std::uint32_t offset) {
        check_watch(debugger::BreakKind::MemoryWrite, address);
        if (const auto attribute = attribute_offset(address, false)) {
            ula.attribute_log.push_back({handle.access_start + offset, *attribute, 5, value});
        }
        memory.write(address, value);
    }
    std::uint8_t read_port(z80::BusHandle&, std::uint16_t port);
    void write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value);

    static bool contended(std::uint16_t address) { return (address & 0xC000) == 0x4000; }
    void reset();
};

extern template class ClassicMachine<SpectrumBus16K>;

class Spectrum16K final : public ClassicMachine<SpectrumBus16K> {
public:
    // From the 48K ROM.
    explicit Spectrum16K(RomImage rom);
};

}  // namespace machines
