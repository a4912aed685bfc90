/*
 * Sends each port access of the 128K to the devices that decode it. A read picks one target and
 * falls back to 0xFF, while a write yields a bit set, so one OUT can reach several devices. Every
 * access passes the debugger's watch check before any device state changes. The CPU step and
 * machine template are instantiated here for this bus, matching the extern declarations in the
 * header.
 */
#include "machines/spectrum128k.hpp"

#include "machines/classic_machine_impl.hpp"

namespace machines {

static_assert(z80::Z80Bus<Bus128K>);

std::uint8_t Bus128K::read_port(z80::BusHandle& handle, std::uint16_t port) {
    check_watch(debugger::BreakKind::PortRead, port);
    // Read decoding depends on the Kempston switch and the paging lock as well as the address;
    // writes decode from the address alone.
    switch (decode_port_read(kModel, port, kempston_enabled, memory.paging_locked())) {
        case PortReadTarget::UlaPlusData:
            return ulaplus.read_data();
        case PortReadTarget::AyRegister:
            return ay.read_register();
        case PortReadTarget::Kempston:
            return read_kempston();
        case PortReadTarget::Ula:
            return read_ula_port(port);
        case PortReadTarget::FloatingBus: {
            const std::uint32_t tstate = odd_port_read_tstate<spectrum::kContention128K>(handle, contended(port));
            const auto offset = floating_bus_offset(counters.timing, tstate);
            // The test is on the optional, so offset 0 still reads a real byte of the displayed
            // bank.
            return offset ? memory.bank(memory.display_bank())[*offset] : 0xFF;
        }
        default:
            return 0xFF;
    }
}

void Bus128K::write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value) {
    check_watch(debugger::BreakKind::PortWrite, port);
    const std::uint16_t targets = decode_port_write(kModel, port);
    if (targets & port_write::ulaplus_data) ulaplus.write_data(value);
    if (targets & port_write::ulaplus_index) ulaplus.index = value;
    if (targets & port_write::paging_7ffd) memory.write_7ffd(value);
    if (targets & port_write::ay_select) ay.select_register(value);
    if (targets & port_write::ay_data) ay.write_register(value);
    // The frame time goes with the value, so the ULA can place the change within the frame.
    if (targets & port_write::ula) ula.write(frame_tstate, value);
}

void Bus128K::reset() {
    memory.reset();
    ulaplus.reset();
    ay.reset();
    reset_ula(kRules.timing, kInterruptLength128K);
}

template std::uint32_t step_cpu(z80::Cpu&, Bus128K&);
template class ClassicMachine<Bus128K>;

namespace {
constexpr std::array<std::string_view, 2> kSnapshotExtensions{"sna", "z80"};
}  // namespace

Spectrum128K::Spectrum128K(RomImage rom0, RomImage rom1)
    : ClassicMachine({MachineKind::Spectrum128K, spectrum::kAudio128K, true, kSnapshotExtensions},
                     std::array<RomImage, 2>{rom0, rom1}) {}

}  // namespace machines
