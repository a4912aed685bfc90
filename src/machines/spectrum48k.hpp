#pragma once
// The 48K's bus: ROM and 48 KB of RAM (the lower 16 KB contended), the 48K
// timing model, ULA port, Kempston, floating bus and ULAplus.

#include "machines/classic_machine.hpp"
#include "machines/classic_state.hpp"
#include "machines/flat_memory_bus.hpp"
#include "machines/memory.hpp"
#include "machines/ports.hpp"

namespace machines {

struct SpectrumBus : FlatMemoryBus<Memory48K> {
    static constexpr MachineKind kModel = MachineKind::Spectrum48K;
    static constexpr ModelRules kRules{kUlaTiming48K};

    UlaPlus ulaplus;

    // Savestate order of the record.
    template <class Self>
    static auto saved_fields(Self& b) {
        return std::tie(b.memory, b.ula, b.counters, b.ulaplus, b.tape_queue, b.joystick, b.kempston_enabled,
                        b.joystick_interface, b.frame_tstate);
    }

    std::uint8_t read_port(z80::BusHandle&, std::uint16_t port);
    void write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value);

    void reset();
};

extern template std::uint32_t step_cpu(z80::Cpu&, SpectrumBus&);
extern template class ClassicMachine<SpectrumBus>;

class Spectrum48K final : public ClassicMachine<SpectrumBus> {
public:
    // From the 48K ROM.
    explicit Spectrum48K(RomImage rom);
};

}  // namespace machines
