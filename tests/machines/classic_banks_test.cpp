// The banks the debug protocols name on the classic machines (DeZog's
// numbering), followed through paging written as a client writes a port, and
// the breakpoints that a bank qualifies.

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "classic_models.hpp"

namespace machines::testing {
namespace {

using Banks = std::array<std::uint8_t, 4>;

Banks banks_of(const Machine& machine) {
    Banks banks{};
    for (unsigned slot = 0; slot < 4; ++slot) {
        banks[slot] = machine.bank_at(static_cast<std::uint16_t>(slot * 0x4000)).value();
    }
    return banks;
}

const std::vector<std::uint8_t> kRom(16384, 0);

TEST(ClassicBanks, UnpagedModelsHaveTheirRomAndOneRamBank) {
    EXPECT_EQ(banks_of(*make_classic<Spectrum16K>(kRom)), (Banks{0, 1, 1, 1}));
    EXPECT_EQ(banks_of(*make_classic<Spectrum48K>(kRom)), (Banks{0, 1, 1, 1}));
}

TEST(ClassicBanks, PagedModelsFollowTheirPagingPorts) {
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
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
    EXPECT_FALSE(bank_can_be_at(MachineKind::SpectrumPlus3, 5, 0x8000));
    EXPECT_TRUE(bank_can_be_at(MachineKind::SpectrumNext, 200, 0x0000));
}

}  // namespace
}  // namespace machines::testing
