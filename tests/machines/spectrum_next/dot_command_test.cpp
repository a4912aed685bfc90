// Dot commands: the stub's bytes and its room, the launcher, and the result
// polled after the stub ran against an assembled esxDOS stand-in.

#include <gtest/gtest.h>

#include <string>

#include "machines/spectrum_next/dot_command.hpp"
#include "machines/spectrum_next/log_lines.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::build_dot_command_stub;
using test_support::assemble_z80n;

using Result = std::pair<std::uint8_t, std::uint8_t>;
constexpr std::uint8_t kNone = 255;

TEST(NextDotCommandStub, BytesAreTheFixedCodeThenTheTexts) {
    const std::vector<std::uint8_t> code = {
        0xF3, 0x31, 0xFE, 0xBD, 0x21, 0x4C, 0xBE, 0xE5, 0xED, 0x73, 0x3D, 0x5C, 0xFD, 0x21, 0x3A, 0x5C, 0x3A, 0x5C,
        0x5B, 0xE6, 0xE8, 0xF6, 0x10, 0x32, 0x5C, 0x5B, 0x01, 0xFD, 0x7F, 0xED, 0x79, 0x3A, 0x67, 0x5B, 0xE6, 0xF8,
        0xF6, 0x04, 0x32, 0x67, 0x5B, 0x06, 0x1F, 0xED, 0x79, 0xED, 0x56, 0xFB, 0x3E, 0x2A, 0xDD, 0x21, 0x5D, 0xBE,
        0xDD, 0xE5, 0xE1, 0xCF, 0xA9, 0x06, 0x01, 0x38, 0x12, 0xDD, 0x21, 0x5F, 0xBE, 0xDD, 0xE5, 0xE1, 0xCF, 0x8F,
        0x06, 0x02, 0x18, 0x05, 0x3A, 0x3A, 0x5C, 0x06, 0x03, 0x32, 0x5C, 0xBE, 0x78, 0x32, 0x5B, 0xBE, 0xF3, 0x18,
        0xFE};
    ASSERT_EQ(code.size(), 91u);
    std::vector<std::uint8_t> expected = code;
    const std::vector<std::uint8_t> texts = {0x00, 0x00, '/', 0x00, 'l', 's', ' ', '-', 'l', 0x00};
    expected.insert(expected.end(), texts.begin(), texts.end());
    auto stub = build_dot_command_stub("/", "ls -l");
    ASSERT_TRUE(stub.ok());
    EXPECT_EQ(*stub, expected) << "command line at 0xBE5F, right after the directory's zero";

    auto longer = build_dot_command_stub("/dot", "x");
    ASSERT_TRUE(longer.ok());
    EXPECT_EQ((*longer)[0x41], 0x62);
    EXPECT_EQ((*longer)[0x42], 0xBE);
}

TEST(NextDotCommandStub, RoomFor387Bytes) {
    EXPECT_TRUE(build_dot_command_stub(std::string(200, 'd'), std::string(185, 'c')).ok());
    auto too_long = build_dot_command_stub(std::string(200, 'd'), std::string(186, 'c'));
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().to_string(), "the directory and command line take 388 bytes, and the stub has room for 387");

    auto m = blank_next();
    m->cpu.registers.pc = 0x8000;
    EXPECT_FALSE(m->start_dot_command(std::string(388, 'd'), "").ok());
    EXPECT_EQ(m->cpu.registers.pc, 0x8000);
    EXPECT_FALSE(m->dot_command_pending);
    EXPECT_EQ(m->peek_mapped_byte(0xBE00), 0x00) << "nothing placed";
}

// A Next whose DivMMC ROM holds dot_command_handler.s, with RST 8 mapping it in.
class NextDotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const auto source = test_support::read_file(test_support::source_dir() /
                                                    "tests/machines/spectrum_next/dot_command_handler.s");
        const auto handler = assemble_z80n(std::string(source.begin(), source.end()));
        ASSERT_EQ(handler.size(), 0x1FF9u);
        for (std::size_t i = 0; i < handler.size(); ++i) {
            m->memory.write(next::physical::kDivmmcRom + static_cast<std::uint32_t>(i), handler[i]);
        }
        // IM 1 handler of ROM 3, which the stub selects: EI, RET.
        m->memory.write(3 * next::physical::kBankSize + 0x38, 0xFB);
        m->memory.write(3 * next::physical::kBankSize + 0x39, 0xC9);
        m->write_nextreg(0x0A, 0x11);  // DivMMC automap on
        m->write_nextreg(0xB9, 0x03);  // RST 8 maps whatever ROM is in
        m->write_nextreg(0xBA, 0x02);  // ... at its own fetch
        start_program(*m, assemble_z80n("loop: jr loop"));
    }

    void answer(std::uint8_t mode) { poke(*m, 0x6000, {mode}); }

    // Runs frames until the stub parks, at most five.
    Result run_until_parked() {
        for (int frame = 0; frame < 5; ++frame) {
            m->run_frame();
            const Result result = m->dot_command_result();
            if (result.first != kNone) return result;
        }
        return m->dot_command_result();
    }

    std::uint16_t word_at(std::uint16_t address) const {
        return static_cast<std::uint16_t>(m->peek_mapped_byte(address) | (m->peek_mapped_byte(address + 1) << 8));
    }

    std::unique_ptr<SpectrumNext> m = blank_next();
};

