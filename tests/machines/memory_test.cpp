/*
 * Checks how the Spectrum memories map addresses to ROM and RAM. The paging tests begin with the
 * pure function from the two port bytes to four slots, then drive BankedMemory through its port
 * writes, where the lock, reset and copying also matter. The last test covers the block helpers
 * used by tools, on the unpaged memories.
 */
#include "machines/memory.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "machines/classic_bus.hpp"

namespace machines {
namespace {

SlotSource rom(std::uint8_t n) { return {true, n}; }
SlotSource ram(std::uint8_t n) { return {false, n}; }

// Worked from the table: 0x17 in 0x7FFD is 16 + 7, so ROM 1 and bank 7. Bit 2 of 0x1FFD adds 2 to
// the ROM number. Bit 0 of 0x1FFD turns on all-RAM, where bits 1 and 2 choose the layout and the
// 0x7FFD byte no longer matters.
TEST(PagingTest, SlotsForPagingBytes) {
    struct Case {
        const char* what;
        std::uint8_t port_7ffd;
        std::uint8_t port_1ffd;
        std::array<SlotSource, 4> slots;
    } const cases[] = {
        {"power-on", 0x00, 0x00, {rom(0), ram(5), ram(2), ram(0)}},
        {"bank 7 and ROM 1", 0x17, 0x00, {rom(1), ram(5), ram(2), ram(7)}},
        {"screen bit has no paging effect", 0x08, 0x00, {rom(0), ram(5), ram(2), ram(0)}},
        {"+2A ROM 2", 0x00, 0x04, {rom(2), ram(5), ram(2), ram(0)}},
        {"+2A ROM 3", 0x10, 0x04, {rom(3), ram(5), ram(2), ram(0)}},
        {"all-RAM 0", 0x00, 0x01, {ram(0), ram(1), ram(2), ram(3)}},
        {"all-RAM 1", 0x00, 0x03, {ram(4), ram(5), ram(6), ram(7)}},
        {"all-RAM 2", 0x00, 0x05, {ram(4), ram(5), ram(6), ram(3)}},
        {"all-RAM 3", 0x17, 0x07, {ram(4), ram(7), ram(6), ram(3)}},
    };
    for (const auto& c : cases) EXPECT_EQ(paged_slots(c.port_7ffd, c.port_1ffd), c.slots) << c.what;
}

TEST(PagingTest, BankedMemoryFollowsPortWritesUntilLocked) {
    auto memory = std::make_unique<BankedMemory>();
    memory->rom[0x4000] = 0x11;            // ROM 1, first byte
    memory->ram[7 * kBankSize] = 0x77;     // bank 7, first byte
    memory->write_7ffd(0x17);
    EXPECT_EQ(memory->read(0xC000), 0x77);
    EXPECT_EQ(memory->read(0x0000), 0x11);
    EXPECT_EQ(memory->display_bank(), 5);

    // The write that sets the lock still takes effect itself, hence screen 7; the two writes after
    // it leave both port values as they were.
    memory->write_7ffd(0x28);  // bank 0, screen 7, lock
    EXPECT_TRUE(memory->paging_locked());
    EXPECT_EQ(memory->display_bank(), 7);
    memory->write_7ffd(0x00);
    memory->write_1ffd(0x01);
    EXPECT_EQ(memory->port_7ffd(), 0x28);
    EXPECT_EQ(memory->port_1ffd(), 0x00);

    memory->reset();
    EXPECT_FALSE(memory->paging_locked());
    EXPECT_EQ(memory->read(0x0000), 0x00);  // ROM 0
    EXPECT_EQ(memory->ram[7 * kBankSize], 0);
    EXPECT_EQ(memory->rom[0x4000], 0x11);   // ROM kept
}

TEST(PagingTest, AllRamModeMakesSlotZeroWritable) {
    auto memory = std::make_unique<BankedMemory>();
    memory->write(0x0000, 0xAA);  // ROM: dropped
    EXPECT_EQ(memory->rom[0], 0);
    // Layout 3 puts banks 4, 7, 6, 3 in the slots, so address 0 is bank 4 and 0x5800 is in bank 7.
    memory->write_1ffd(0x07);
    memory->write(0x0000, 0xBB);
    EXPECT_EQ(memory->ram[4 * kBankSize], 0xBB);
    EXPECT_EQ(memory->bank_at(0x5800), 7);

    BankedMemory copy = *memory;  // a copy maps its own storage
    copy.write(0x0000, 0xCC);
    EXPECT_EQ(memory->read(0x0000), 0xBB);
    EXPECT_EQ(copy.read(0x0000), 0xCC);
}

TEST(ToolAccessTest, BlocksWrapAndSkipRom) {
    auto m48 = std::make_unique<Memory48K>();
    m48->rom[0] = 0xF3;
    m48->ram[0xBFFF] = 0x42;
    // 0xFFFF is ram[0xBFFF], as RAM starts at 0x4000; the next address wraps to 0, in ROM.
    EXPECT_EQ(read_block(*m48, 0xFFFF, 2), (std::vector<std::uint8_t>{0x42, 0xF3}));
    EXPECT_TRUE(read_block(*m48, 0x1234, 0).empty());

    const std::uint8_t bytes[] = {1, 2, 3, 4};
    // Bytes 1 and 2 fall on ROM and are dropped but still use up their addresses, so 3 and 4 land
    // at 0x4000 and 0x4001.
    write_block(*m48, 0x3FFE, bytes);
    EXPECT_EQ(m48->rom[0x3FFE], 0);
    EXPECT_EQ(m48->rom[0x3FFF], 0);
    EXPECT_EQ(m48->ram[0], 3);
    EXPECT_EQ(m48->ram[1], 4);

    Memory16K m16;
    // Just the first byte fits, at the last RAM address; the rest fall above 0x7FFF, which reads
    // as 0xFF.
    write_block(m16, 0x7FFF, bytes);
    EXPECT_EQ(m16.ram[0x3FFF], 1);
    EXPECT_EQ(m16.read(0x8000), 0xFF);
    EXPECT_EQ(m16.read(0xFFFF), 0xFF);
}

}  // namespace
}  // namespace machines
