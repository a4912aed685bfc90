#pragma once
// The +2A/+3's bus: four ROMs and eight RAM banks paged through 0x7FFD and
// 0x1FFD with the all-RAM configurations, the gate array's contention of
// banks 4-7 (memory cycles only), the latch of the last byte moved in those
// banks that its floating bus returns, ULA port, Kempston and the AY.

#include "machines/classic_bus.hpp"
#include "machines/classic_machine.hpp"
#include "machines/classic_state.hpp"
#include "machines/memory.hpp"
#include "machines/ports.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/fdc.hpp"

namespace machines {

struct BusPlus2A : ClassicBusBase {
    static constexpr ModelRules kRules{kUlaTimingPlus2A, true};

    BankedMemory memory;
    spectrum::Ay ay;
    spectrum::Fdc fdc;  // written on both models; read and given the motor on the +3
    std::uint8_t last_data_bus = 0;
    bool is_plus3 = false;  // saved after the machine's tape fields

    // Savestate order of the record.
    template <class Self>
    static auto saved_fields(Self& b) {
        return std::tie(b.memory, b.ula, b.counters, b.ay, b.tape_queue, b.joystick, b.kempston_enabled,
                        b.joystick_interface, b.fdc, b.frame_tstate, b.last_data_bus);
    }

    MachineKind model() const { return is_plus3 ? MachineKind::SpectrumPlus3 : MachineKind::SpectrumPlus2A; }

    QUORLAN_ALWAYS_INLINE std::uint32_t cycle(z80::BusHandle& handle, const z80::BusCycle& cycle, std::uint32_t) {
        return gate_array_cycle_waits(handle, cycle, contended(cycle.address));
    }
    QUORLAN_ALWAYS_INLINE std::uint8_t fetch_opcode(z80::BusHandle&, std::uint16_t address) {
        check_watch(debugger::BreakKind::MemoryRead, address);
        return latch(address, memory.read(address));
    }
    QUORLAN_ALWAYS_INLINE std::uint8_t read_memory(z80::BusHandle&, std::uint16_t address) {
        check_watch(debugger::BreakKind::MemoryRead, address);
        return latch(address, memory.read(address));
    }
    QUORLAN_ALWAYS_INLINE void write_memory(z80::BusHandle& handle, std::uint16_t address, std::uint8_t value, std::uint32_t offset) {
        check_watch(debugger::BreakKind::MemoryWrite, address);
        if (const auto attribute = attribute_offset(address, true)) {
            ula.attribute_log.push_back({handle.access_start + offset, *attribute, memory.bank_at(address), value});
        }
        memory.write(address, value);
        latch(address, value);
    }
    std::uint8_t read_port(z80::BusHandle&, std::uint16_t port);
    void write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value);
    void end_step(std::uint32_t tstates) {
        ClassicBusBase::end_step(tstates);
        ay.advance(tstates);
    }

    // Banks 4 to 7 share the gate array's bus.
    QUORLAN_ALWAYS_INLINE bool contended(std::uint16_t address) const { return (memory.bank_at(address) & 0xFC) == 4; }
    void reset();

private:
    QUORLAN_ALWAYS_INLINE std::uint8_t latch(std::uint16_t address, std::uint8_t value) {
        if (contended(address)) last_data_bus = value;
        return value;
    }
};

extern template std::uint32_t step_cpu(z80::Cpu&, BusPlus2A&);
extern template class ClassicMachine<BusPlus2A>;

// The +2A, and the +3 when `plus3` is set.
class SpectrumPlus2A final : public ClassicMachine<BusPlus2A> {
public:
    // From ROMs 0 to 3 in order.
    SpectrumPlus2A(const std::array<RomImage, 4>& roms, bool plus3);

    // Drive A of the +3; the +2A has none.
    std::span<const std::string_view> disk_extensions() const override;
    std::vector<spectrum::DriveEntry> drive_status() const override;
    Status save_disk(const Path& path) override;
    bool flip_disk() override;
    void set_disk_write_protect(bool protect) override;
    Status insert_media(std::uint8_t slot, const Path& path) override;
    void eject_media(std::uint8_t slot) override;
    // The disk a state brings is the file's of the disk it replaces only when
    // it holds what that file holds; any other has no file of its own. Either
    // way it counts as unchanged.
    Status load_state(std::span<const std::uint8_t> bytes) override;

private:
    // Drive A's disk as its file holds it: read at insert, written at save;
    // none while the disk in the drive has no file.
    std::optional<spectrum::DiskImage> disk_file_;
};

}  // namespace machines
