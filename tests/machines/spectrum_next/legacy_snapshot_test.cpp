// SNA and Z80 snapshots loaded after a loader that left the Next at 28 MHz
// with contention off run as on a 48K or 128K: the snapshot's program
// (legacy_snapshot.s) reports the speed, the contention register, what a
// 0x7FFD write does and how long a frame is. An SNX keeps the Next's modes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "machines/spectrum_next/log_lines.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/sd_fixture.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The loader as NextZXOS leaves the machine: 28 MHz, contention off, the
// zxnDMA last reached through its own port.
constexpr const char* kStandInLoader = R"(
        nextreg 0x07, 0x03
        nextreg 0x08, 0x50
        ld a, 0x83
        out (0x6B), a
        di
idle:   jr idle
)";

constexpr std::size_t kBank = 16384;
constexpr std::uint16_t kProgramStart = 0x8000;
constexpr std::uint16_t kSp = 0x9D00;
constexpr std::uint32_t kLoopTstates = 38;
constexpr std::uint32_t kCountOverhead = 104;  // interrupt, handler and the counter's start

Bytes assembled(const char* file, std::string_view definitions = {}) {
    const Bytes source = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next" / file);
    return test_support::assemble(std::string(definitions) + std::string(source.begin(), source.end()));
}

// Banks 0-7 with the program in bank 2, bank 0 starting 0xC0 and bank 7 0x77.
std::vector<Bytes> banks(const char* program_file = "legacy_snapshot.s") {
    const Bytes program = assembled(program_file);
    std::vector<Bytes> banks(8, Bytes(kBank, 0));
    std::copy(program.begin(), program.end(), banks[2].begin());
    banks[0][0] = 0xC0;
    banks[7][0] = 0x77;
    return banks;
}

