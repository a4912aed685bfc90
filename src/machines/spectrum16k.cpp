/*
 * Answers ports for the 16K machine: a read goes to Kempston, the ULA or the floating bus and
 * otherwise gives 0xFF, and only the ULA takes writes.
 */
#include "machines/spectrum16k.hpp"

#include "machines/classic_machine_impl.hpp"

namespace machines {

static_assert(z80::Z80Bus<SpectrumBus16K>);

std::uint8_t SpectrumBus16K::read_port(z80::BusHandle& handle, std::uint16_t port) {
    check_watch(debugger::BreakKind::PortRead, port);
    // The constant false stands for the paging lock, which this flat memory does not have.
    switch (decode_port_read(kModel, port, kempston_enabled, false)) {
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

void SpectrumBus16K::write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value) {
    check_watch(debugger::BreakKind::PortWrite, port);
    if (decode_port_write(kModel, port) & port_write::ula) ula.write(frame_tstate, value);
}

void SpectrumBus16K::reset() {
    memory.reset();
    reset_ula(kRules.timing, kInterruptLength48K);
}

template std::uint32_t step_cpu(z80::Cpu&, SpectrumBus16K&);
template class ClassicMachine<SpectrumBus16K>;

namespace {
constexpr std::array<std::string_view, 1> kSnapshotExtensions{"z80"};
}  // namespace

// The span views the constructor's own parameter, so it is valid only during construction and must
// not be kept beyond it.
Spectrum16K::Spectrum16K(RomImage rom)
    : ClassicMachine({MachineKind::Spectrum16K, spectrum::kAudio16K, false, kSnapshotExtensions},
                     std::span<const RomImage>(&rom, 1)) {}

}  // namespace machines
