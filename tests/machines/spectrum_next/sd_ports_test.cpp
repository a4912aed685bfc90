// The DivMMC control port and the SPI ports on the Next, and a guest program
// that drives an SD card image through them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::SdCommandEvent;
using machines::spectrum_next::event_bit::sd_command;

// Drives the DivMMC control port E3, the chip-select port E7 and the SPI data port EB, first by
// single port accesses and then by a Z80 program working on a card image. Port tests write E7
// first, because an access to EB is an exchange with the card selected there. debugger_peek takes
// its byte from bits 16 to 23 of decode_port_read's result, which clocks no exchange. In the
// fixture, run_program must come before expect_guest_view, which reads the buffers and command
// events the guest left behind.
std::uint8_t debugger_peek(const SpectrumNext& m, std::uint16_t port) {
    return static_cast<std::uint8_t>(m.decode_port_read(port) >> 16);
}

TEST(NextDivmmcPort, MapramStaysSetAndBothChangesAreLogged) {
    test_support::LogCapture log({"next::divmmc"}, spdlog::level::trace);
    auto m = blank_next();
    m->write_port(0x00E3, 0xC3);
    EXPECT_TRUE(m->divmmc.conmem);
    EXPECT_EQ(m->read_port(0x00E3), 0xC3);
    m->write_port(0x00E3, 0x00);
    // C3 had set bit 7 (CONMEM), bit 6 (MAPRAM) and bank 3. Writing 00 clears CONMEM and the bank,
    // but bit 6 is sticky, so 40 remains.
    EXPECT_EQ(m->read_port(0x00E3), 0x40);
    // CONMEM changes are logged at debug level and bank changes at trace level, so the capture has
    // to be opened at trace to see both.
    EXPECT_EQ(log.texts(spdlog::level::debug),
              (std::vector<std::string>{"[divmmc] CONMEM 0 → 1 (E3=$C3)", "[divmmc] CONMEM 1 → 0 (E3=$00)"}));
    EXPECT_EQ(log.texts(spdlog::level::trace),
              (std::vector<std::string>{"[divmmc] RAM bank 0 → 3", "[divmmc] RAM bank 3 → 0"}));
}

TEST(NextSpiPorts, ChipSelectFollowsTheSlotSwap) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(512, 0)));
    ASSERT_TRUE(m->attach_sd_image(1, std::vector<std::uint8_t>(512, 0)));
    // Chip selects are active low: FE clears only bit 0, which picks the first card.
    m->write_port(0x00E7, 0xFE);
    EXPECT_EQ(m->spi.selected_card(), m->spi.sd0.get());
    // With bit 5 of NextREG 0A set, the same FE selects the other card. E7 is written again
    // because the selection is checked after a fresh write.
    m->nextregs[0x0A] = 0x20;
    m->write_port(0x00E7, 0xFE);
    EXPECT_EQ(m->spi.selected_card(), m->spi.sd1.get());
    EXPECT_EQ(m->spi.cs_writes, 2u);
}

TEST(NextSpiPorts, DataPortWithoutACardReadsFFAndCountsTheExchange) {
    auto m = blank_next();
    m->write_port(0x00E7, 0xFF);
    EXPECT_EQ(m->read_port(0x00EB), 0xFF);
    EXPECT_EQ(m->spi.transfers, 1u);
    EXPECT_EQ(debugger_peek(*m, 0x00EB), 0xFF);
    EXPECT_EQ(m->spi.transfers, 1u) << "a debugger peek clocks nothing";
}

TEST(NextSpiPorts, DebuggerPeekBetweenTwoReadsSeesTheSameByte) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd_image(0, std::vector<std::uint8_t>(512, 0)));
    m->write_port(0x00E7, 0xFE);
    // This is CMD8 as an SPI frame: 40 + 8, the argument 000001AA, then the CRC byte 87.
    for (std::uint8_t byte : {0x48, 0x00, 0x00, 0x01, 0xAA, 0x87}) m->write_port(0x00EB, byte);
    std::vector<std::uint8_t> reply;
    for (int i = 0; i < 7; ++i) {
        // The peek has to come before the read: if it advanced the reply, the read after it would
        // return the following byte and the two would differ.
        const std::uint8_t peeked = debugger_peek(*m, 0x00EB);
        reply.push_back(m->read_port(0x00EB));
        EXPECT_EQ(peeked, reply.back()) << "byte " << i;
    }
    // Two fill bytes come first, then the R1 status 01 (idle), then the four argument bytes echoed
    // back.
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xAA}));
}

