// Assembled Z80N programs: one pages through every legacy paging port and
// the MMU registers and reads its own memory and the registers back; one
// writes DivMMC RAM by every path that reaches it and reads it back by another.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

TEST(NextPagingProgram, SeesWhatItPages) {
    const auto bytes = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/paging_program.s");
    const auto program = test_support::assemble_z80n(std::string(bytes.begin(), bytes.end()));
    auto m = blank_next();
    start_program(*m, program);
    const std::uint16_t end = static_cast<std::uint16_t>(0x8000 + program.size() - 2);
    for (int i = 0; i < 1000 && m->cpu.registers.pc != end; ++i) m->step_instruction();
    ASSERT_EQ(m->cpu.registers.pc, end);

    const std::uint8_t expected[] = {0x33, 0x38, 22, 0xBB, 0x5A, 0x38, 2, 0xFF, 0x5A, 0x55, 58, 0x55, 0x33, 0x10};
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(m->read_mapped_byte(static_cast<std::uint16_t>(0x9000 + i)), expected[i]) << "result " << i;
    }
    EXPECT_EQ(m->paging.port_7ffd_locked, 1);
    EXPECT_EQ(m->memory.mmu.slots[6], 6);
}

// The results divmmc_ram_paths.s leaves.
void expect_divmmc_banks(SpectrumNext& m) {
    struct Row {
        const char* paths;
        std::uint16_t results;
        std::uint8_t first;  // the value for bank 4; bank n holds first + n - 4
    };
    const Row rows[] = {{"config mode -> conmem", 0x9000, 0x44},
                        {"conmem -> DMA", 0x9010, 0x54},
                        {"mapram -> config mode", 0x9020, 0x64},
                        {"DMA -> config mode", 0x9030, 0x74}};
    for (const Row& row : rows) {
        for (unsigned bank = 4; bank < 16; ++bank) {
            EXPECT_EQ(m.read_mapped_byte(static_cast<std::uint16_t>(row.results + bank - 4)), row.first + bank - 4)
                << row.paths << ", bank " << bank;
        }
    }
    EXPECT_EQ(m.read_mapped_byte(0x9040), 0x00) << "mapram kept bank 3 from writes";
    for (unsigned bank = 4; bank < 16; ++bank) {
        EXPECT_EQ(m.memory.read(next::physical::kDivmmcRam + bank * next::physical::kPageSize + 1), 0x50 + bank)
            << "bank " << bank << " in its place in the SRAM";
    }
}

// Run one instruction at a time, and in whole frames, where the memory
// overlay flag carries from one instruction to the next.
TEST(NextPagingProgram, DivmmcRamBanksAgreeAcrossPaths) {
    const auto bytes =
        test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/divmmc_ram_paths.s");
    const auto program = test_support::assemble_z80n(std::string(bytes.begin(), bytes.end()));
    for (const bool in_frames : {false, true}) {
        SCOPED_TRACE(in_frames ? "in whole frames" : "in single steps");
        auto m = blank_next();
        start_program(*m, program);
        if (in_frames) {
            for (int frame = 0; frame < 10; ++frame) m->run_frame();
        } else {
            std::uint16_t last = 0;
            for (int i = 0; i < 20000 && m->cpu.registers.pc != last; ++i) {
                last = m->cpu.registers.pc;
                m->step_instruction();
            }
        }
        ASSERT_EQ(m->read_mapped_byte(m->cpu.registers.pc), 0x18) << "stopped at the closing loop";
        expect_divmmc_banks(*m);
    }
}

}  // namespace
}  // namespace spectrum_next_test
