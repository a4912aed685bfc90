#include "machines/spectrum_plus2a.hpp"

#include "machines/classic_machine_impl.hpp"

namespace machines {

static_assert(z80::Z80Bus<BusPlus2A>);

std::uint8_t BusPlus2A::read_port(z80::BusHandle&, std::uint16_t port) {
    check_watch(debugger::BreakKind::PortRead, port);
    switch (decode_port_read(model(), port, kempston_enabled, memory.paging_locked())) {
        case PortReadTarget::AyRegister:
            return ay.read_register();
        case PortReadTarget::Kempston:
            return read_kempston();
        case PortReadTarget::Ula:
            return read_ula_port(port);
        case PortReadTarget::Plus2AFloatingBus: {
            const auto offset = floating_bus_offset(counters);
            return offset ? static_cast<std::uint8_t>(memory.bank(memory.display_bank())[*offset] | 1)
                          : last_data_bus;
        }
        default:  // unattached; the floppy controller answers once wired in
            return 0xFF;
    }
}

void BusPlus2A::write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value) {
    check_watch(debugger::BreakKind::PortWrite, port);
    const std::uint16_t targets = decode_port_write(model(), port);
    if (targets & port_write::paging_1ffd) memory.write_1ffd(value);
    if (targets & port_write::paging_7ffd) memory.write_7ffd(value);
    if (targets & port_write::ay_select) ay.select_register(value);
    if (targets & port_write::ay_data) ay.write_register(value);
    if (targets & port_write::ula) ula.write(frame_tstate, value);
}

void BusPlus2A::reset() {
    memory.reset();
    ay.reset();
    last_data_bus = 0;
    reset_ula(kUlaTimingPlus2A);
}

template class ClassicMachine<BusPlus2A>;

namespace {
constexpr std::array<std::string_view, 2> kSnapshotExtensions{"sna", "z80"};
}  // namespace

SpectrumPlus2A::SpectrumPlus2A(const std::array<RomImage, 4>& roms, bool plus3)
    : ClassicMachine({plus3 ? MachineKind::SpectrumPlus3 : MachineKind::SpectrumPlus2A,
                      plus3 ? spectrum::kAudioPlus3 : spectrum::kAudioPlus2A, true, kSnapshotExtensions},
                     roms) {
    bus().is_plus3 = plus3;
}

}  // namespace machines
