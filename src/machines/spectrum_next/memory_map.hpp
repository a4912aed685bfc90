#pragma once
// The CPU's view of memory: the MMU slots and the overlays over the low
// 48 KB (boot ROM, multiface, DivMMC, Layer 2 mapping, config-mode ROM-RAM,
// alternate ROM). Included by machine.hpp.

#include <cstring>

#include "common/inline.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

namespace detail {

struct MappedRead {
    std::uint8_t value;
    bool from_ram_slot;  // the byte came through a RAM slot and sets the last-read latch
};

// Physical address of Layer 2 16 KB bank `index` (before the paging offset).
inline std::uint32_t layer2_address(const SpectrumNext& m, std::uint32_t index, std::uint16_t address) {
    const std::uint32_t bank =
        (m.layer2.paging_offset + m.nextregs[static_cast<std::uint8_t>(0x12 + (m.layer2.map_shadow ? 1 : 0))] +
         index) & 0x7F;
    return (bank + 16) * next::physical::kBankSize + (address & 0x3FFF);
}

// Alternate ROM 0 or 1 as NextREG 0x8C and the 128K ROM select choose it.
inline std::uint32_t alt_rom_address(const SpectrumNext& m, std::uint16_t address) {
    const std::uint8_t control = m.nextregs[0x8C];
    const std::uint32_t rom = (control & 0x30) ? ((control >> 5) & 1) : (m.paging.port_7ffd_rom_bit & 1);
    return next::physical::kAltRom + rom * next::physical::kBankSize + (address & 0x3FFF);
}

inline bool divmmc_memory_mapped(const SpectrumNext& m) { return m.divmmc.mapped() && m.nextregs.bit(0x83, 0); }

inline std::uint32_t divmmc_bank_address(const SpectrumNext& m, std::uint16_t address) {
    return next::physical::kDivmmcRam + (m.divmmc.ram_bank & 0x0Fu) * next::physical::kPageSize + (address & 0x1FFF);
}

// Any read: overlays first (when `overlay` says some may cover it), then the
// slot's RAM or ROM.
[[gnu::noinline]] inline MappedRead mapped_read_any(const SpectrumNext& m, std::uint16_t address, bool overlay) {
    const next::MemoryNext& mem = m.memory;
    const unsigned slot = address >> 13;
    const std::uint8_t page = mem.mmu.slots[slot];
    const std::uint16_t offset = address & 0x1FFF;
    if (overlay) [[unlikely]] {
        if (address < 0x4000) {
            if (m.bootrom_active) return {m.boot_rom[offset], false};
            if (m.multiface.mf_enable) {
                const std::uint32_t base = address < 0x2000 ? next::physical::kMultifaceRom : next::physical::kMultifaceRam;
                return {mem.read(base + offset), false};
            }
            if (divmmc_memory_mapped(m)) {
                if (address >= 0x2000) return {mem.read(divmmc_bank_address(m, address)), false};
                const std::uint32_t base =
                    m.divmmc.mapram ? next::physical::kDivmmcRam + 3 * next::physical::kPageSize : next::physical::kDivmmcRom;
                return {mem.read(base + offset), false};
            }
            if (m.layer2.map_rd_en) {
                const std::uint32_t index = m.layer2.segment == 3 ? 0 : m.layer2.segment;
                return {mem.read(layer2_address(m, index, address)), false};
            }
            if (m.nextregs.nr_03_config_mode && page == 0xFF) {
                return {mem.read(m.nextregs.nr_04_romram_bank * next::physical::kBankSize + (address & 0x3FFF)), false};
            }
            if ((m.nextregs[0x8C] & 0xC0) == 0x80 && page == 0xFF) return {mem.read(alt_rom_address(m, address)), false};
        } else if (address < 0xC000 && m.layer2.map_rd_en && m.layer2.segment == 3) {
            return {mem.read(layer2_address(m, address >> 14, address)), false};
        }
    }
    if (next::is_ram_page(page)) [[likely]] return {mem.read(next::ram_page_address(page) + offset), true};
    if (slot >= 2) return {mem.last_read, false};
    return {mem.read(mem.rom_bank * next::physical::kBankSize + (address & 0x3FFF)), false};
}

// Whether a read in slot `slot` reaches the slot's page: no overlay, or
// above 0x3FFF, where only the Layer 2 mapping overlays, without it.
QUORLAN_ALWAYS_INLINE inline bool read_uncovered(bool overlay, bool layer2_reads, unsigned slot) {
    return !overlay || (slot >= 2 && !layer2_reads);
}

// The usual read, a RAM slot that no overlay covers, in line; the rest
// through `mapped_read_any`.
QUORLAN_ALWAYS_INLINE inline MappedRead mapped_read(const SpectrumNext& m, std::uint16_t address) {
    const next::MemoryNext& mem = m.memory;
    const std::uint8_t page = mem.mmu.slots[address >> 13];
    const bool uncovered = read_uncovered(mem.overlay, m.layer2.map_rd_en, address >> 13);
    if (uncovered && next::is_ram_page(page)) [[likely]] {
        return {mem.read(next::ram_page_address(page) + (address & 0x1FFF)), true};
    }
    return mapped_read_any(m, address, mem.overlay);
}

}  // namespace detail

