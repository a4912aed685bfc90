#pragma once
// Memory of the classic models: the 16K and 48K flat maps and the banked
// memory of the 128K and +2A/+3 with its 0x7FFD / 0x1FFD paging. Slot
// pointers are recomputed on paging changes only; every access is one table
// read.

#include <array>
#include <cstdint>
#include <span>

#include "common/inline.hpp"

namespace machines {

inline constexpr std::size_t kBankSize = 0x4000;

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
