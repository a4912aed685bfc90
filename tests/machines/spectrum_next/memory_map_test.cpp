// The Next's memory map: slots, overlays, the last-read latch, ROM and size
// protection, +3 special paging and the slot-pair setter.

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"

namespace spectrum_next_test {
namespace {

namespace physical = next::physical;

// The order of accesses matters, since a RAM read changes what a slot without RAM returns next.
// The latch starts at 0xFF, takes 0x42 from the read at 0x8000, and the three later reads at
// 0x6000 must all still find 0x42, whatever ROM read, peek or dropped write came between.
TEST(NextMemoryMap, LastReadLatchAnswersForSlotsWithoutRam) {
    auto m = blank_next();
    m->memory.mmu.slots[3] = 0xFF;
    EXPECT_EQ(m->read_mapped_byte(0x6000), 0xFF) << "before any RAM read";
    poke(*m, 0x8000, {0x42});
    EXPECT_EQ(m->read_mapped_byte(0x8000), 0x42);
    m->memory.write(0x0000, 0x99);  // ROM bytes do not reach the latch
    EXPECT_EQ(m->read_mapped_byte(0x0000), 0x99);
    EXPECT_EQ(m->read_mapped_byte(0x6000), 0x42);
    // The byte here is 0x00, not the latched 0x42, so a peek that did update the latch would show
    // up in the next read.
    EXPECT_EQ(m->peek_mapped_byte(0xC000), 0x00);
    EXPECT_EQ(m->read_mapped_byte(0x6000), 0x42) << "a peek leaves the latch";
    m->write_mapped_byte(0x6000, 0x55);  // no RAM: dropped
    EXPECT_EQ(m->read_mapped_byte(0x6000), 0x42);
}

TEST(NextMemoryMap, ConfigModeAndAlternateRomNeedSlotValueFF) {
    auto m = blank_next();
    m->nextregs.nr_04_romram_bank = 5;
    // The same offset gets a different byte in each source, so the value read back tells which
    // memory answered: 0xC5 from 5 * 0x4000 + 0x10 = 0x14010, 0x0D from ROM 0.
    m->memory.write(5 * physical::kBankSize + 0x10, 0xC5);  // config-mode ROM-RAM bank 5
    m->memory.write(0x10, 0x0D);                            // ROM 0
    m->recompute_overlay();
    EXPECT_EQ(m->read_mapped_byte(0x0010), 0xC5);
    // No recompute_overlay() follows, so a new slot value must take effect on the very next read,
    // although config mode is still on.
    m->memory.mmu.slots[0] = 0xFE;
    EXPECT_EQ(m->read_mapped_byte(0x0010), 0x0D) << "0xFE reads the ROM but not the config-mode bank";

    m->nextregs.nr_03_config_mode = 0;
    m->nextregs[0x8C] = 0x80;  // alternate ROM for reads
    m->memory.write(physical::kAltRom + 0x10, 0xA0);
    m->recompute_overlay();
    EXPECT_EQ(m->read_mapped_byte(0x0010), 0x0D);
    // Only the slot value changes here. NextREG 0x8C was already set when the previous read,
    // through 0xFE, gave the normal ROM's 0x0D.
    m->memory.mmu.slots[0] = 0xFF;
    EXPECT_EQ(m->read_mapped_byte(0x0010), 0xA0);
}

TEST(NextMemoryMap, AlternateRomWritesOnlyUnder0xC0) {
    auto m = blank_next();
    m->nextregs.nr_03_config_mode = 0;
    // Bit 7 of NextREG 0x8C turns the alternate ROM on and bit 6 moves it from reads to writes:
    // 0x80 in the test above serves reads, 0xC0 here takes writes only.
    m->nextregs[0x8C] = 0xC0;
    m->memory.write(0x0000, 0x11);
    m->recompute_overlay();
    m->write_mapped_byte(0x0000, 0x77);
    EXPECT_EQ(m->read_mapped_byte(0x0000), 0x11) << "reads show the normal ROM";
    EXPECT_EQ(m->memory.read(physical::kAltRom), 0x77);
    // The ROM select also picks which 16 KB alternate ROM takes the write: with the bit set,
    // address 0x0001 goes to 0x18000 + 0x4000 + 1 = 0x1C001.
    m->paging.port_7ffd_rom_bit = 1;
    m->write_mapped_byte(0x0001, 0x78);
    EXPECT_EQ(m->memory.read(physical::kAltRom + physical::kBankSize + 1), 0x78);
}

// With a single segment chosen, that 16 KB of Layer 2 appears at 0x0000 whichever segment it is.
// With segment 3, the top two address bits choose the bank instead, so the mapping spans three 16
// KB blocks.
TEST(NextMemoryMap, Layer2MappingBySegment) {
    auto m = blank_next();
    m->nextregs.nr_03_config_mode = 0;
    m->layer2.map_rd_en = true;
    m->layer2.segment = 1;
    m->memory.write((8 + 1 + 16) * physical::kBankSize + 0x20, 0x21);  // NextREG 0x12 = 8, + segment 1
    poke(*m, 0x4020, {0x45});
    m->recompute_overlay();
    EXPECT_EQ(m->read_mapped_byte(0x0020), 0x21);
    EXPECT_EQ(m->read_mapped_byte(0x4020), 0x45) << "0x4000 up reads the slots";

    m->layer2.segment = 3;
    m->layer2.paging_offset = 2;
    // 0x8020 is in the third 16 KB block, which adds 2, and paging_offset adds 2 more: bank 8 + 2
    // + 2 = 12. The 16 skips the 256 KB that lie below RAM bank 0, giving 28 * 0x4000 + 0x20 =
    // 0x70020.
    m->memory.write((8 + 2 + 2 + 16) * physical::kBankSize + 0x20, 0x32);
    EXPECT_EQ(m->read_mapped_byte(0x8020), 0x32) << "segment 3 covers 0-48 KB";
    // 0xC000 and up is outside the mapping even under segment 3, so this read comes from the
    // slot's own, still empty, page.
    EXPECT_EQ(m->read_mapped_byte(0xC020), 0x00);
}

TEST(NextMemoryMap, Layer2WritesGiveWayToTheBootRom) {
    auto m = blank_next();
    m->layer2.map_wr_en = true;
    m->layer2.segment = 3;
    // 0x4000 is the second 16 KB block, so the write goes to Layer 2 bank 8 + 1 and not to the
    // page in slot 2.
    m->write_mapped_byte(0x4000, 0x61);
    EXPECT_EQ(m->memory.read((8 + 1 + 16) * physical::kBankSize), 0x61);
    m->bootrom_active = true;
    // A neighbouring address is used so that this write leaves its own trace: 0x62 must turn up at
    // offset 1 of page 0x0A, while offset 1 of the Layer 2 bank stays 0x00.
    m->write_mapped_byte(0x4001, 0x62);
    EXPECT_EQ(m->memory.read(next::ram_page_address(0x0A) + 1), 0x62) << "the slot's page";
    EXPECT_EQ(m->memory.read((8 + 1 + 16) * physical::kBankSize + 1), 0x00);
}

TEST(NextMemoryMap, OverlayReachesReadsFromTheNextFetch) {
    auto m = blank_next();
    m->nextregs.nr_03_config_mode = 0;
    // This settles the flag as "no overlay" before map_rd_en is set. Without it, the stale read
    // below would prove nothing about when the flag is updated.
    m->recompute_overlay();
    m->layer2.map_rd_en = true;
    m->memory.write((8 + 16) * physical::kBankSize, 0x3C);
    EXPECT_EQ(m->read_mapped_byte(0x0000), 0x00) << "flag not yet recomputed";
    m->recompute_overlay();
    EXPECT_EQ(m->read_mapped_byte(0x0000), 0x3C);
}

// The CPU reads plain RAM slots through a table kept beside the mapping;
// every way the mapping changes between and inside instructions reaches it.
TEST(NextMemoryMap, CpuReadsFollowEveryMappingChange) {
    auto m = blank_next();
    m->write_port(0x243B, 0x03);
    m->write_port(0x253B, 0x03);  // leave config mode: no overlay
    // Each page holds a byte of its own, so the value in A after a load names the page that was
    // read.
    m->memory.write(next::ram_page_address(20), 0x20);
    m->memory.write(next::ram_page_address(21), 0x21);
    m->memory.write(next::ram_page_address(10), 0x0A);
    m->memory.write((9 + 16) * physical::kBankSize, 0x92);  // Layer 2 bank 9 at 0x4000 under segment 3
    m->memory.mmu.slots[6] = 20;
    // Run from 0xE000, above the Layer 2 mapping.
    poke(*m, 0xE000, {
                         0x3A, 0x00, 0xC0,        // LD A,(0xC000)
                         0x3A, 0x00, 0xC0,        // LD A,(0xC000) after a direct slot change
                         0xED, 0x91, 0x56, 0x14,  // NEXTREG 0x56,20
                         0x3A, 0x00, 0xC0,        // LD A,(0xC000)
                         0x3A, 0x00, 0x40,        // LD A,(0x4000)
                         0x01, 0x3B, 0x12,        // LD BC,0x123B
                         0x3E, 0xC4,              // LD A,0xC4: Layer 2 reads over 0x0000-0xBFFF
                         0xED, 0x79,              // OUT (C),A
                         0x3A, 0x00, 0x40,        // LD A,(0x4000)
                     });
    m->cpu.registers.pc = 0xE000;
    // As the frame runs them: an opcode fetch updates the overlay only after a change.
    std::uint32_t frame_t = 0;
    const auto step = [&] { m->run_instruction(frame_t); };
    step();
    EXPECT_EQ(m->cpu.registers.a(), 0x20);
    // The slot is changed behind the CPU's back, with no port write or NEXTREG to announce it. A
    // table refreshed only by those two would still give 0x20.
    m->memory.mmu.slots[6] = 21;
    step();
    EXPECT_EQ(m->cpu.registers.a(), 0x21) << "a slot set between instructions";
    // Two steps: the NEXTREG that puts page 20 back in slot 6, then the load that reads it.
    step();
    step();
    EXPECT_EQ(m->cpu.registers.a(), 0x20) << "NEXTREG";
    step();
    EXPECT_EQ(m->cpu.registers.a(), 0x0A);
    // The four steps are LD BC, LD A, OUT and the load. In 0xC4 the top two bits choose segment 3
    // and bit 2 enables reads, so 0x4000 moves from page 10 to Layer 2 bank 9.
    for (int i = 0; i < 4; ++i) step();
    EXPECT_EQ(m->cpu.registers.a(), 0x92) << "the Layer 2 mapping, taken at the opcode fetch";
}

TEST(NextMemoryMap, DivmmcBankThreeIsWriteProtectedUnderMapram) {
    auto m = blank_next();
    m->divmmc.conmem = true;
    m->divmmc.mapram = true;
    m->divmmc.ram_bank = 3;
    m->write_mapped_byte(0x2000, 0x5A);
    EXPECT_EQ(m->memory.read(physical::kDivmmcRam + 3 * physical::kPageSize), 0x00);
    // Bank 4 is the counter-check: the same write under the same flags now lands, at 0x20000 + 4 *
    // 0x2000 = 0x28000, so only bank 3 is protected.
    m->divmmc.ram_bank = 4;
    m->write_mapped_byte(0x2000, 0x5A);
    EXPECT_EQ(m->memory.read(0x28000), 0x5A);
    m->memory.write(0x26000, 0x63);
    m->recompute_overlay();
    EXPECT_EQ(m->read_mapped_byte(0x0000), 0x63) << "mapram shows bank 3 at 0x0000";
    // Bank 3 is just as read-only when seen at 0x0000, so the 0x63 must survive.
    m->write_mapped_byte(0x0000, 0x01);
    EXPECT_EQ(m->memory.read(0x26000), 0x63);
    m->nextregs[0x83] = 0xFE;  // DivMMC port not decoded: memory gone
    m->recompute_overlay();
    m->nextregs.nr_03_config_mode = 0;
    m->recompute_overlay();
    m->memory.write(0x0000, 0x0E);
    EXPECT_EQ(m->read_mapped_byte(0x0000), 0x0E);
}

// The debugger looks between instructions: right after a paging port write
// its reads show what the CPU's next read sees, before any fetch has
// brought the overlay flag up to date.
TEST(NextMemoryMap, DebugReadsShowWhatTheNextCpuReadSees) {
    struct Row {
        const char* what;
        std::vector<std::pair<std::uint16_t, std::uint8_t>> ports;  // written after the CPU's last fetch
        std::uint16_t address;
        std::uint8_t expected;
    };
    // In the port 0xE3 values, bit 7 is conmem, bit 6 is mapram and the low four bits are the RAM
    // bank at 0x2000: 0xC5 sets both flags with bank 5. Rows with two writes depend on their
    // order, as 0x243B selects the NextREG that 0x253B then writes.
    const Row rows[] = {
        {"conmem: DivMMC ROM", {{0xE3, 0x80}}, 0x0100, 0xD0},
        {"conmem: RAM bank 6", {{0xE3, 0x86}}, 0x3AF0, 0xB6},
        {"conmem: RAM bank 15", {{0xE3, 0x8F}}, 0x2000, 0xBF},
        {"mapram: bank 3 over the DivMMC ROM", {{0xE3, 0xC5}}, 0x0100, 0xB3},
        {"mapram: RAM bank 5", {{0xE3, 0xC5}}, 0x2000, 0xB5},
        {"conmem off again: the ROM", {{0xE3, 0x86}, {0xE3, 0x06}}, 0x2000, 0x12},
        {"128K ROM select: ROM 1", {{0x7FFD, 0x10}}, 0x0100, 0x11},
        {"alternate ROM for reads", {{0x243B, 0x8C}, {0x253B, 0x80}}, 0x0100, 0xA0},
        {"alternate ROM for writes only: the ROM", {{0x243B, 0x8C}, {0x253B, 0xC0}}, 0x0100, 0x10},
        {"alternate ROM locked to ROM 1", {{0x243B, 0x8C}, {0x253B, 0xA0}}, 0x0100, 0xA1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto m = blank_next();
        m->write_port(0x243B, 0x03);
        m->write_port(0x253B, 0x03);  // leave config mode: slots 0/1 show the ROM
        // Each memory a row can reach gets a distinct byte at the physical address its CPU address
        // maps to. For bank 6, 0x3AF0 is offset 0x1AF0 from 0x2000, so its mark sits at 0x20000 +
        // 6 * 0x2000 + 0x1AF0 = 0x2DAF0.
        const std::pair<std::uint32_t, std::uint8_t> marks[] = {
            {0x0100, 0x10}, {0x2000, 0x12}, {0x4100, 0x11}, {physical::kDivmmcRom + 0x100, 0xD0},
            {0x18100, 0xA0}, {0x1C100, 0xA1}, {0x26100, 0xB3}, {0x2A000, 0xB5}, {0x2DAF0, 0xB6}, {0x3E000, 0xBF}};
        for (const auto& [at, value] : marks) m->memory.write(at, value);
        start_program(*m, {0x00, 0x3A, static_cast<std::uint8_t>(row.address), static_cast<std::uint8_t>(row.address >> 8)});
        m->step_instruction();  // NOP: the last fetch before the writes
        for (const auto& [port, value] : row.ports) m->write_port(port, value);

        // Both reads must come before the next step, because the opcode fetch in it brings the
        // overlay flag up to date and would hide a debugger read that relied on the stale flag.
        EXPECT_EQ(m->read_memory(row.address, 1).at(0), row.expected) << "debugger's read";
        EXPECT_EQ(m->peek_mapped_byte(row.address), row.expected) << "peek";
        m->step_instruction();  // LD A,(nn)
        EXPECT_EQ(m->cpu.registers.a(), row.expected) << "the CPU's read";
    }
}

// The Multiface covers 16 KB in two halves: its ROM at 0x0000, where the write is dropped, and its
// RAM at 0x2000, so 0x2100 lands at offset 0x100 of that RAM.
TEST(NextMemoryMap, MultifaceRomIsReadOnly) {
    auto m = blank_next();
    m->multiface.mf_enable = true;
    m->recompute_overlay();
    m->write_mapped_byte(0x0100, 0x12);
    m->write_mapped_byte(0x2100, 0x34);
    EXPECT_EQ(m->memory.read(physical::kMultifaceRom + 0x100), 0x00);
    EXPECT_EQ(m->read_mapped_byte(0x2100), 0x34);
    EXPECT_EQ(m->memory.read(physical::kMultifaceRam + 0x100), 0x34);
}

TEST(NextMemoryMap, MemorySizeLimitsWritableRamPages) {
    struct Case {
        next::MemorySize size;
        std::uint8_t page;
        bool written;
    };
    // Pages 95 and 96 sit on either side of the 1 MB limit; page 223 must be writable with both
    // larger sizes.
    const Case cases[] = {
        {next::MemorySize::OneMb, 95, true},   {next::MemorySize::OneMb, 96, false},
        {next::MemorySize::OneMb, 108, false}, {next::MemorySize::TwoMb, 223, true},
        {next::MemorySize::FourMb, 223, true},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        m->memory.config = c.size;
        // This direct write is not held back by the configured size, which lets even a page beyond
        // the limit hold 0xAB. The mapped write is then the only one that can be refused.
        m->memory.write(next::ram_page_address(c.page), 0xAB);
        m->memory.mmu.slots[4] = c.page;
        EXPECT_EQ(m->read_mapped_byte(0x8000), 0xAB) << "reads see the array, page " << int(c.page);
        m->write_mapped_byte(0x8000, 0xCD);
        EXPECT_EQ(m->read_mapped_byte(0x8000), c.written ? 0xCD : 0xAB) << "page " << int(c.page);
    }
}

TEST(NextMemoryMap, ScreenWritesBringThePictureUpToTheBeam) {
    auto m = blank_next();
    m->frame_ts = 228 * 90;  // image line 90 - 32
    // 0x5B00 is the first byte after the screen's attributes, which end at 0x5AFF, so it must not
    // trigger any drawing.
    m->write_mapped_byte(0x5B00, 1);
    EXPECT_EQ(m->rendered_lines, 0);
    m->write_mapped_byte(0x5AFF, 1);
    EXPECT_EQ(m->rendered_lines, 58);
    m->frame_ts = 228 * 120;
    m->memory.mmu.slots[2] = 0xFF;  // whatever the slot holds
    m->write_mapped_byte(0x4000, 1);
    EXPECT_EQ(m->rendered_lines, 88);
}

TEST(NextMemoryMap, SpecialPagingConfigurations) {
    struct Case {
        std::uint8_t rom_bit, page;
        std::array<std::uint8_t, 8> slots;
    };
    // The two bits form a number from 0 to 3, with rom_bit as the high one. Each 16 KB bank fills
    // two slots with pages 2n and 2n + 1, so {1, 1} gives banks 4, 7, 6, 3 and pages 8, 9, 14, 15,
    // 12, 13, 6, 7.
    const Case cases[] = {
        {0, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0, 1, {8, 9, 10, 11, 12, 13, 14, 15}},
        {1, 0, {8, 9, 10, 11, 12, 13, 6, 7}},
        {1, 1, {8, 9, 14, 15, 12, 13, 6, 7}},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        m->paging.port_1ffd_rom_bit = c.rom_bit;
        m->paging.port_1ffd_page = c.page;
        m->apply_special_paging();
        EXPECT_EQ(m->memory.mmu.slots, c.slots);
        // NextREGs 0x50 to 0x57 mirror the slots, so a program reading them back must see the
        // pages that special paging chose.
        for (unsigned s = 0; s < 8; ++s) EXPECT_EQ(m->nextregs[static_cast<std::uint8_t>(0x50 + s)], c.slots[s]);
    }
}

TEST(NextMemoryMap, SlotPairSetterWrapsAndRejectsOddSlots) {
    auto m = blank_next();
    // The second slot of the pair gets the page plus one in eight bits, so 0xFF + 1 wraps to 0x00
    // in slot 7.
    m->set_mmu_slot_pair(6, 0xFF);
    EXPECT_EQ(m->memory.mmu.slots[6], 0xFF);
    EXPECT_EQ(m->memory.mmu.slots[7], 0x00);
    const auto before = m->memory.mmu.slots;
    // Slots run from 0 to 7, so a pair starting at 8 would fall outside the array. The call must
    // leave all eight values as they were.
    m->set_mmu_slot_pair(8, 4);
    EXPECT_EQ(m->memory.mmu.slots, before);
}

}  // namespace
}  // namespace spectrum_next_test