TEST_F(NextDotCommand, NoResultBeforeAStartOrWhileRunning) {
    EXPECT_EQ(m->dot_command_result().first, kNone) << "nothing started";
    answer(1);
    LogLines log("machines::spectrum_next::dot_command");
    ASSERT_TRUE(m->start_dot_command("/dot", "ls").ok());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"started .ls in /dot"});
    EXPECT_EQ(m->cpu.registers.pc, 0xBE00);
    EXPECT_EQ(m->dot_command_result().first, kNone) << "still running";
    m->step_instruction();
    EXPECT_EQ(m->dot_command_result().first, kNone);
}

TEST_F(NextDotCommand, OutcomesByKind) {
    struct Case {
        std::uint8_t mode;
        Result want;
    };
    const Case cases[] = {
        {0, {0, 0x17}},  // the directory change failed: esxDOS error code
        {1, {1, 0x42}},  // the command returned: its A
        {2, {2, 0x0B}},  // a BASIC error: ERR_NR
    };
    for (const Case& c : cases) {
        m = blank_next();
        SetUp();
        answer(c.mode);
        ASSERT_TRUE(m->start_dot_command("/dot", "ls -l").ok());
        EXPECT_EQ(run_until_parked(), c.want) << int{c.mode};
        EXPECT_EQ(m->peek_mapped_byte(0x6004), '*') << "the current drive";
        EXPECT_EQ(word_at(0x6002), 0xBE5D) << "the directory in HL";
        if (c.mode != 0) {
            EXPECT_EQ(word_at(0x6006), 0xBE62) << "the command line in HL";
        }
        m->cpu.registers.pc = 0xBE5A;
        EXPECT_EQ(m->dot_command_result(), c.want) << "inside the parking JR";
    }
}

TEST_F(NextDotCommand, AProgramHaltedUnderDiRunsTheCommand) {
    start_program(*m, assemble_z80n("di\nhalt"));
    m->run_frame();
    ASSERT_TRUE(z80::halted(m->cpu));
    answer(1);
    ASSERT_TRUE(m->start_dot_command("/", "ls").ok());
    EXPECT_FALSE(z80::halted(m->cpu));
    EXPECT_EQ(run_until_parked(), Result(1, 0x42));
}

TEST_F(NextDotCommand, ASecondStartReplacesTheFirstResult) {
    answer(1);
    ASSERT_TRUE(m->start_dot_command("/", "ls").ok());
    ASSERT_EQ(run_until_parked(), Result(1, 0x42));
    answer(0);
    ASSERT_TRUE(m->start_dot_command("/", "ls").ok());
    EXPECT_EQ(m->peek_mapped_byte(0xBE5B), 0) << "status cleared";
    EXPECT_EQ(run_until_parked(), Result(0, 0x17));
}

TEST_F(NextDotCommand, StubBytesGoThroughTheSlotsAlone) {
    m->memory.mmu.slots[5] = 0xFF;
    ASSERT_TRUE(m->start_dot_command("/", "ls").ok());
    EXPECT_EQ(m->cpu.registers.pc, 0xBE00) << "the jump happens even where nothing landed";
    EXPECT_EQ(m->memory.ram[next::ram_page_address(0x05) + 0x1E00], 0x00);

    m->memory.config = next::MemorySize::OneMb;
    m->memory.mmu.slots[5] = 0x60;
    ASSERT_TRUE(m->start_dot_command("/", "ls").ok());
    EXPECT_EQ(m->memory.ram[next::ram_page_address(0x60) + 0x1E00], 0x00) << "page 0x60 is beyond 1 MB";

    m->memory.mmu.slots[5] = 0x30;
    ASSERT_TRUE(m->start_dot_command("/", "ls").ok());
    EXPECT_EQ(m->memory.ram[next::ram_page_address(0x30) + 0x1E00], 0xF3) << "DI at 0xBE00";
}

}  // namespace
}  // namespace spectrum_next_test
