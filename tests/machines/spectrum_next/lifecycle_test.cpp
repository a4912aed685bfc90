// The Next at power-on and built from a ROM folder.

#include <cstdlib>

#include <gtest/gtest.h>

#include "machines/spectrum_next/log_lines.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

TEST(NextPowerOn, RegistersTimingAndPalette) {
    auto m = blank_next();
    // Two 8K pages make one 16K bank, so page 0x0A is the low half of bank 5. The default map is
    // ROM (0xFF) in slots 0 and 1, then banks 5, 2 and 0.
    const std::uint8_t mmu[8] = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};
    for (unsigned s = 0; s < 8; ++s) {
        // A slot's page is held twice, in NextREG 0x50 + s and in the MMU table, so code that
        // changes one has to keep the other in step.
        EXPECT_EQ(m->nextregs[static_cast<std::uint8_t>(0x50 + s)], mmu[s]) << "NextREG 0x5" << s;
        EXPECT_EQ(m->memory.mmu.slots[s], mmu[s]);
    }
    EXPECT_EQ(m->nextregs[0x14], 0xE3);
    EXPECT_EQ(m->nextregs[0xB8], 0x83);
    EXPECT_EQ(m->nextregs[0x03], 0x00) << "registers not listed are 0";
    EXPECT_EQ(m->nextregs.register_latch, 0x24);
    EXPECT_EQ(m->nextregs.nr_03_machine_timing, 3);
    // Entries are 9-bit colours with three bits each of red, green and blue, so 0x007 is full
    // blue. The 8-bit value 0xA0 further down becomes 0x140, with its lowest blue bit clear.
    EXPECT_EQ(m->palettes.entries[9], 0x007);
    EXPECT_EQ(m->palettes.entries[1024 + 9], 0x007);
    EXPECT_EQ(m->palettes.entries[2], (0xA0 << 1));
    EXPECT_EQ(m->palettes.entries[32], 0);
    EXPECT_EQ(m->tstates_per_frame(), 70908u);
    EXPECT_EQ(m->timing.int_hc, 128) << "the 128K row's value under timing 3";
    EXPECT_EQ(m->cpu.variant, z80::CpuVariant::Z80n);
    EXPECT_EQ(m->speed_index(), 0);
    EXPECT_EQ(m->speed_cap, 3);
    EXPECT_FALSE(m->bootrom_active);
    EXPECT_EQ(m->memory.last_read, 0xFF);
    EXPECT_EQ(m->memory.config, next::MemorySize::FourMb);
    EXPECT_FALSE(m->pending_hit.has_value());
}

TEST(NextPowerOn, BootRomShowsTwiceInTheLowSixteenK) {
    std::vector<std::uint8_t> image(100, 0x5C);  // a short image is padded with 0xFF
    SpectrumNext m(image, true);
    EXPECT_EQ(m.read_mapped_byte(0x0000), 0x5C);
    EXPECT_EQ(m.read_mapped_byte(0x2000), 0x5C);
    // The image is 8K long, so 0x1FFF is its last byte, well past the 100 supplied.
    EXPECT_EQ(m.read_mapped_byte(0x1FFF), 0xFF);
    m.write_mapped_byte(0x0000, 0x00);
    EXPECT_EQ(m.read_mapped_byte(0x0000), 0x5C) << "only reads see the boot ROM";
}

TEST(NextFromRomDir, MissingFileIsAnError) {
    const auto dir = test_support::scratch_dir("next-rom-missing");
    auto built = SpectrumNext::from_rom_dir(dir);
    ASSERT_FALSE(built.ok());
    const std::string path = (dir / "tbblue_loader.rom").string();
    EXPECT_EQ(built.error().to_string(),
              "could not load the ZX Spectrum Next boot ROM from\n" + path +
                  "\n(No such file or directory)\n\nThe KS3 Next needs the v3.02.04 boot ROM (tbblue_loader.rom).");
}

TEST(NextFromRomDir, ShortAndLongFilesArePaddedOrCut) {
    struct Case {
        std::size_t size;
        const char* line;
    };
    // The log gives the bytes taken from the file, not the size of the finished image: 0 for the
    // empty file, and 8192 of the 16384 in the long one.
    const Case cases[] = {
        {0, "loaded tbblue_loader.rom (0 bytes)"},
        {16384, "loaded tbblue_loader.rom (8192 bytes)"},
    };
    for (const Case& c : cases) {
        const auto dir = test_support::scratch_dir("next-rom-" + std::to_string(c.size));
        std::vector<std::uint8_t> file(c.size);
        // Neighbouring bytes differ by 7, so a copy shifted by a few bytes would show up in the
        // comparison below.
        for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
        test_support::write_file(dir / "tbblue_loader.rom", file);
        // The capture has to exist before the load, because the line is logged inside
        // from_rom_dir.
        LogLines log("machines::spectrum_next::lifecycle");
        auto built = SpectrumNext::from_rom_dir(dir);
        ASSERT_TRUE(built.ok()) << built.error().to_string();
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        ASSERT_EQ(built->boot_rom.size(), 8192u);
        for (std::size_t i = 0; i < 8192; ++i) {
            // ASSERT ends the test at the first wrong byte; EXPECT could report thousands.
            ASSERT_EQ(built->boot_rom[i], i < file.size() ? file[i] : 0xFF) << i;
        }
        EXPECT_TRUE(built->bootrom_active);
    }
}

TEST(NextFromRomDir, RealBootRom) {
    const char* roms = std::getenv("QUORLAN_NEXT_ROMS");
    if (roms == nullptr) GTEST_SKIP() << "QUORLAN_NEXT_ROMS not set";
    auto built = SpectrumNext::from_rom_dir(roms);
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    EXPECT_EQ(built->read_mapped_byte(0x0000), built->boot_rom[0]);
    // Nothing is checked after the steps: the loop passes if a thousand instructions run without a
    // crash.
    for (int i = 0; i < 1000; ++i) built->step_instruction();
}

}  // namespace
}  // namespace spectrum_next_test
