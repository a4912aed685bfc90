/*
 * Implements 16 KB bank switching for the 128K and +2A/+3. The paging bytes are first turned into
 * four slot sources by a function that touches no object, and remap turns those into the pointers
 * that the inline reads and writes go through. Every change of the paging bytes here ends in
 * remap, which keeps pointers, bank numbers and bytes in step.
 */
#include "machines/memory.hpp"

namespace machines {
namespace {

// All-RAM configurations of the +2A/+3, by (0x1FFD >> 1) & 3.
constexpr std::uint8_t kSpecialBanks[4][4] = {
    {0, 1, 2, 3},
    {4, 5, 6, 7},
    {4, 5, 6, 3},
    {4, 7, 6, 3},
};

}  // namespace

std::array<SlotSource, 4> paged_slots(std::uint8_t port_7ffd, std::uint8_t port_1ffd) {
    // Bits 1 and 2 pick the row: 0x05 gives (5 >> 1) & 3 = 2, so banks 4, 5, 6, 3, and 0x7FFD
    // plays no part.
    if (port_1ffd & 1) {
        const auto& banks = kSpecialBanks[(port_1ffd >> 1) & 3];
        return {{{false, banks[0]}, {false, banks[1]}, {false, banks[2]}, {false, banks[3]}}};
    }
    // 0x7FFD supplies the low ROM bit and 0x1FFD the high one: 0x10 with 0x04 gives 1 | 2 = ROM 3.
    const auto rom = static_cast<std::uint8_t>(((port_7ffd >> 4) & 1) | ((port_1ffd >> 1) & 2));
    return {{{true, rom}, {false, 5}, {false, 2}, {false, static_cast<std::uint8_t>(port_7ffd & 7)}}};
}

// Slot pointers aim into the object's own arrays, so a copy must compute its own; copied ones
// would still address the other object's memory.
BankedMemory::BankedMemory(const BankedMemory& other)
    : rom(other.rom),
      ram(other.ram),
      port_7ffd_(other.port_7ffd_),
      paging_locked_(other.paging_locked_),
      port_1ffd_(other.port_1ffd_) {
    remap();
}

BankedMemory& BankedMemory::operator=(const BankedMemory& other) {
    if (this != &other) {
        rom = other.rom;
        ram = other.ram;
        set_paging(other.port_7ffd_, other.port_1ffd_, other.paging_locked_);
    }
    return *this;
}

void BankedMemory::reset() {
    ram.fill(0);
    set_paging(0, 0, false);
}

void BankedMemory::set_paging(std::uint8_t port_7ffd, std::uint8_t port_1ffd, bool locked) {
    port_7ffd_ = port_7ffd;
    port_1ffd_ = port_1ffd;
    paging_locked_ = locked;
    remap();
}

void BankedMemory::write_7ffd(std::uint8_t value) {
    if (paging_locked_) return;
    port_7ffd_ = value;
    // The byte that carries the lock bit still takes effect itself; later writes to either port
    // are dropped until reset or set_paging unlocks.
    if (value & 0x20) paging_locked_ = true;
    remap();
}

void BankedMemory::write_1ffd(std::uint8_t value) {
    if (paging_locked_) return;
    port_1ffd_ = value;
    remap();
}

void BankedMemory::remap() {
    const auto slots = paged_slots(port_7ffd_, port_1ffd_);
    for (std::size_t i = 0; i < 4; ++i) {
        const SlotSource& source = slots[i];
        if (source.rom) {
            read_slots_[i] = rom.data() + source.index * kBankSize;
            write_slots_[i] = nullptr;
            slot_banks_[i] = kRomBank;
        } else {
            std::uint8_t* bank_data = ram.data() + source.index * kBankSize;
            read_slots_[i] = bank_data;
            write_slots_[i] = bank_data;
            slot_banks_[i] = source.index;
        }
    }
}

}  // namespace machines