inline std::uint8_t SpectrumNext::read_mapped_byte(std::uint16_t address) {
    const detail::MappedRead read = detail::mapped_read(*this, address);
    if (read.from_ram_slot) memory.last_read = read.value;
    return read.value;
}

QUORLAN_ALWAYS_INLINE inline std::uint8_t SpectrumNext::cpu_read_byte(std::uint16_t address) {
    const std::uint32_t offset = plain_reads.ram_offset[address >> 13];
    if (offset == 0) return read_mapped_byte(address);
    const std::uint8_t value = memory.ram[offset + (address & 0x1FFF)];
    memory.last_read = value;
    return value;
}

QUORLAN_ALWAYS_INLINE inline void SpectrumNext::refresh_plain_reads() {
    std::uint64_t slots;
    std::memcpy(&slots, memory.mmu.slots.data(), sizeof slots);
    const std::uint8_t cover = static_cast<std::uint8_t>(memory.overlay | (layer2.map_rd_en << 1));
    if (slots != plain_reads.slots || cover != plain_reads.cover) [[unlikely]] rebuild_plain_reads(slots, cover);
}

// The CPU takes a change of the overlay registers at its next opcode fetch;
// the debugger, which looks between instructions, sees it at once.
inline std::uint8_t SpectrumNext::debug_read_mapped_byte(std::uint16_t address) {
    const detail::MappedRead read = detail::mapped_read_any(*this, address, overlay_wanted());
    if (read.from_ram_slot) memory.last_read = read.value;
    return read.value;
}

inline std::uint8_t SpectrumNext::peek_mapped_byte(std::uint16_t address) const {
    return detail::mapped_read_any(*this, address, overlay_wanted()).value;
}

inline bool SpectrumNext::overlay_wanted() const {
    return bootrom_active || multiface.mf_enable || divmmc.mapped() || layer2.map_rd_en ||
           nextregs.nr_03_config_mode || (nextregs[0x8C] & 0xC0) == 0x80;
}

inline void SpectrumNext::recompute_overlay() {
    memory.overlay = overlay_wanted();
    refresh_plain_reads();
}

inline void SpectrumNext::write_mapped_byte(std::uint16_t address, std::uint8_t value) {
    const std::uint8_t page = memory.mmu.slots[address >> 13];
    const std::uint16_t offset = address & 0x1FFF;
    // Above 0x3FFF only the Layer 2 mapping overlays writes.
    if (address < 0x4000 || layer2.map_wr_en) [[unlikely]] {
        if (address < 0x4000) {
            if (multiface.mf_enable) {
                if (address >= 0x2000) memory.write(next::physical::kMultifaceRam + offset, value);
                return;
            }
            if (detail::divmmc_memory_mapped(*this)) {
                if (address >= 0x2000 && !(divmmc.mapram && divmmc.ram_bank == 3)) {
                    memory.write(detail::divmmc_bank_address(*this, address), value);
                }
                return;
            }
        }
        if (layer2.map_wr_en && !bootrom_active && address < (layer2.segment == 3 ? 0xC000 : 0x4000)) {
            const std::uint32_t index = layer2.segment == 3 ? address >> 14 : layer2.segment;
            memory.write(detail::layer2_address(*this, index, address), value);
            return;
        }
        if (address < 0x4000 && page == 0xFF) {
            if (!bootrom_active && nextregs.nr_03_config_mode) {
                memory.write(nextregs.nr_04_romram_bank * next::physical::kBankSize + (address & 0x3FFF), value);
                return;
            }
            if ((nextregs[0x8C] & 0xC0) == 0xC0) {
                memory.write(detail::alt_rom_address(*this, address), value);
                return;
            }
        }
    }
    if (address >= 0x4000 && address < 0x5B00) render_to_beam();
    if (page < memory.writable_ram_pages()) memory.write(next::ram_page_address(page) + offset, value);
}

}  // namespace machines::spectrum_next
