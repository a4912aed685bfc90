// An assembled Z80N program pages through every legacy paging port and the
// MMU registers, and reads its own memory and the registers back.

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

}  // namespace
}  // namespace spectrum_next_test
