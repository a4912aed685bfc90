#pragma once
// The 128K's bus: ROM 0/1 and eight RAM banks paged through 0x7FFD, the
// 128K timing model (bank 5 and odd banks at 0xC000 contended), ULA port,
// Kempston, floating bus from the displayed bank, ULAplus and the AY.

#include "machines/classic_bus.hpp"
#include "machines/classic_machine.hpp"
#include "machines/classic_state.hpp"
#include "machines/memory.hpp"
#include "machines/ports.hpp"
#include "spectrum/ay.hpp"

namespace machines {

struct Bus128K : ClassicBusBase {
    static constexpr MachineKind kModel = MachineKind::Spectrum128K;
    static constexpr ModelRules kRules{kUlaTiming128K};

    BankedMemory memory;
    UlaPlus ulaplus;
    spectrum::Ay ay;

    // Savestate order of the record.
    template <class Self>
    static auto saved_fields(Self& b) {
        return std::tie(b.memory, b.ula, b.counters, b.ulaplus, b.ay, b.tape_queue, b.joystick,
                        b.kempston_enabled, b.joystick_interface, b.frame_tstate);
    }

    QUORLAN_ALWAYS_INLINE std::uint32_t cycle(z80::BusHandle& handle, const z80::BusCycle& cycle, std::uint32_t length) {
        return ula_cycle_waits<spectrum::kContention128K>(handle, cycle, length, contended(cycle.address));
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
        if (const auto attribute = attribute_offset(address, true)) {
            ula.attribute_log.push_back({handle.access_start + offset, *attribute, memory.bank_at(address), value});
        }
        memory.write(address, value);
    }
    std::uint8_t read_port(z80::BusHandle&, std::uint16_t port);
    void write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value);
    void end_step(std::uint32_t tstates) {
        ClassicBusBase::end_step(tstates);
        ay.advance(tstates);
    }

    // Bank 5 and the odd banks share the ULA's bus.
    QUORLAN_ALWAYS_INLINE bool contended(std::uint16_t address) const {
        const std::uint8_t bank = memory.bank_at(address);
        return bank != BankedMemory::kRomBank && (bank & 1) != 0;
    }
    void reset();
};

extern template std::uint32_t step_cpu(z80::Cpu&, Bus128K&);
extern template class ClassicMachine<Bus128K>;

class Spectrum128K final : public ClassicMachine<Bus128K> {
public:
    // From ROM 0 (the 128 editor) and ROM 1 (48 BASIC).
    Spectrum128K(RomImage rom0, RomImage rom1);
};

}  // namespace machines
