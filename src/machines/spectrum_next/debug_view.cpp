// The Next as the debugger's view: every answer comes from the state between
// steps, without bus timing or any side effect of a read.

#include "machines/register_snapshot.hpp"
#include "machines/spectrum_next/machine_interface.hpp"

namespace machines::spectrum_next {

namespace {

// Answers a debugger's questions about registers, memory, ports and device latches from `next_`.
// Memory addresses are built from an 8 KiB page number and the low 13 bits of an offset, so an
// offset past the page wraps inside it. Port reads share one decode, whose packed result holds an
// effect code in the low byte and two candidate values above it; this constant is the code for a
// read without effect. Small latches are packed into one integer at fixed bit positions, which are
// a contract with whoever unpacks them.
constexpr std::uint8_t kNoReadEffect = 0xFF;

// The value is widened before the shift because positions of 32 and above are used; the position
// must stay below 64. `bit_at(true, 8)` is 0x100.
std::uint64_t bit_at(bool on, unsigned position) { return std::uint64_t{on ? 1u : 0u} << position; }

}  // namespace

// Ids past the register table answer A.
std::uint16_t SpectrumNextMachine::register_value(debugger::RegisterId id) const {
    const bool known = static_cast<int>(id) < debugger::register_id_count;
    return register_snapshot(next_.cpu).value(known ? id : debugger::RegisterId::A);
}

// Pages past the memory answer none here and 0xFF from `read_physical`.
std::optional<std::uint8_t> SpectrumNextMachine::read_ram_page(std::uint16_t page, std::uint16_t offset) const {
    // Pages count from `kRam` here, while `read_physical` counts them from the start of the memory
    // array.
    const std::uint64_t address = next::physical::kRam + std::uint64_t{page} * next::physical::kPageSize + (offset & 0x1FFFu);
    if (address >= next_.memory.ram.size()) return std::nullopt;
    return next_.memory.ram[address];
}

std::uint8_t SpectrumNextMachine::read_physical(std::uint16_t page, std::uint16_t offset) const {
    const std::uint64_t address = std::uint64_t{page} * next::physical::kPageSize + (offset & 0x1FFFu);
    return address < next_.memory.ram.size() ? next_.memory.ram[address] : 0xFF;
}

// Gives nothing where `mmu_page_at` finds no page. Otherwise address 0x6123 showing page 10 gives
// 10 * 0x2000 + 0x0123 = 0x14123, without adding `kRam`.
std::optional<std::uint32_t> SpectrumNextMachine::ram_offset_at(std::uint16_t address) const {
    const auto page = mmu_page_at(address);
    if (!page) return std::nullopt;
    return static_cast<std::uint32_t>(*page * next::physical::kPageSize + (address & 0x1FFFu));
}

// The size follows the configured number of pages, not the length of the `ram` array.
std::uint32_t SpectrumNextMachine::ram_size() const {
    return fitted_ram_pages(next_.memory.config) * next::physical::kPageSize;
}

bool SpectrumNextMachine::flag(debugger::FlagIndex flag) const {
    return ((next_.cpu.registers.f() >> debugger::flag_bit(flag)) & 1) != 0;
}

// Each field has a byte of its own, with the RAM bank in the low four bits of byte 4. Automap on
// with bank 3 and the rest clear gives 0x300000001.
std::uint64_t SpectrumNextMachine::divmmc_state() const {
    const next::DivMmc& d = next_.divmmc;
    return bit_at(d.automap, 0) | bit_at(d.conmem, 8) | bit_at(d.mapram, 16) | bit_at(d.automap_hold_on, 24) |
           (std::uint64_t{d.ram_bank & 0x0Fu} << 32) | bit_at(d.automap_hold_off, 40);
}

// The two ROM select bits stay in separate bytes and are not joined into a ROM number. Bit 32 is
// the top bit of register 0x8C, which `dev_view` reports as `altrom`.
std::uint64_t SpectrumNextMachine::paging_state() const {
    const next::PagingPorts& p = next_.paging;
    return bit_at(p.port_1ffd_rom_bit & 1, 0) | bit_at(p.port_7ffd_rom_bit & 1, 8) |
           bit_at(next_.nextregs.nr_03_config_mode, 16) | (std::uint64_t{next_.memory.rom_bank & 3u} << 24) |
           bit_at(next_.nextregs.bit(0x8C, 7), 32);
}

// Picks one of the two decoded values by the effect code. A decode of 0x003412FF has no effect and
// answers 0x12; with 0x05 as the low byte the answer is 0x34.
std::optional<std::uint8_t> SpectrumNextMachine::port_peek(std::uint16_t port) const {
    const std::uint32_t decoded = next_.decode_port_read(port);
    const bool effect = (decoded & 0xFF) != kNoReadEffect;
    return static_cast<std::uint8_t>(decoded >> (effect ? 16 : 8));
}

// Returns both candidate values at once, the one from bits 8 to 15 in the low byte: 0x003412FF
// gives 0x3412.
std::optional<std::uint16_t> SpectrumNextMachine::port_read(std::uint16_t port) const {
    return static_cast<std::uint16_t>(next_.decode_port_read(port) >> 8);
}

// The last value written to a write-only paging port, rebuilt from its latches.
std::optional<std::uint8_t> SpectrumNextMachine::port_latch(std::uint16_t port) const {
    const next::PagingPorts& p = next_.paging;
    if ((port & 0xF003) == 0xD001) return static_cast<std::uint8_t>(p.port_dffd_bank_hi & 0x0F);
    // This test must come before the one for 0x7FFD, which port 0x1FFD also passes unless the
    // timing is Plus3.
    if ((port & 0xF003) == 0x1001) {
        return static_cast<std::uint8_t>(((p.port_1ffd_rom_bit & 1) << 2) | ((p.port_1ffd_page & 1) << 1) |
                                         (p.port_1ffd_special ? 1 : 0));
    }
    if ((port & 0xF0FF) == 0xE0F7) {
        return static_cast<std::uint8_t>(((p.port_eff7_reg_2 & 1) << 2) | ((p.port_eff7_reg_3 & 1) << 3));
    }
    if (port == 0xBF3B) {
        return static_cast<std::uint8_t>((next_.port_bf3b_ulap_index & 0x3F) | (next_.port_bf3b_ulap_mode << 6));
    }
    const bool plus3_timing = next_.timing.variant == TimingVariant::Plus3;
    // With Plus3 timing address bit 14 must be set as well, so port 0x3FFD answers this latch on
    // the other timings and nothing on Plus3.
    if ((port & 0x8000) == 0 && (port & 3) == 1 && ((port & 0x4000) != 0 || !plus3_timing)) {
        return static_cast<std::uint8_t>(((p.port_7ffd_hi & 3) << 6) | ((p.port_7ffd_locked & 1) << 5) |
                                         ((p.port_7ffd_rom_bit & 1) << 4) | (next_.ula.shadow_screen ? 0x08 : 0) |
                                         (p.port_7ffd_bank_lo & 7));
    }
    return std::nullopt;
}

std::uint64_t SpectrumNextMachine::copper_state() const {
    const next::Copper& c = next_.copper;
    return std::uint64_t{c.exec_addr} | (std::uint64_t{c.mode} << 16) | (std::uint64_t{c.write_addr} << 32) |
           (std::uint64_t{c.exec_addr} << 48);
}

std::array<std::uint64_t, 2> SpectrumNextMachine::im2_counters_1() const {
    return {next_.im2.clocks_run, next_.im2.clocks_skipped};
}

std::array<std::uint64_t, 2> SpectrumNextMachine::im2_counters_2() const {
    return {next_.im2.clocks_run_busy, next_.im2.clocks_run_new_request};
}

// The first source out of S0 with its state, or the first one in S0 whose
// INT output is set with state 0.
debugger::Im2OpenSource SpectrumNextMachine::im2_open_source() const {
    const auto& sources = next_.im2.device.peripherals;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].state != next::Im2State::S0) {
            return {static_cast<std::int32_t>(i), static_cast<std::int32_t>(sources[i].state)};
        }
        // Both tests run on one source before the next is looked at, so a lower source in S0 with
        // its output set wins over a higher one that has left S0.
        if (sources[i].im2_int_req) return {static_cast<std::int32_t>(i), 0};
    }
    return {};
}

}  // namespace machines::spectrum_next
