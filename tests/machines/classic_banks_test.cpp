// The banks the debug protocols name on the classic machines (DeZog's
// numbering), followed through paging written as a client writes a port, and
// the breakpoints that a bank qualifies.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "classic_models.hpp"

namespace machines::testing {
namespace {

using Banks = std::array<std::uint8_t, 4>;

// Samples the first byte of each 16 KB slot, so that one comparison checks the whole layout.
// value() relies on bank_at naming a bank at all four addresses, on the 16K too.
Banks banks_of(const Machine& machine) {
    Banks banks{};
    for (unsigned slot = 0; slot < 4; ++slot) {
        banks[slot] = machine.bank_at(static_cast<std::uint16_t>(slot * 0x4000)).value();
    }
    return banks;
}

// One blank 16 KB image serves as every ROM. Its contents don't matter, because no test here
// executes an instruction.
const std::vector<std::uint8_t> kRom(16384, 0);

TEST(ClassicBanks, UnpagedModelsHaveTheirRomAndOneRamBank) {
    // The 16K reports bank 1 even at 0x8000 and 0xC000, where it has no RAM.
    EXPECT_EQ(banks_of(*make_classic<Spectrum16K>(kRom)), (Banks{0, 1, 1, 1}));
    EXPECT_EQ(banks_of(*make_classic<Spectrum48K>(kRom)), (Banks{0, 1, 1, 1}));
}

TEST(ClassicBanks, PagedModelsFollowTheirPagingPorts) {
    // The port bits give the banks: 0x13 is RAM bank 3 in bits 0-2 plus bit 4, which selects ROM
    // 1, numbered 9. In port 0x1FFD, 0x04 is the high bit of the ROM number, while 0x07 is the
    // all-RAM mode of bit 0 with arrangement 3 in bits 1-2.
    struct Row {
        const char* what;
        std::uint8_t port_1ffd;
        std::uint8_t port_7ffd;
        Banks banks;
    };
    const Row rows[] = {
        {"ROM 0, bank 0", 0x00, 0x00, {8, 5, 2, 0}},
        {"ROM 1, bank 3", 0x00, 0x13, {9, 5, 2, 3}},
        {"+2A ROM 2 counts as 8", 0x04, 0x00, {8, 5, 2, 0}},
        {"+2A ROM 3 counts as 9", 0x04, 0x17, {9, 5, 2, 7}},
        {"+2A all RAM, 4 7 6 3", 0x07, 0x00, {4, 7, 6, 3}},
    };
    auto spectrum128 = make_classic<Spectrum128K>(kRom);
    auto plus2a = make_classic<SpectrumPlus2A>(kRom);
    // The rows share both machines, so paging carries over from one to the next. None may set bit
    // 5 of 0x7FFD: that locks paging, and the writes of later rows would be ignored.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The 128K has no port 0x1FFD, so only rows that leave it at zero apply to it.
        if (row.port_1ffd == 0) {
            spectrum128->write_port(0x7FFD, row.port_7ffd);
            EXPECT_EQ(banks_of(*spectrum128), row.banks);
        }
        plus2a->write_port(0x1FFD, row.port_1ffd);
        plus2a->write_port(0x7FFD, row.port_7ffd);
        EXPECT_EQ(banks_of(*plus2a), row.banks);
    }
}

// A client's port write trips no port watch.
TEST(ClassicBanks, AClientsPortWriteLeavesNoHit) {
    auto machine = make_classic<Spectrum128K>(kRom);
    machine->add_breakpoint({debugger::BreakKind::PortWrite, 0, 0x7FFD, 0});
    // With the breakpoints inactive, the missing hit below would prove nothing.
    machine->set_breakpoints_active(true);
    machine->write_port(0x7FFD, 0x03);
    EXPECT_EQ(machine->bank_at(0xC000), 3);
    EXPECT_FALSE(machine->take_break_hit());
}

// Where each bank can lie in some paging: the 128K's fixed banks 5 and 2 may
// also sit at 0xC000; the +2A's all-RAM configurations put RAM at 0x0000.
TEST(ClassicBanks, WhereABankCanBe) {
    EXPECT_TRUE(bank_can_be_at(MachineKind::Spectrum48K, 1, 0xC000));
    EXPECT_FALSE(bank_can_be_at(MachineKind::Spectrum48K, 0, 0x8000));
    EXPECT_TRUE(bank_can_be_at(MachineKind::Spectrum128K, 5, 0xC000));
    EXPECT_TRUE(bank_can_be_at(MachineKind::Spectrum128K, 9, 0x1000));
    EXPECT_FALSE(bank_can_be_at(MachineKind::Spectrum128K, 3, 0x0000));
    EXPECT_FALSE(bank_can_be_at(MachineKind::Spectrum128K, 10, 0xC000));
    EXPECT_TRUE(bank_can_be_at(MachineKind::SpectrumPlus2A, 4, 0x0000));
    // At 0x8000 normal paging has bank 2, and the all-RAM arrangements have bank 2 or 6, so bank 5
    // cannot get there.
    EXPECT_FALSE(bank_can_be_at(MachineKind::SpectrumPlus3, 5, 0x8000));
    EXPECT_TRUE(bank_can_be_at(MachineKind::SpectrumNext, 200, 0x0000));
}

// Folds success and the exact error text into one string, so that a table row can expect either.
std::string outcome(const Status& status) { return status ? "done" : status.error().to_string(); }

// DeZog's 8 KB banks 2b and 2b + 1 are the halves of 16 KB bank b; the 48K's
// RAM is banks 5, 2 and 0, the 16K's bank 5.
TEST(ClassicBanks, EightKilobyteBanksAreWrittenWhereTheModelKeepsThem) {
    auto spectrum16 = make_classic<Spectrum16K>(kRom);
    auto spectrum48 = make_classic<Spectrum48K>(kRom);
    auto spectrum128 = make_classic<Spectrum128K>(kRom);
    // Page 7 is the upper half of bank 3, which must be at 0xC000 for the write to show at 0xE000.
    spectrum128->write_port(0x7FFD, 3);
    // seen_at is where the written page shows up; 0 marks a refused write, and is free for that
    // because 0x0000 is ROM here. Page 5 on the 48K, for example, is the upper half of bank 2:
    // 0x8000 + 0x2000 = 0xA000.
    struct Row {
        Machine& machine;
        std::uint8_t page;
        std::size_t size;
        std::uint16_t seen_at;
        std::string outcome;
    };
    const Row rows[] = {
        {*spectrum16, 10, 8192, 0x4000, "done"},
        {*spectrum16, 11, 8192, 0x6000, "done"},
        {*spectrum16, 4, 8192, 0, "bank 4 does not exist on the ZX Spectrum 16K"},
        {*spectrum48, 10, 8192, 0x4000, "done"},
        {*spectrum48, 5, 8192, 0xA000, "done"},
        {*spectrum48, 0, 8192, 0xC000, "done"},
        {*spectrum48, 1, 8192, 0xE000, "done"},
        {*spectrum48, 7, 8192, 0, "bank 7 does not exist on the ZX Spectrum 48K"},
        {*spectrum48, 4, 8191, 0, "a bank holds 8192 bytes, not 8191"},
        {*spectrum128, 7, 8192, 0xE000, "done"},
        {*spectrum128, 16, 8192, 0, "bank 16 does not exist on the ZX Spectrum 128K"},
    };
    // Goes up once for each row, refused ones included, so a page cannot pass on bytes left by an
    // earlier row.
    std::uint8_t fill = 0x10;
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} bank {}", row.machine.name(), row.page));
        const std::vector<std::uint8_t> before = row.machine.read_memory(0, 0xFFFF);
        ASSERT_EQ(outcome(row.machine.load_page(row.page, std::vector<std::uint8_t>(row.size, ++fill))), row.outcome);
        if (row.seen_at == 0) {
            EXPECT_EQ(row.machine.read_memory(0, 0xFFFF), before) << "a refused write changed memory";
            continue;
        }
        EXPECT_EQ(row.machine.read_memory(row.seen_at, 1)[0], fill);
        EXPECT_EQ(row.machine.read_memory(row.seen_at + 0x1FFF, 1)[0], fill);
        // The byte below the window must differ, which shows that the write starts at seen_at: for
        // 0xA000 that byte is 0x9FFF.
        EXPECT_NE(row.machine.read_memory(row.seen_at - 1, 1)[0], fill);
    }
}

