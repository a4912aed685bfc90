#pragma once
// The Next's physical memory: one 4 MB array holding the ROMs, the DivMMC and
// multiface memory, the alternate ROMs and all RAM, seen by the CPU through
// eight 8 KB MMU slots. The mapping with its overlays belongs to the machine,
// which knows every register that switches them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/zeroed_bytes.hpp"

namespace next {

enum class MemorySize : std::uint8_t { OneMb = 0, TwoMb = 1, FourMb = 2 };

struct Mmu {
    std::array<std::uint8_t, 8> slots{};  // physical page per slot; 0xE0 and up: no RAM

    bool operator==(const Mmu&) const = default;
};

// Physical layout.
namespace physical {
inline constexpr std::uint32_t kSize = 0x400000;
inline constexpr std::uint32_t kPageSize = 0x2000;
inline constexpr std::uint32_t kBankSize = 0x4000;
inline constexpr std::uint32_t kDivmmcRom = 0x10000;
inline constexpr std::uint32_t kMultifaceRom = 0x14000;
inline constexpr std::uint32_t kMultifaceRam = 0x16000;
inline constexpr std::uint32_t kAltRom = 0x18000;  // alternate ROM r at kAltRom + r * kBankSize
inline constexpr std::uint32_t kDivmmcRam = 0x20000;
inline constexpr std::uint32_t kRam = 0x40000;  // RAM page p at kRam + p * kPageSize
inline constexpr std::uint8_t kFirstNoRamSlotValue = 0xE0;
}  // namespace physical

// Slot values 0x00-0xDF name RAM pages.
inline constexpr bool is_ram_page(std::uint8_t slot_value) {
    return slot_value < physical::kFirstNoRamSlotValue;
}
inline constexpr std::uint32_t ram_page_address(std::uint8_t page) {
    return physical::kRam + page * physical::kPageSize;
}

// Field order is the saved record's; `last_read` and `overlay` are not saved.
struct MemoryNext {
    common::ZeroedBytes ram;
    std::uint8_t rom_bank = 0;  // 16 KB ROM shown where slots 0/1 hold no RAM
    Mmu mmu{{0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01}};
    MemorySize config = MemorySize::FourMb;

    std::uint8_t last_read = 0xFF;  // the byte last read from RAM through a slot
    bool overlay = false;           // some overlay of the low 48 KB may be active

    MemoryNext() : ram(physical::kSize) {}

    std::uint8_t read(std::uint32_t address) const { return address < ram.size() ? ram[address] : 0xFF; }
    void write(std::uint32_t address, std::uint8_t value) {
        if (address < ram.size()) ram[address] = value;
    }

    // Physical 8 KB page n; none outside the array.
    std::optional<std::span<std::uint8_t, physical::kPageSize>> page_bytes(std::uint32_t n);
    std::optional<std::span<const std::uint8_t, physical::kPageSize>> page_bytes(std::uint32_t n) const;

    // RAM pages the memory size lets the CPU write: 0 to this - 1.
    std::uint32_t writable_ram_pages() const { return config == MemorySize::OneMb ? 96 : 224; }
};

// The 128K and +3 paging ports' state.
struct PagingPorts {
    std::uint8_t port_7ffd_bank_lo = 0;  // 0-7
    std::uint8_t port_7ffd_hi = 0;       // bits 7-6 of the 0x7FFD value
    std::uint8_t port_7ffd_locked = 0;
    std::uint8_t port_dffd_bank_hi = 0;  // 0-15
    std::uint8_t port_eff7_reg_2 = 0;
    std::uint8_t port_eff7_reg_3 = 0;
    std::uint8_t port_7ffd_rom_bit = 0;
    std::uint8_t port_1ffd_rom_bit = 0;
    std::uint8_t port_1ffd_page = 0;  // 0-1 in special paging
    bool port_1ffd_special = false;
};

// The +3 all-RAM configuration c (0-3): the first page of each slot pair.
inline constexpr std::array<std::array<std::uint8_t, 4>, 4> kSpecialPaging = {{
    {0, 2, 4, 6},
    {8, 10, 12, 14},
    {8, 10, 12, 6},
    {8, 14, 12, 6},
}};

}  // namespace next
