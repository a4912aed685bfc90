/*
 * Connects the 48K machine's ports to ULAplus, Kempston, the ULA and the floating bus. A read has
 * a single source, with 0xFF when nothing answers; a write is tested against each device in turn.
 * Reset restores memory and ULAplus before the shared ULA state.
 */
#include "machines/spectrum48k.hpp"

#include "machines/classic_machine_impl.hpp"

namespace machines {

static_assert(z80::Z80Bus<SpectrumBus>);

std::uint8_t SpectrumBus::read_port(z80::BusHandle& handle, std::uint16_t port) {
    check_watch(debugger::BreakKind::PortRead, port);
    // No paging here, so the lock argument is a constant false.
    switch (decode_port_read(kModel, port, kempston_enabled, false)) {
        case PortReadTarget::UlaPlusData:
            return ulaplus.read_data();
        case PortReadTarget::Kempston:
            return read_kempston();
        case PortReadTarget::Ula:
            return read_ula_port(port);
        case PortReadTarget::FloatingBus:
            return floating_bus(handle, port);
        default:
            return 0xFF;
    }
}

void SpectrumBus::write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value) {
    check_watch(debugger::BreakKind::PortWrite, port);
    const std::uint16_t targets = decode_port_write(kModel, port);
    if (targets & port_write::ulaplus_data) ulaplus.write_data(value);
    // The index is stored as written; the data port handled above works through the ULAplus object
    // that holds it.
    if (targets & port_write::ulaplus_index) ulaplus.index = value;
    if (targets & port_write::ula) ula.write(frame_tstate, value);
}

void SpectrumBus::reset() {
    memory.reset();
    ulaplus.reset();
    reset_ula(kRules.timing, kInterruptLength48K);
}

template std::uint32_t step_cpu(z80::Cpu&, SpectrumBus&);
template class ClassicMachine<SpectrumBus>;

namespace {
constexpr std::array<std::string_view, 2> kSnapshotExtensions{"sna", "z80"};
}  // namespace

// The one-element span points at the parameter and ends with the constructor call.
Spectrum48K::Spectrum48K(RomImage rom)
    : ClassicMachine({MachineKind::Spectrum48K, spectrum::kAudio48K, true, kSnapshotExtensions},
                     std::span<const RomImage>(&rom, 1)) {}

}  // namespace machines
