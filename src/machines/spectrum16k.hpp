#pragma once
// The 16K's bus: ROM, 16 KB of contended RAM, nothing above 0x7FFF; the
// 48K timing model; ULA port, Kempston and floating bus.

#include "machines/classic_machine.hpp"
#include "machines/classic_state.hpp"
#include "machines/flat_memory_bus.hpp"
#include "machines/memory.hpp"
#include "machines/ports.hpp"

namespace machines {

struct SpectrumBus16K : FlatMemoryBus<Memory16K> {
    static constexpr MachineKind kModel = MachineKind::Spectrum16K;
    static constexpr ModelRules kRules{kUlaTiming48K};


    // Savestate order of the record.
    template <class Self>
    static auto saved_fields(Self& b) {
        return std::tie(b.memory, b.ula, b.counters, b.tape_queue, b.joystick, b.kempston_enabled,
                        b.joystick_interface, b.frame_tstate);
    }

    std::uint8_t read_port(z80::BusHandle&, std::uint16_t port);
    void write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value);

    void reset();
};

extern template std::uint32_t step_cpu(z80::Cpu&, SpectrumBus16K&);
extern template class ClassicMachine<SpectrumBus16K>;

class Spectrum16K final : public ClassicMachine<SpectrumBus16K> {
public:
    // From the 48K ROM.
    explicit Spectrum16K(RomImage rom);
};

}  // namespace machines