// The assembled guest program run against an image made by sfdisk and mkfs.fat.
class NextSdGuestProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test_support::scratch_dir("next-sd-guest");
        image = make_sd_image(dir, 40);
        pristine = dir / "pristine.img";
        // The copy is made before any guest runs, so it stays the reference for what the guest
        // read and for what it must not have changed.
        std::filesystem::copy_file(image, pristine);
        const auto source = test_support::read_file(test_support::source_dir() /
                                                    "tests/machines/spectrum_next/sd_card_program.s");
        program = test_support::assemble_z80n(std::string(source.begin(), source.end()));
        ASSERT_FALSE(program.empty());
        pattern = fat_test::pattern_bytes(512, 22);
    }

    // Runs the program to its last instruction; returns how often an
    // SD-command breakpoint on CMD24 fired.
    int run_program(SpectrumNext& m) {
        start_program(m, program);
        poke(m, 0xC000, pattern);
        m.set_event_hooks(sd_command, std::nullopt, {});
        m.breakpoints.add({debugger::BreakKind::SdCommand, 24, 0, 0});
        m.breakpoints.set_active(true);
        int hits = 0;
        // The program is loaded at 8000 and its last instruction takes two bytes, so this is that
        // instruction's address. The loop stops on reaching it, without executing it.
        const auto end = static_cast<std::uint16_t>(0x8000 + program.size() - 2);
        // The step limit ends a run whose guest hangs waiting for the card; the check of pc after
        // the loop then fails.
        for (int i = 0; i < 200000 && m.cpu.registers.pc != end; ++i) {
            m.step_instruction();
            if (m.pending_hit) {
                EXPECT_EQ(m.pending_hit->kind, debugger::BreakKind::SdCommand);
                ++hits;
                // A hit stays pending until it is cleared, so leaving it would count the same
                // CMD24 again on each later step.
                m.pending_hit.reset();
            }
        }
        EXPECT_EQ(m.cpu.registers.pc, end);
        return hits;
    }

    std::vector<std::uint8_t> memory(SpectrumNext& m, std::uint16_t address, std::size_t count) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i) bytes.push_back(m.read_mapped_byte(static_cast<std::uint16_t>(address + i)));
        return bytes;
    }

    void expect_guest_view(SpectrumNext& m) {
        EXPECT_EQ(memory(m, 0x9000, 12), (std::vector<std::uint8_t>{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
                                                                     0x00, 0x00, 0x01, 0xAA}));
        EXPECT_EQ(memory(m, 0xA000, 512), dd_sectors(pristine, 0, 1));
        EXPECT_EQ(memory(m, 0xA200, 512), dd_sectors(pristine, 2048, 1));
        EXPECT_EQ(memory(m, 0xA400, 512), pattern);
        std::vector<std::uint8_t> commands;
        for (const machines::HookEvent& event : m.take_events()) commands.push_back(std::get<SdCommandEvent>(event).cmd);
        // The two CMD17 after the setup commands fill A000 and A200, CMD24 writes the pattern, and
        // the last CMD17 reads it back to A400.
        EXPECT_EQ(commands, (std::vector<std::uint8_t>{0, 8, 55, 17, 17, 24, 17}));
    }

    std::filesystem::path dir, image, pristine;
    std::vector<std::uint8_t> program, pattern;
};

TEST_F(NextSdGuestProgram, WritesReachTheFileOfAWritableCard) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd(0, image, false));
    ASSERT_FALSE(m->spi.sd0->read_only);
    EXPECT_EQ(run_program(*m), 1);
    expect_guest_view(*m);
    m->eject_sd(0);
    EXPECT_EQ(dd_sectors(image, 4000, 1), pattern);
    EXPECT_EQ(dd_sectors(image, 0, 4000), dd_sectors(pristine, 0, 4000)) << "nothing else written";
}

TEST_F(NextSdGuestProgram, WritesOfAReadOnlyCardStayInItsOverlay) {
    auto m = blank_next();
    ASSERT_TRUE(m->attach_sd(0, image, true));
    EXPECT_EQ(run_program(*m), 1);
    expect_guest_view(*m);
    // The guest's single CMD24 leaves one changed sector in memory; the file comparison below
    // shows that it never reached the image.
    EXPECT_EQ(m->spi.sd0->write_overlay.size(), 1u);
    m->eject_sd(0);
    EXPECT_TRUE(same_file(image, pristine));
}

}  // namespace
}  // namespace spectrum_next_test
