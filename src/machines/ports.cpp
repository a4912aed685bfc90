/*
 * Decodes port addresses, mostly by the few address bits each model looks at, and works out what
 * the floating bus carries. A read resolves to one target, so the order of its tests is a
 * priority; a write collects a bit set, since one address can reach several devices. The latch
 * functions reuse the write decode's masks, and UlaPlus keeps its own small register state.
 */
#include "machines/ports.hpp"

namespace machines {
namespace {

bool has_ulaplus(MachineKind model) {
    return model == MachineKind::Spectrum48K || model == MachineKind::Spectrum128K;
}
bool has_ay(MachineKind model) {
    return model == MachineKind::Spectrum128K || model == MachineKind::SpectrumPlus2A ||
           model == MachineKind::SpectrumPlus3;
}
bool is_plus2a_family(MachineKind model) {
    return model == MachineKind::SpectrumPlus2A || model == MachineKind::SpectrumPlus3;
}

// The AY's register read: 0xFFFD, and on the +2A/+3 also 0xBFFD.
bool reads_ay(MachineKind model, std::uint16_t port) {
    // Only A15, A14 and A1 count: 0xFFFD gives 0xC000 and 0xBFFD gives 0x8000.
    if ((port & 0xC002) == 0xC000) return has_ay(model);
    return (port & 0xC002) == 0x8000 && is_plus2a_family(model);
}

}  // namespace

PortReadTarget decode_port_read(MachineKind model, std::uint16_t port, bool kempston_enabled,
                                bool paging_locked) {
    if (port == 0xFF3B && has_ulaplus(model)) return PortReadTarget::UlaPlusData;
    // Comes before the ULA rule, so an even port such as 0xFFFC still reads the AY on models that
    // have one.
    if (reads_ay(model, port)) return PortReadTarget::AyRegister;
    if ((port & 0xE1) == 0x01 && kempston_enabled) return PortReadTarget::Kempston;
    if ((port & 1) == 0) return PortReadTarget::Ula;
    if (model == MachineKind::SpectrumPlus3) {
        if ((port & 0xF002) == 0x2000) return PortReadTarget::FdcStatus;
        if ((port & 0xF002) == 0x3000) return PortReadTarget::FdcData;
    }
    if (!is_plus2a_family(model)) return PortReadTarget::FloatingBus;
    if ((port & 0xF003) == 0x0001 && !paging_locked) return PortReadTarget::Plus2AFloatingBus;
    return PortReadTarget::Unattached;
}

std::uint16_t decode_port_write(MachineKind model, std::uint16_t port) {
    if (has_ulaplus(model)) {
        // Returning at once keeps these ports away from the AY on the 128K, whose select test
        // looks only at A15 and A14, both set in 0xFF3B.
        if (port == 0xFF3B) return port_write::ulaplus_data;
        if (port == 0xBF3B) return port_write::ulaplus_index;
    }
    std::uint16_t targets = 0;
    const bool plus2a = is_plus2a_family(model);
    if (plus2a && (port & 0xF002) == 0x1000) targets |= port_write::paging_1ffd;
    // The 128K ignores A14, so a write to 0x1FFD lands here too; the +2A/+3 require A14 set, which
    // keeps their two paging ports apart.
    if (model == MachineKind::Spectrum128K && (port & 0x8002) == 0) targets |= port_write::paging_7ffd;
    if (plus2a && (port & 0xC002) == 0x4000) targets |= port_write::paging_7ffd;
    if (has_ay(model)) {
        if ((port & 0xC000) == 0xC000) targets |= port_write::ay_select;
        if ((port & 0xC000) == 0x8000) targets |= port_write::ay_data;
    }
    if ((port & 1) == 0) targets |= port_write::ula;
    if (plus2a && (port & 0xF002) == 0x3000) targets |= port_write::fdc_data;
    return targets;
}

std::optional<std::uint16_t> floating_bus_offset(const UlaTiming& timing, std::uint32_t tstate) {
    constexpr std::uint32_t kFirstFetch = 3;  // after the line's first contended T-state
    const std::uint32_t line = tstate / timing.tstates_per_line();
    if (line < 64 || line > 255) return std::nullopt;
    // Left of the first fetch the unsigned result wraps to a huge value, so the single p > 127
    // test rejects both sides of the picture.
    const std::uint32_t p = tstate % timing.tstates_per_line() - timing.active_start_in_line - kFirstFetch;
    if (p > 127 || (p & 7) > 3) return std::nullopt;
    const std::uint32_t row = line - 64u;
    // For row 100, p = 10 gives column 3 and bitmap offset 0x800 + 0x400 + 0x80 + 3 = 0xC83; p =
    // 11 keeps column 3 and gives attribute offset 0x1800 + 12 * 32 + 3 = 0x1983.
    const std::uint32_t column = (p >> 3) * 2 + ((p & 7) >> 1);
    if ((p & 1) == 0) {
        return static_cast<std::uint16_t>(((row & 0xC0) << 5) + ((row & 7) << 8) + ((row & 0x38) << 2) + column);
    }
    return static_cast<std::uint16_t>(0x1800 + (row >> 3) * 32 + column);
}

std::optional<std::uint8_t> port_latch_128k(std::uint16_t port, std::uint8_t port_7ffd) {
    if ((port & 0x8002) == 0) return port_7ffd;
    return std::nullopt;
}

std::optional<std::uint8_t> port_latch_plus2a(std::uint16_t port, std::uint8_t port_7ffd,
                                              std::uint8_t port_1ffd) {
    if ((port & 0xF002) == 0x1000) return port_1ffd;
    if ((port & 0xC002) == 0x4000) return port_7ffd;
    return std::nullopt;
}

std::uint8_t UlaPlus::read_data() const {
    if (index < 64) return palette[index];
    if (index < 128) return mode ? 1 : 0;
    return 0xFF;
}

// Every index from 64 to 127 reaches the mode flag, where only bit 0 counts; from 128 up the write
// is dropped.
void UlaPlus::write_data(std::uint8_t value) {
    if (index < 64) {
        palette[index] = value;
    } else if (index < 128) {
        mode = (value & 1) != 0;
    }
}

}  // namespace machines