// The 27-byte SNA header: interrupts off, IM 1, border 7.
Bytes sna_header(std::uint16_t sp) {
    Bytes h(27, 0);
    h[19] = 0;
    h[23] = static_cast<std::uint8_t>(sp);
    h[24] = static_cast<std::uint8_t>(sp >> 8);
    h[25] = 1;
    h[26] = 7;
    return h;
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A 48K SNA: banks 5, 2, 0, and PC on the stack.
Bytes sna48(std::vector<Bytes> b = banks()) {
    const std::uint16_t sp = kSp - 2;
    b[2][sp - 0x8000] = kProgramStart & 0xFF;
    b[2][sp - 0x8000 + 1] = kProgramStart >> 8;
    Bytes file = sna_header(sp);
    for (unsigned n : {5, 2, 0}) append(file, b[n]);
    return file;
}

// A 128K SNA with bank 0 paged in and 0x7FFD unlocked.
Bytes sna128(const std::vector<Bytes>& b = banks(), std::uint8_t port_7ffd = 0x00) {
    Bytes file = sna_header(kSp);
    for (unsigned n : {5, 2, 0}) append(file, b[n]);
    append(file, {kProgramStart & 0xFF, kProgramStart >> 8, port_7ffd, 0x00});
    for (unsigned n : {1, 3, 4, 6, 7}) append(file, b[n]);
    return file;
}

// A version 1 Z80 file, uncompressed: the 48K's RAM, PC in the header.
Bytes z80_48(const std::vector<Bytes>& b = banks()) {
    Bytes file(30, 0);
    file[6] = kProgramStart & 0xFF;
    file[7] = kProgramStart >> 8;
    file[8] = kSp & 0xFF;
    file[9] = kSp >> 8;
    file[29] = 1;
    for (unsigned n : {5, 2, 0}) append(file, b[n]);
    return file;
}

struct Report {
    std::uint8_t nextreg_07 = 0;
    std::uint8_t nextreg_08 = 0;
    std::uint8_t before = 0;  // 0xC000 before and after the 0x7FFD write
    std::uint8_t after = 0;
    std::uint32_t loop_passes = 0;
};

// A Next after two frames of the stand-in loader.
std::unique_ptr<SpectrumNext> booted_next() {
    Bytes rom = test_support::assemble_z80n(kStandInLoader);
    rom.resize(8192, 0xFF);
    auto m = std::make_unique<SpectrumNext>(rom, true);
    for (int frame = 0; frame < 2; ++frame) m->run_frame();
    EXPECT_EQ(m->nextregs[0x07] & 3, 3);
    EXPECT_TRUE(m->nextregs.bit(0x08, 6));
    EXPECT_TRUE(m->dma.zxn_mode);
    return m;
}

// Loads the snapshot and runs its program to the end.
Report run_snapshot(SpectrumNext& m, std::string_view extension, const Bytes& file) {
    EXPECT_TRUE(m.load_snapshot(extension, file).ok());
    for (int frame = 0; frame < 4; ++frame) m.run_frame();
    const auto at = [&m](std::uint16_t address) { return m.read_mapped_byte(address); };
    return {at(0x9000), at(0x9001), at(0x9002), at(0x9003),
            static_cast<std::uint32_t>(at(0x9004) | (at(0x9005) << 8))};
}

TEST(NextLegacySnapshot, RunsAtTheModelsSpeedContentionAndTiming) {
    struct Case {
        const char* name;
        const char* extension;
        Bytes file;
        std::uint32_t frame_tstates;
        std::uint8_t after_7ffd;  // 0xC0: the write paged nothing
    };
    const Case cases[] = {
        {"48K SNA", "sna", sna48(), 69888, 0xC0},
        {"48K Z80", "z80", z80_48(), 69888, 0xC0},
        {"128K SNA", "sna", sna128(), 70908, 0x77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = booted_next();
        const Report r = run_snapshot(*m, c.extension, c.file);
        EXPECT_EQ(r.nextreg_07 & 0x33, 0) << "3.5 MHz selected and in effect";
        EXPECT_EQ(r.nextreg_08 & 0x40, 0) << "contention on";
        EXPECT_EQ(r.before, 0xC0);
        EXPECT_EQ(r.after, c.after_7ffd);
        EXPECT_EQ(m->timing.tstates_per_frame(), c.frame_tstates);
        const auto counted = static_cast<std::int64_t>(r.loop_passes * kLoopTstates + kCountOverhead);
        EXPECT_LE(std::abs(counted - static_cast<std::int64_t>(c.frame_tstates)), 2 * kLoopTstates)
            << r.loop_passes << " passes";
        EXPECT_FALSE(m->dma.zxn_mode) << "Z80 DMA";
        EXPECT_EQ(m->nextregs[0x14], 0) << "black is the global transparency";
    }
}

TEST(NextLegacySnapshot, SnxKeepsTheNextsModes) {
    auto m = booted_next();
    const Report r = run_snapshot(*m, "snx", sna48());
    EXPECT_EQ(r.nextreg_07 & 0x33, 0x33) << "28 MHz";
    EXPECT_EQ(r.nextreg_08 & 0x40, 0x40) << "contention off";
    EXPECT_NE(r.after, 0xC0) << "0x7FFD pages";
    EXPECT_EQ(m->timing.tstates_per_frame(), 70908u) << "+3 timing";
    EXPECT_GT(r.loop_passes * kLoopTstates, 4 * 70908u);
    EXPECT_TRUE(m->dma.zxn_mode);
    EXPECT_EQ(m->nextregs[0x14], 0xE3);
}

// A snapshot loaded from disk gets the port enables, sound chip mode and
// DivMMC entry points NextZXOS's own snapshot loader sets: a 48K's program
// finds no AY, no Timex port and no DivMMC behind RST 8.
TEST(NextLegacySnapshot, GetsThePortsNextZxosLoaderSets) {
    struct Case {
        const char* name;
        Bytes file;
        std::array<std::uint8_t, 4> enables;  // NextREG 0x82-0x85
        std::uint8_t ay_read;                 // IN 0xFFFD after selecting register 7
    };
    const Case cases[] = {
        {"48K", sna48(), {0xC0, 0x3F, 0x00, 0x01}, 0xFF},
        {"128K", sna128(banks(), 0x10), {0xC2, 0x3F, 0x01, 0x01}, 0x3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = test_support::scratch_dir("next-snapshot-ports") / "game.sna";
        test_support::write_file(path, c.file);
        auto m = booted_next();
        m->nextregs.store_at(0xB8, 0x83);  // NextZXOS's entry points and palette index
        m->nextregs.store_at(0x40, 0x20);
        ASSERT_TRUE(m->load_file(path).ok());
        EXPECT_EQ((std::array<std::uint8_t, 4>{m->nextreg_read_value(0x82), m->nextreg_read_value(0x83),
                                               m->nextreg_read_value(0x84), m->nextreg_read_value(0x85)}),
                  c.enables);
        EXPECT_EQ(m->nextreg_read_value(0x06) & 0x03, 0x01) << "AY mode";
        EXPECT_EQ(m->nextreg_read_value(0xB8), 0x00);
        EXPECT_EQ(m->nextreg_read_value(0xD8), 0x00);
        EXPECT_EQ(m->nextreg_read_value(0x40), 0x00);
        EXPECT_EQ(m->nextreg_read_value(0x8E), 0x0B) << "48 BASIC, the +3's ROM bit set";
        m->write_port(0xFFFD, 0x07);
        m->write_port(0xBFFD, 0x3F);
        EXPECT_EQ(m->read_port(0xFFFD), c.ay_read);
        m->write_port(0x00FF, 0x06);
        EXPECT_EQ(m->ula.port_ff, 0x00) << "no Timex hi-res";
    }
}

// An SNA saved with interrupts on holds 0x04 in byte 19; loaded from disk
// on the Next, its program waiting in HALT goes on.
TEST(NextLegacySnapshot, SnaWithInterruptsOnWakesFromHalt) {
    const Bytes program = test_support::assemble(R"(
        org 0x8000
        halt
        ld a, 0x42
        ld (0x9000), a
spin:   jr spin
        org 0x9E00
        rept 257
        defb 0x9F
        endm
        org 0x9F9F
        ei
        ret
    )");
    std::vector<Bytes> b(8, Bytes(kBank, 0));
    std::copy(program.begin(), program.end(), b[2].begin());
    Bytes file = sna48(b);
    file[0] = 0x9E;  // I
    file[19] = 0x04;
    file[25] = 2;  // IM 2
    const fs::path path = test_support::scratch_dir("next-sna-halt") / "wait.sna";
    test_support::write_file(path, file);
    auto m = booted_next();
    ASSERT_TRUE(m->load_file(path).ok());
    for (int frame = 0; frame < 2; ++frame) m->run_frame();
    EXPECT_EQ(m->read_mapped_byte(0x9000), 0x42);
}

// A 16 KB ROM stand-in starting F3 `second`: the 48K ROM and a 128K's
// 48 BASIC start F3 AF, a 128K's editor F3 01. One that prints serves
// CHAN-OPEN and RST 0x10 as 48 BASIC does.
Bytes rom_stand_in(std::uint8_t second, bool prints) {
    Bytes rom = assembled("rom_stand_in.s", fmt::format("SECOND equ {}\nPRINTS equ {}\n", second, prints ? 1 : 0));
    EXPECT_EQ(rom.size(), kBank);
    return rom;
}

constexpr std::uint8_t kNextRom0Second = 0x3C;
constexpr std::uint8_t kNextRom3Second = 0x3E;

// Stand-ins for the original ROMs where NextZXOS's loader finds them, a
// card with /machines/next/48.rom and 128.rom, and where a user may keep
// them, the ROM folder under the classic machines' names.
struct OriginalRoms {
    fs::path dir = test_support::scratch_dir("original-roms");
    fs::path folder = dir / "roms";
    fs::path card;

    OriginalRoms() {
        const Bytes basic = rom_stand_in(0xAF, true);
        const Bytes editor = rom_stand_in(0x01, false);
        Bytes pair = editor;
        append(pair, basic);
        fs::create_directories(folder);
        test_support::write_file(folder / "48.rom", basic);
        test_support::write_file(folder / "128-0.rom", editor);
        test_support::write_file(folder / "128-1.rom", basic);
        test_support::write_file(dir / "48.rom", basic);
        test_support::write_file(dir / "128.rom", pair);
        card = make_sd_image(dir, 40);
        const std::string image = quoted(card.string() + "@@1M");
        auto placed = run("mmd -i " + image + " ::machines ::machines/next && mcopy -i " + image + " " +
                          quoted((dir / "48.rom").string()) + " " + quoted((dir / "128.rom").string()) +
                          " ::machines/next");
        EXPECT_EQ(placed.status, 0) << placed.output;
    }
};

enum class RomPlace { Card, Folder, Nowhere };

// The bytes from `address` up to the first 0.
std::string text_at(SpectrumNext& m, std::uint16_t address) {
    std::string text;
    for (std::uint8_t c; (c = m.peek_mapped_byte(address)) != 0 && text.size() < 32; ++address) {
        text += static_cast<char>(c);
    }
    return text;
}

TEST(NextLegacySnapshot, RunsOnTheOriginalRomsWhereNextZxosLoaderFindsThem) {
    const OriginalRoms roms;
    const Bytes next_rom0 = rom_stand_in(kNextRom0Second, false);
    const Bytes next_rom3 = rom_stand_in(kNextRom3Second, true);
    const std::vector<Bytes> b = banks("legacy_rom_print.s");
    struct Case {
        const char* name;
        const char* extension;
        Bytes file;
        RomPlace place;
        std::uint8_t second;  // of the ROM at 0x0000 after the load, then after the program's 0x7FFD write
        std::uint8_t second_after;
        std::uint8_t nextreg_8c;
    };
    const Case cases[] = {
        {"128K, 48 BASIC paged, ROMs on the card", "sna", sna128(b, 0x10), RomPlace::Card, 0xAF, 0xAF, 0x80},
        {"128K, editor paged, ROMs on the card", "sna", sna128(b, 0x00), RomPlace::Card, 0x01, 0xAF, 0x80},
        {"128K, ROMs in the ROM folder", "sna", sna128(b, 0x10), RomPlace::Folder, 0xAF, 0xAF, 0x80},
        {"48K SNA, ROM on the card", "sna", sna48(b), RomPlace::Card, 0xAF, 0xAF, 0xA0},
        {"48K Z80, ROM in the ROM folder", "z80", z80_48(b), RomPlace::Folder, 0xAF, 0xAF, 0xA0},
        {"128K without the original ROMs", "sna", sna128(b, 0x10), RomPlace::Nowhere, kNextRom3Second,
         kNextRom3Second, 0x80},
        {"128K without the original ROMs, editor paged", "sna", sna128(b, 0x00), RomPlace::Nowhere, kNextRom0Second,
         kNextRom3Second, 0x80},
        {"48K without the original ROM", "sna", sna48(b), RomPlace::Nowhere, kNextRom3Second, kNextRom3Second, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = booted_next();
        std::copy(next_rom0.begin(), next_rom0.end(), m->memory.ram.begin());
        std::copy(next_rom3.begin(), next_rom3.end(), m->memory.ram.begin() + 3 * kBank);
        if (c.place == RomPlace::Card) {
            ASSERT_TRUE(m->attach_sd(0, roms.card, true).ok());
        }
        if (c.place == RomPlace::Folder) m->rom_dir = roms.folder;
        ASSERT_TRUE(m->load_snapshot(c.extension, c.file).ok());
        EXPECT_EQ(m->read_memory(0, 2), (Bytes{0xF3, c.second}));
        EXPECT_EQ(m->nextreg_read_value(0x8C), c.nextreg_8c);
        for (int frame = 0; frame < 110; ++frame) m->run_frame();
        EXPECT_EQ(text_at(*m, 0x4000), "HI***") << "a star a second";
        EXPECT_EQ(m->read_memory(0, 2), (Bytes{0xF3, c.second_after}));
    }
}

// Stopped inside DivMMC's code (its automap on), a snapshot load still
// starts the program on the ROM: CHAN-OPEN and RST 0x10 print.
TEST(NextLegacySnapshot, LoadInsideDivMmcRunsTheProgramOnTheRom) {
    auto m = booted_next();
    const Bytes next_rom3 = rom_stand_in(kNextRom3Second, true);
    std::copy(next_rom3.begin(), next_rom3.end(), m->memory.ram.begin() + 3 * kBank);
    m->memory.ram[next::physical::kDivmmcRom + 0x1601] = 0x37;  // SCF; RET
    m->memory.ram[next::physical::kDivmmcRom + 0x1602] = 0xC9;
    m->bootrom_active = false;  // NextZXOS runs
    m->nextregs.store_at(0x83, 0x3F);
    m->divmmc.automap = true;
    m->recompute_overlay();
    ASSERT_EQ(m->peek_mapped_byte(0x1601), 0x37) << "DivMMC's ROM is paged in";
    ASSERT_TRUE(m->load_snapshot("sna", sna48(banks("legacy_rom_print.s"))).ok());
    EXPECT_FALSE(m->divmmc.mapped());
    for (int frame = 0; frame < 3; ++frame) m->run_frame();
    EXPECT_EQ(text_at(*m, 0x4000), "HI*");
}

TEST(NextLegacySnapshot, SaysOnceWhyTheOriginalRomIsMissing) {
    LogLines log("machines::spectrum_next::snapshots");
    auto m = booted_next();
    for (int load = 0; load < 2; ++load) ASSERT_TRUE(m->load_snapshot("sna", sna128()).ok());
    std::vector<std::string> warnings;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("no original")) warnings.push_back(line);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "no original 128K ROM (the card's /machines/next/128.rom: SD slot 0 is empty; the ROM "
                            "folder: no ROM folder); 128K snapshots get the Next's own ROM 3 for 48 BASIC"});
}

}  // namespace
}  // namespace spectrum_next_test