// A slot named with what it holds is done; the 128K's family pages a bank
// into 0xC000; anything else says why not.
TEST(ClassicBanks, SlotsTakeTheLayoutTheModelHasAndThe128KPages0xC000) {
    auto spectrum16 = make_classic<Spectrum16K>(kRom);
    auto spectrum48 = make_classic<Spectrum48K>(kRom);
    auto spectrum128 = make_classic<Spectrum128K>(kRom);
    auto plus3 = make_classic<SpectrumPlus2A>(kRom);
    struct Row {
        Machine& machine;
        std::uint8_t slot;
        std::uint8_t page;
        std::string outcome;
        std::uint8_t bank_at_c000;
    };
    // The order matters, since rows share machines. On the 128K, page 6 brings in bank 3 and page
    // 9 bank 4, and the refusals that follow must leave bank 4 there. Pages 254 and 255 stand for
    // the ROM.
    const Row rows[] = {
        {*spectrum48, 0, 254, "done", 1},
        {*spectrum48, 1, 255, "done", 1},
        {*spectrum48, 0, 255, "done", 1},
        {*spectrum48, 2, 10, "done", 1},
        {*spectrum48, 5, 5, "done", 1},
        {*spectrum48, 7, 1, "done", 1},
        {*spectrum48, 6, 10, "the ZX Spectrum 48K has no paging: slot 6 holds bank 0", 1},
        {*spectrum48, 2, 254, "the ZX Spectrum 48K has no paging: slot 2 holds bank 10", 1},
        {*spectrum48, 8, 0, "slot 8 does not exist on the ZX Spectrum 48K", 1},
        {*spectrum48, 6, 2, "bank 2 does not exist on the ZX Spectrum 48K", 1},
        {*spectrum16, 3, 11, "done", 1},
        {*spectrum16, 4, 10, "the ZX Spectrum 16K has no paging: slot 4 holds no memory", 1},
        {*spectrum128, 1, 254, "done", 0},
        {*spectrum128, 6, 6, "done", 3},
        {*spectrum128, 7, 7, "done", 3},
        {*spectrum128, 7, 9, "done", 4},
        {*spectrum128, 7, 8, "slot 7 takes the upper half of a 16 KB bank, an odd bank, not bank 8", 4},
        {*spectrum128, 6, 254, "the ZX Spectrum 128K pages only RAM into slots 6 and 7: slot 6 holds bank 8", 4},
        {*spectrum128, 2, 0, "the ZX Spectrum 128K pages only RAM into slots 6 and 7: slot 2 holds bank 10", 4},
        {*plus3, 6, 14, "done", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} slot {} := {}", row.machine.name(), row.slot, row.page));
        EXPECT_EQ(outcome(row.machine.set_mmu_slot(row.slot, row.page)), row.outcome);
        EXPECT_EQ(row.machine.bank_at(0xC000), row.bank_at_c000);
    }

    // Bit 5 locks the paging with bank 3 in place, so this has to come after the table.
    spectrum128->write_port(0x7FFD, 0x20 | 3);
    EXPECT_EQ(outcome(spectrum128->set_mmu_slot(6, 0)), "the ZX Spectrum 128K's paging is locked");
    // Bit 0 selects the all-RAM arrangement 0, 1, 2, 3, which takes 0xC000 from bank 7 to bank 3.
    // The refused request for bank 0 must leave it so.
    plus3->write_port(0x1FFD, 0x01);
    EXPECT_EQ(outcome(plus3->set_mmu_slot(6, 0)), "the ZX Spectrum +3 is in its special paging mode");
    EXPECT_EQ(spectrum128->bank_at(0xC000), 3);
    EXPECT_EQ(plus3->bank_at(0xC000), 3);
}

