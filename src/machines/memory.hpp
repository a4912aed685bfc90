#pragma once
// Memory of the classic models: the 16K and 48K flat maps and the banked
// memory of the 128K and +2A/+3 with its 0x7FFD / 0x1FFD paging. Slot
// pointers are recomputed on paging changes only; every access is one table
// read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/inline.hpp"

namespace machines {

inline constexpr std::size_t kBankSize = 0x4000;
// The debug protocols' 8 KB pages: page 2b and 2b + 1 are the halves of
// 16 KB RAM bank b, as on the Next.
inline constexpr std::size_t kPageSize = 0x2000;
// The 16 KB banks of the 128K's numbering that the 48K's RAM at 0x4000,
// 0x8000 and 0xC000 stands for (DeZog's and the SLD's reading).
inline constexpr std::array<std::uint8_t, 3> kFlatRamBanks{5, 2, 0};

// Where byte `offset` of 16 KB bank `bank` lies in RAM counted from bank 0.
inline std::uint32_t bank_offset(std::uint8_t bank, std::uint16_t offset) {
    return static_cast<std::uint32_t>(bank * kBankSize + (offset & (kBankSize - 1)));
}

struct Memory16K {
    std::array<std::uint8_t, 0x4000> rom{};
    std::array<std::uint8_t, 0x4000> ram{};

    // 0xFF above 0x7FFF.
    std::uint8_t read(std::uint16_t address) const {
        if (address < 0x4000) return rom[address];
        if (address < 0x8000) return ram[address - 0x4000];
        return 0xFF;
    }
    // Writes to ROM and above 0x7FFF are dropped.
    void write(std::uint16_t address, std::uint8_t value) {
        if (address >= 0x4000 && address < 0x8000) ram[address - 0x4000] = value;
    }
    void reset() { ram.fill(0); }

    // The RAM is bank 5.
    std::optional<std::uint32_t> ram_offset(std::uint16_t address) const {
        if (address < 0x4000 || address >= 0x8000) return std::nullopt;
        return bank_offset(kFlatRamBanks[0], address);
    }
    // An 8 KB page's bytes; empty when the page does not exist.
    std::span<std::uint8_t> ram_page(std::uint8_t page) {
        if (page / 2 != kFlatRamBanks[0]) return {};
        return std::span(ram).subspan((page & 1) * kPageSize, kPageSize);
    }
};

struct Memory48K {
    std::array<std::uint8_t, 0x4000> rom{};
    std::array<std::uint8_t, 0xC000> ram{};

    QUORLAN_ALWAYS_INLINE std::uint8_t read(std::uint16_t address) const {
        return address < 0x4000 ? rom[address] : ram[address - 0x4000];
    }
    QUORLAN_ALWAYS_INLINE void write(std::uint16_t address, std::uint8_t value) {
        if (address >= 0x4000) ram[address - 0x4000] = value;
    }
    void reset() { ram.fill(0); }

    std::optional<std::uint32_t> ram_offset(std::uint16_t address) const {
        if (address < 0x4000) return std::nullopt;
        return bank_offset(kFlatRamBanks[(address >> 14) - 1], address);
    }
    std::span<std::uint8_t> ram_page(std::uint8_t page) {
        for (std::size_t i = 0; i < kFlatRamBanks.size(); ++i) {
            if (page / 2 == kFlatRamBanks[i]) return std::span(ram).subspan(i * kBankSize + (page & 1) * kPageSize, kPageSize);
        }
        return {};
    }
};

// What one 16 KB slot of the CPU's address space shows.
struct SlotSource {
    bool rom = false;
    std::uint8_t index = 0;  // ROM or RAM bank number
    bool operator==(const SlotSource&) const = default;
};

// The four slots for the given paging bytes (the 128K passes 0x1FFD as 0).
std::array<SlotSource, 4> paged_slots(std::uint8_t port_7ffd, std::uint8_t port_1ffd);

class BankedMemory {
public:
    static constexpr std::uint8_t kRomBank = 0xFF;  // slot_bank of a ROM slot

    std::array<std::uint8_t, 4 * kBankSize> rom{};  // ROM 0..3
    std::array<std::uint8_t, 8 * kBankSize> ram{};  // banks 0..7

    BankedMemory() { remap(); }
    BankedMemory(const BankedMemory& other);
    BankedMemory& operator=(const BankedMemory& other);

    std::uint8_t port_7ffd() const { return port_7ffd_; }
    std::uint8_t port_1ffd() const { return port_1ffd_; }
    bool paging_locked() const { return paging_locked_; }

    // RAM cleared, paging bytes 0, unlocked; ROM kept.
    void reset();
    // Replaces all three paging fields (savestate and snapshot loads).
    void set_paging(std::uint8_t port_7ffd, std::uint8_t port_1ffd, bool locked);
    // Paging port writes; ignored while locked. Bit 5 of 0x7FFD locks.
    void write_7ffd(std::uint8_t value);
    void write_1ffd(std::uint8_t value);

    bool special_paging() const { return (port_1ffd_ & 1) != 0; }
    // RAM bank of a slot (address >> 14), or kRomBank.
    std::uint8_t slot_bank(unsigned slot) const { return slot_banks_[slot & 3]; }
    QUORLAN_ALWAYS_INLINE std::uint8_t bank_at(std::uint16_t address) const { return slot_banks_[address >> 14]; }
    std::optional<std::uint32_t> ram_offset(std::uint16_t address) const {
        const std::uint8_t bank = bank_at(address);
        if (bank == kRomBank) return std::nullopt;
        return bank_offset(bank, address);
    }
    std::span<std::uint8_t> ram_page(std::uint8_t page) {
        if (page >= 2 * 8) return {};
        return std::span(ram).subspan(page * kPageSize, kPageSize);
    }
    // The bank the ULA shows: 7 when 0x7FFD bit 3 is set, else 5.
    std::uint8_t display_bank() const { return (port_7ffd_ & 0x08) ? 7 : 5; }
    std::span<const std::uint8_t, kBankSize> bank(std::uint8_t index) const {
        return std::span<const std::uint8_t, kBankSize>(ram.data() + (index & 7) * kBankSize, kBankSize);
    }

    QUORLAN_ALWAYS_INLINE std::uint8_t read(std::uint16_t address) const { return read_slots_[address >> 14][address & 0x3FFF]; }
    // Drops writes to ROM.
    QUORLAN_ALWAYS_INLINE void write(std::uint16_t address, std::uint8_t value) {
        std::uint8_t* slot = write_slots_[address >> 14];
        if (slot != nullptr) slot[address & 0x3FFF] = value;
    }

private:
    void remap();

    std::uint8_t port_7ffd_ = 0;
    bool paging_locked_ = false;
    std::uint8_t port_1ffd_ = 0;
    std::array<const std::uint8_t*, 4> read_slots_{};
    std::array<std::uint8_t*, 4> write_slots_{};
    std::array<std::uint8_t, 4> slot_banks_{};
};

}  // namespace machines