// Where the byte at an address lies in RAM, counted from bank 0.
TEST(ClassicBanks, RamOffsetsCountFromBankZero) {
    auto spectrum16 = make_classic<Spectrum16K>(kRom);
    auto spectrum48 = make_classic<Spectrum48K>(kRom);
    auto spectrum128 = make_classic<Spectrum128K>(kRom);
    spectrum128->write_port(0x7FFD, 3);
    using Offset = std::optional<std::uint32_t>;
    EXPECT_EQ(spectrum16->debug_view().ram_offset_at(0x4001), Offset{5 * 0x4000 + 1});
    EXPECT_EQ(spectrum16->debug_view().ram_offset_at(0x8000), std::nullopt);
    EXPECT_EQ(spectrum48->debug_view().ram_offset_at(0x3FFF), std::nullopt);
    EXPECT_EQ(spectrum48->debug_view().ram_offset_at(0x8002), Offset{2 * 0x4000 + 2});
    // The 48K's RAM at 0xC000 is bank 0, so the top of the address space has a lower offset than
    // 0x4000, which is in bank 5.
    EXPECT_EQ(spectrum48->debug_view().ram_offset_at(0xFFFF), Offset{0x3FFF});
    EXPECT_EQ(spectrum128->debug_view().ram_offset_at(0xC000), Offset{3 * 0x4000});
    EXPECT_EQ(spectrum128->debug_view().ram_offset_at(0x0000), std::nullopt);
}

}  // namespace
}  // namespace machines::testing
