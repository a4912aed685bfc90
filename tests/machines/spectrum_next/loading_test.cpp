// Programs and snapshots into the Next: `.nex` banks and registers, `.fxi`
// regions with their checks, SNA and Z80 snapshots with their paging, and the
// dispatch by extension. The files come from program_files.py.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "machines/spectrum_next/log_lines.hpp"
#include "machines/spectrum_next/next_fixture.hpp"
#include "support/nex_file.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

namespace event_bit = machines::spectrum_next::event_bit;

// Gives the fill byte that marks a bank in the generated files: bank 5 is 0x15 and bank 48 is
// 0x40. It is not 0 for the banks used here, so a bank that never arrived reads differently in
// blank RAM. It has to agree with program_files.py.
std::uint8_t bank_byte(unsigned bank) { return static_cast<std::uint8_t>(0x10 + bank); }

// Reads physical RAM by 8K page and offset without going through the MMU, so a test can see where
// bytes landed even when no slot maps that page. Bank b is pages 2b and 2b + 1.
std::uint8_t ram_at(const SpectrumNext& m, std::uint32_t page, std::uint32_t offset) {
    return m.memory.ram[next::physical::kRam + page * next::physical::kPageSize + offset];
}

// Generates the program files once for the whole suite, while each test gets its own blank machine
// from the member initializer, since GoogleTest builds a new fixture object per test.
class NextLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::filesystem::path(test_support::scratch_dir("next-program-files"));
        const auto script = test_support::source_dir() / "tests/machines/spectrum_next/program_files.py";
        std::string output;
        // stderr is merged into the captured output, so a Python error appears in the failure
        // message. Without the files the tests below have nothing to load.
        ASSERT_EQ(test_support::run_command("python3 " + script.string() + " " + dir->string() + " 2>&1", &output), 0)
            << output;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::filesystem::path file(const char* name) { return *dir / name; }
    static std::vector<std::uint8_t> bytes(const char* name) { return test_support::read_file(file(name)); }

    // A pointer, because the path is known only once the suite starts; SetUpTestSuite allocates it
    // and TearDownTestSuite frees it.
    static std::filesystem::path* dir;
    std::unique_ptr<SpectrumNext> m = blank_next();
};

std::filesystem::path* NextLoading::dir = nullptr;

TEST_F(NextLoading, NexBanksLandAtTheirPhysicalPagesWhateverTheMmu) {
    LogLines log("machines::spectrum_next::snapshots");
    // 1 MB has RAM pages 0 to 95, and the slots below point at pages the file does not use. Bank
    // 48 (pages 96 and 97) can therefore arrive only if the copy ignores both the fitted size and
    // the MMU.
    m->memory.config = next::MemorySize::OneMb;
    m->memory.mmu.slots = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
    m->bootrom_active = true;
    m->nextregs.nr_03_config_mode = 1;
    m->cpu.registers.de = 0x4321;
    m->cpu.registers.iff1 = true;
    // Cleared first, so that the 0xE3 expected later has to come from the load.
    m->sprites.transparent_index = 0;
    auto loaded = m->load_file(file("game.nex"));
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();

    for (const unsigned bank : {5u, 2u, 0u, 48u}) {
        EXPECT_EQ(ram_at(*m, 2 * bank, 0), bank_byte(bank)) << "bank " << bank;
        // The last byte of the bank's upper page, at offset 16383 of the bank; with the first byte
        // checked above, it shows that both halves were copied.
        EXPECT_EQ(ram_at(*m, 2 * bank + 1, 0x1FFF), bank_byte(bank)) << "bank " << bank;
    }
    EXPECT_EQ(ram_at(*m, 2, 0), 0) << "bank 1 is not in the file";
    // The entry bank fills slots 6 and 7 with pages 2 * 3 and 2 * 3 + 1. The other slots return to
    // their defaults from the 0x30 to 0x35 set above.
    const std::array<std::uint8_t, 8> slots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(m->memory.mmu.slots, slots) << "entry bank 3 at 0xC000";
    for (unsigned s = 0; s < 8; ++s) EXPECT_EQ(m->nextregs[static_cast<std::uint8_t>(0x50 + s)], slots[s]);

    const z80::Registers& r = m->cpu.registers;
    EXPECT_EQ(r.pc, 0x8000);
    EXPECT_EQ(r.sp, 0xFE00);
    EXPECT_EQ(r.bc, 0x00FF);
    EXPECT_EQ(r.de, 0x4321) << "the CPU reset keeps DE";
    EXPECT_FALSE(r.iff1);
    EXPECT_EQ(r.interrupt_mode, z80::InterruptMode::Mode0);
    EXPECT_EQ(m->border, 3);
    EXPECT_EQ(m->ula.port_ff, 0x06);
    EXPECT_FALSE(m->bootrom_active);
    EXPECT_EQ(m->nextregs.nr_03_config_mode, 0);
    EXPECT_EQ(m->nextregs[0x12], 0x09);
    EXPECT_EQ(m->nextregs[0x42], 0x0F);
    EXPECT_EQ(m->nextregs[0x4A], 0x00);
    EXPECT_EQ(m->sprites.transparent_index, 0xE3) << "NextREG 0x4B := 0xE3 takes its effect";
    EXPECT_EQ(m->read_mapped_byte(0x8000), bank_byte(2));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               ".nex loaded: PC=8000 SP=FE00 entry_bank=3 border=3 screen=02 banks=[0, 2, 5, 48]"});
}

// V1.3 files as sjasmplus writes them (savenex/savenex.asm), one per kind of
// loading screen and copper code ahead of the banks: the banks land in place
// and the program runs, from the stored first-bank offset and, with that
// cleared, from the blocks counted.
TEST(NextNexV13, BanksBeginWhereTheScreensAndCopperCodeEnd) {
    const struct {
        const char* file;
        std::uint8_t mark;
    } cases[] = {{"none.nex", 1},   {"layer2.nex", 2}, {"lores.nex", 3},         {"ula.nex", 4},
                 {"tiles.nex", 5},  {"copper.nex", 6}, {"layer2_copper.nex", 7}, {"layer2_320.nex", 8}};
    constexpr std::uint16_t kResult = 0x8010;  // bank 0's first byte, then the program's mark
    for (const auto& c : cases) {
        for (const bool offset_stored : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (offset_stored ? "" : " without its bank offset"));
            // Read again on each pass, because the pass without an offset alters the bytes.
            auto bytes = test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/savenex" /
                                                 c.file);
            // Clears the four-byte first-bank offset at byte 144 of the header, which makes the
            // loader add up the blocks that precede the banks.
            if (!offset_stored) std::fill_n(bytes.begin() + 144, 4, 0);
            auto m = blank_next();
            ASSERT_TRUE(m->load_snapshot("nex", bytes).ok());
            EXPECT_EQ(ram_at(*m, 0, 0), 0xB0) << "bank 0";
            EXPECT_EQ(ram_at(*m, 4, 0), 0x3A) << "bank 2 begins with the program";
            m->run_frame();
            // The program in bank 2 left these two bytes. The first proves that it could read bank
            // 0 at run time, the second that the bank 2 which ran came from this very file and not
            // from a neighbouring block.
            EXPECT_EQ(m->read_mapped_byte(kResult), 0xB0);
            EXPECT_EQ(m->read_mapped_byte(kResult + 1), c.mark);
        }
    }
}

// A .nex starts with the 48K BASIC ROM paged, as NextZXOS's loader leaves
// it, so that its RST 8 reaches the esxDOS entry in the DivMMC ROM where
// NextREG 0xB8 = 0x82 maps DivMMC for that ROM alone.
TEST(NextNexStart, RstEightReachesTheDivmmcRom) {
    auto m = blank_next();
    const auto source =
        test_support::read_file(test_support::source_dir() / "tests/machines/spectrum_next/esxdos_handler.s");
    const auto handler = test_support::assemble_z80n(std::string(source.begin(), source.end()));
    for (std::size_t i = 0; i < handler.size(); ++i) {
        // Written to physical memory, since DivMMC ROM is not mapped at this point and appears
        // only when the automap entry triggers.
        m->memory.write(next::physical::kDivmmcRom + static_cast<std::uint32_t>(i), handler[i]);
    }
    m->write_nextreg(0x0A, 0x11);  // DivMMC automap on
    m->write_nextreg(0xB8, 0x82);  // RST 8 and RST 0x38 entries, valid with the 48K BASIC ROM only
    // By the esxDOS convention the byte after RST 8 is the call number and not an instruction, so
    // the handler has to return past 0x99 to reach the HALT. A starts as 0x2A, which cannot be
    // mistaken for the error code 5.
    const auto program = test_support::assemble_z80n("ld a,0x2A\nrst 8\n.db 0x99\nhalt");
    ASSERT_TRUE(m->load_snapshot("nex", test_support::bank2_nex_file(program)).ok());
    // The two bits form the ROM number, with the 0x1FFD bit as the high one: 2 * 1 + 1 = 3, the
    // 48K BASIC ROM. With another ROM paged, the entries set through NextREG 0xB8 would not map
    // DivMMC.
    EXPECT_EQ(m->paging.port_7ffd_rom_bit, 1);
    EXPECT_EQ(m->paging.port_1ffd_rom_bit, 1);
    EXPECT_EQ(m->memory.rom_bank, 3);
    m->run_frame();
    EXPECT_EQ(m->cpu.registers.a(), 5) << "the handler's error for the unnamed call";
    EXPECT_TRUE(z80::halted(m->cpu));
}

TEST_F(NextLoading, NexRegisterWritesSkipCatchUpEventAndPreviousValue) {
    m->set_event_hooks(static_cast<std::uint16_t>(event_bit::nextreg | event_bit::paging), std::nullopt, {});
    m->frame_ts = 30000;  // the beam far into the picture
    // With the beam at 30000 T-states and no line drawn, an ordinary register write would have
    // picture to catch up on. A count still at 0 after the load shows that the loader's writes
    // took another path.
    m->rendered_lines = 0;
    m->nextregs.nr_pre = 0x77;
    ASSERT_TRUE(m->load_file(file("game.nex")).ok());
    EXPECT_EQ(m->rendered_lines, 0) << "no compositor catch-up";
    EXPECT_EQ(m->nextregs.nr_pre, 0x77);
    const auto events = m->take_events();
    // Slots 6 and 7 go from pages 0 and 1 to pages 6 and 7 for entry bank 3. The remaining slots
    // already hold their defaults and report nothing.
    ASSERT_EQ(events.size(), 2u) << "the two slot moves, no NextREG event";
    for (unsigned i = 0; i < 2; ++i) {
        const auto* paging = std::get_if<machines::PagingEvent>(&events[i]);
        ASSERT_NE(paging, nullptr);
        EXPECT_EQ(paging->slot, 6 + i);
        EXPECT_EQ(paging->bank, 6 + i);
        EXPECT_EQ(paging->source, 0);
    }
}

TEST_F(NextLoading, NexWithPcZeroAndEntryBankZero) {
    m->set_event_hooks(event_bit::paging, std::nullopt, {});
    // Moves slot 6 off its default in both places, so that the reset of the slots has something to
    // undo. By the time the entry-bank writes for pages 0 and 1 run, the slots hold those pages
    // already, and a write that changes nothing raises no event.
    m->memory.mmu.slots[6] = 0x40;
    m->nextregs[0x56] = 0x40;
    ASSERT_TRUE(m->load_file(file("pc0.nex")).ok());
    EXPECT_EQ(m->cpu.registers.pc, 0) << "starts at 0, in the ROM of slot 0";
    EXPECT_EQ(m->cpu.registers.sp, 0x7000);
    EXPECT_EQ(m->memory.mmu.slots[0], 0xFF);
    EXPECT_EQ(m->memory.mmu.slots[6], 0x00);
    EXPECT_EQ(m->memory.mmu.slots[7], 0x01);
    EXPECT_TRUE(m->take_events().empty()) << "slots 6/7 were set directly before the entry-bank writes";
}

TEST_F(NextLoading, DispatchByExtension) {
    const auto game = bytes("game.nex");
    const auto dir = test_support::scratch_dir("next-dispatch");
    for (const char* name : {"GAME.NEX", "game.nex", "Game.Nex"}) {
        test_support::write_file(dir / name, game);
        auto next = blank_next();
        auto loaded = next->load_file(dir / name);
        ASSERT_TRUE(loaded.ok()) << name << ": " << loaded.error().to_string();
        EXPECT_EQ(next->cpu.registers.pc, 0x8000) << name;
    }

    // std::filesystem treats a leading dot as part of the name, so the extension of ".nex" is
    // empty and the .nex loader is not chosen.
    test_support::write_file(dir / ".nex", game);
    auto bare = m->load_file(dir / ".nex");
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(bare.error().to_string(), "unsupported snapshot extension: ") << "no extension: the snapshot reader";

    // load_snapshot takes the extension as text; this shows that leading dots and letter case make
    // no difference.
    auto dotted = m->load_snapshot("..NEX", game);
    ASSERT_TRUE(dotted.ok()) << dotted.error().to_string();
    EXPECT_EQ(m->cpu.registers.pc, 0x8000);
}

TEST_F(NextLoading, ErrorsLeaveTheMachineUnchanged) {
    const auto dir = test_support::scratch_dir("next-load-errors");
    auto game = bytes("game.nex");
    // Leaves 88 bytes after the 512-byte header, too few for bank 5, the first bank stored.
    game.resize(600);
    test_support::write_file(dir / "short.nex", game);
    // Three bytes without the closing zero, so the magic is incomplete.
    test_support::write_text(dir / "bad.fxi", "FXI");
    struct Case {
        std::string what;
        // A function of the machine, so that calls through load_file, load_snapshot and
        // load_fxi_image share one loop and each case runs on a fresh machine.
        std::function<common::Result<void>(SpectrumNext&)> load;
        std::string message;
    };
    const std::string missing = (dir / "missing.nex").string();
    const std::vector<Case> cases = {
        {"missing file", [&](SpectrumNext& n) { return n.load_file(dir / "missing.nex"); },
         "reading " + missing + ": No such file or directory"},
        {"truncated .nex", [&](SpectrumNext& n) { return n.load_file(dir / "short.nex"); },
         (dir / "short.nex").string() + ": .nex truncated: bank 5 extends past the end of file"},
        {"bad .fxi file", [&](SpectrumNext& n) { return n.load_file(dir / "bad.fxi"); },
         (dir / "bad.fxi").string() + ": no fxi image at offset 0: the magic is not FXI\\0"},
        {"short .nex bytes", [](SpectrumNext& n) { return n.load_snapshot("nex", std::vector<std::uint8_t>(10)); },
         "not a .nex file: 10 bytes, shorter than the 512-byte header"},
        {"no image", [](SpectrumNext& n) { return n.load_fxi_image({}, true); }, "the .fxi holds no image"},
        {"both readers reject", [](SpectrumNext& n) { return n.load_snapshot("sna", std::vector<std::uint8_t>(100)); },
         "SNA must be exactly 49179 bytes, got 100"},
    };
    for (const Case& c : cases) {
        auto next = blank_next();
        // Neither value is a default, so a loader that reset the CPU or the MMU before checking
        // its input would be caught here.
        next->cpu.registers.pc = 0x1234;
        next->memory.mmu.slots[2] = 0x33;
        auto loaded = c.load(*next);
        ASSERT_FALSE(loaded.ok()) << c.what;
        EXPECT_EQ(loaded.error().to_string(), c.message) << c.what;
        EXPECT_EQ(next->cpu.registers.pc, 0x1234) << c.what;
        EXPECT_EQ(next->memory.mmu.slots[2], 0x33) << c.what;
    }
}

TEST_F(NextLoading, FxiRegionsZeroFillAndPageTheirSlot) {
    m->cpu.registers.bc = 0x5555;
    // Fills 0x110 bytes, 16 more than the region's declared 0x100. The three checks below then
    // tell apart the 16 data bytes, the zero fill after them and the memory beyond the region.
    poke(*m, 0x8000, std::vector<std::uint8_t>(0x110, 0xEE));
    ASSERT_TRUE(m->load_file(file("regions.fxi")).ok());
    for (std::uint16_t k = 0; k < 0x10; ++k) EXPECT_EQ(m->peek_mapped_byte(0x8000 + k), k + 1);
    for (std::uint16_t k = 0x10; k < 0x100; ++k) ASSERT_EQ(m->peek_mapped_byte(0x8000 + k), 0) << k;
    EXPECT_EQ(m->peek_mapped_byte(0x8100), 0xEE) << "the region ends at its declared size";
    EXPECT_EQ(m->memory.mmu.slots[5], 0x20);
    EXPECT_EQ(m->nextregs[0x55], 0x20);
    // Read by physical page, which shows that the bytes went to page 0x20 itself and not to page
    // 5, the one slot 5 held before.
    EXPECT_EQ(ram_at(*m, 0x20, 0), 0xAA);
    EXPECT_EQ(ram_at(*m, 0x20, 3), 0xDD);
    EXPECT_EQ(m->cpu.registers.pc, 0x8000) << "the first image's entry";
    EXPECT_EQ(m->cpu.registers.bc, 0x5555) << "only PC changes";
}

TEST_F(NextLoading, FxiRegionChecksGiveExactMessages) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"rom.fxi", "fxi image 0: region 0 at $0000 covers slot 0, which holds ROM"},
        {"past_end.fxi", "fxi image 0: region 1 at $FFF0 runs past $FFFF"},
        {"outside_slot.fxi", "fxi image 0: region 0 at $8000 lies outside slot 5, which page 32 is mapped into"},
        {"second_bad.fxi", "fxi image 1: region 1 at $3FFF covers slot 1, which holds ROM"},
    };
    for (const Case& c : cases) {
        auto next = blank_next();
        // Bytes in memory have no name, so the message stands alone; load_file puts the path in
        // front. The second load runs on the same machine, so a failed attempt must not change the
        // next message.
        auto from_bytes = next->load_fxi(bytes(c.name), false);
        ASSERT_FALSE(from_bytes.ok()) << c.name;
        EXPECT_EQ(from_bytes.error().to_string(), c.message);
        auto from_file = next->load_file(file(c.name));
        ASSERT_FALSE(from_file.ok()) << c.name;
        EXPECT_EQ(from_file.error().to_string(), file(c.name).string() + ": " + c.message);
    }
}

TEST_F(NextLoading, FxiErrorInALaterImageKeepsTheEarlierOnes) {
    m->cpu.registers.pc = 0x1234;
    ASSERT_FALSE(m->load_fxi(bytes("second_bad.fxi"), false).ok());
    // Images are applied one after another and nothing is rolled back. Within an image the checks
    // come before the copying: the fault is in region 1 of image 1, yet that image wrote nothing.
    // PC keeps its value because it is set only when the whole load succeeds.
    EXPECT_EQ(m->peek_mapped_byte(0x8000), 0x11) << "image 0 stays loaded";
    EXPECT_EQ(m->peek_mapped_byte(0x9000), 0x00) << "image 1 copies nothing";
    EXPECT_EQ(m->cpu.registers.pc, 0x1234);
}

TEST_F(NextLoading, FxiPageCheckSetsTheSlotBeforeTheRomCheck) {
    auto outside = m->load_fxi(bytes("outside_slot.fxi"), false);
    ASSERT_FALSE(outside.ok());
    // The slot still holds its default page 5. The range check comes first, then the slot is set,
    // then the ROM check runs, so the two failures in this test leave the MMU in different states.
    EXPECT_EQ(m->memory.mmu.slots[5], 0x05) << "the region failed before the slot was set";

    auto rom_page = m->load_fxi(bytes("rom_page.fxi"), false);
    ASSERT_FALSE(rom_page.ok());
    EXPECT_EQ(rom_page.error().to_string(), "fxi image 0: region 0 at $8000 covers slot 4, which holds ROM");
    EXPECT_EQ(m->memory.mmu.slots[4], 0xE0) << "the page was set, then the ROM check failed";
    EXPECT_EQ(m->nextregs[0x54], 0xE0);
}

TEST_F(NextLoading, FxiResetMmuPutsTheDefaultSlotsBack) {
    m->memory.mmu.slots[4] = 0x40;
    m->nextregs[0x54] = 0x40;
    // The second argument asks for the default slots before loading. Both copies of slot 4 were
    // moved to 0x40 above, and both have to come back.
    ASSERT_TRUE(m->load_fxi(bytes("regions.fxi"), true).ok());
    EXPECT_EQ(m->memory.mmu.slots[4], 0x04);
    EXPECT_EQ(m->nextregs[0x54], 0x04);
}

TEST_F(NextLoading, OneMbDropsFxiBytesForPage60ButCopiesNexBanks) {
    m->memory.config = next::MemorySize::OneMb;
    ASSERT_TRUE(m->load_fxi(bytes("page_60.fxi"), false).ok());
    EXPECT_EQ(m->memory.mmu.slots[6], 0x60);
    // FXI data is written through the mapped slot, where a page beyond the fitted RAM drops it;
    // NEX banks are copied straight to physical RAM. This has to be read before the NEX load,
    // which fills the same page.
    EXPECT_EQ(ram_at(*m, 0x60, 0), 0x00) << "page 0x60 is beyond 1 MB's 96 RAM pages";
    ASSERT_TRUE(m->load_file(file("game.nex")).ok());
    EXPECT_EQ(ram_at(*m, 0x60, 0), bank_byte(48)) << "bank 48 is pages 0x60-0x61";
}

TEST_F(NextLoading, FxiIntoAHaltedCpuStaysHaltedAtTheNewPc) {
    z80::set_halted(m->cpu, true);
    // Plants a signal that belongs to the old instruction. Setting the new PC discards it but
    // keeps the halt, which is among the surviving bits.
    m->cpu.signals |= z80::signal::flags_written;
    m->cpu.registers.pc = 0x1234;
    ASSERT_TRUE(m->load_fxi(bytes("regions.fxi"), false).ok());
    EXPECT_TRUE(z80::halted(m->cpu));
    EXPECT_EQ(m->cpu.registers.pc, 0x8000);
    EXPECT_EQ(m->cpu.signals & z80::signal::flags_written, 0u) << "only bits 0-2 and 17-19 survive";
}

TEST_F(NextLoading, Sna48RunsOnRom3WithItsRegisters) {
    z80::set_halted(m->cpu, true);
    ASSERT_TRUE(m->load_file(file("48k.sna")).ok());
    const z80::Registers& r = m->cpu.registers;
    EXPECT_EQ(r.pc, 0x8123);
    // A 48K SNA has no PC field: the address lies on the stack. The loader pops it, which moves SP
    // from 0xFF00 to 0xFF02 and gives PC 0x8123.
    EXPECT_EQ(r.sp, 0xFF02);
    EXPECT_EQ(r.af, 0x9999);
    EXPECT_EQ(r.bc, 0x7777);
    EXPECT_EQ(r.hl_alt, 0x1111);
    EXPECT_EQ(r.iy, 0x5C3A);
    EXPECT_EQ(r.i, 0x3F);
    EXPECT_EQ(r.r, 0x12);
    EXPECT_EQ(r.wz, 0);
    EXPECT_EQ(r.interrupt_mode, z80::InterruptMode::Mode2) << "IM 3 becomes 2";
    EXPECT_TRUE(r.iff1) << "the interrupt byte's bit 2 gives both";
    EXPECT_TRUE(r.iff2);
    EXPECT_FALSE(z80::halted(m->cpu));
    EXPECT_EQ(m->border, 5);
    EXPECT_EQ(m->memory.rom_bank, 3);
    EXPECT_EQ(ram_at(*m, 10, 0), bank_byte(5));
    EXPECT_EQ(ram_at(*m, 4, 0), bank_byte(2));
    // The last byte of bank 0's upper page, which is also the end of the 48K image.
    EXPECT_EQ(ram_at(*m, 1, 0x1FFF), bank_byte(0));
    const std::array<std::uint8_t, 8> slots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};
    EXPECT_EQ(m->memory.mmu.slots, slots);
}

// A legacy snapshot's loader sets NextREG 0x8C itself; an SNX keeps it.
TEST_F(NextLoading, SnxKeepsTheRomThatNextreg8cLocks) {
    // The same bytes loaded as "sna" end on ROM 3, so the extension alone decides whether this
    // lock is kept.
    m->nextregs[0x8C] = 0x10;
    ASSERT_TRUE(m->load_snapshot("snx", bytes("48k.sna")).ok());
    EXPECT_EQ(m->memory.rom_bank, 1);
}

TEST_F(NextLoading, Sna128PagesFromThe7ffdByte) {
    m->set_event_hooks(event_bit::paging, std::nullopt, {});
    ASSERT_TRUE(m->load_file(file("128k.sna")).ok());
    EXPECT_EQ(m->cpu.registers.pc, 0xC123);
    // Bank 3 from the paging byte becomes pages 6 and 7 in slots 6 and 7. Only those two differ
    // from the defaults, hence the two events checked below.
    EXPECT_EQ(m->paging.port_7ffd_bank_lo, 3);
    EXPECT_TRUE(m->ula.shadow_screen);
    EXPECT_EQ(m->paging.port_7ffd_locked, 0);
    EXPECT_EQ(m->memory.rom_bank, 3) << "0x7FFD bit 4, and the +3's ROM bit as NextZXOS's loader sets it";
    EXPECT_EQ(m->nextregs[0x8C], 0x80) << "without the original ROMs: the Next's ROM 0 and ROM 3 as the pair";
    EXPECT_EQ(m->memory.mmu.slots[6], 6);
    EXPECT_EQ(m->memory.mmu.slots[7], 7);
    EXPECT_EQ(m->nextregs[0x56], 6);
    // Checks the eight 128K banks at physical pages 2 * bank, including the ones that no slot
    // maps.
    for (unsigned bank = 0; bank < 8; ++bank) EXPECT_EQ(ram_at(*m, 2 * bank, 5), bank_byte(bank)) << bank;
    EXPECT_EQ(m->take_events().size(), 2u) << "slots 6 and 7 moved";
    EXPECT_EQ(m->cpu.registers.interrupt_mode, z80::InterruptMode::Mode1);
}

TEST_F(NextLoading, Z80FilesBothVariants) {
    ASSERT_TRUE(m->load_file(file("48k.z80")).ok());
    EXPECT_EQ(m->cpu.registers.pc, 0x9000);
    EXPECT_EQ(m->cpu.registers.interrupt_mode, z80::InterruptMode::Mode1);
    EXPECT_EQ(m->memory.rom_bank, 3);
    EXPECT_EQ(m->border, 3);

    auto other = blank_next();
    ASSERT_TRUE(other->load_snapshot("z80", bytes("128k.z80")).ok());
    // The second machine keeps the 48K load from hiding a missing step in the 128K one. Bank 4
    // becomes page 8, and the ROM is 2 * 1 + 0 = 2: the +3 bit is set and the 0x7FFD bit is clear.
    EXPECT_EQ(other->cpu.registers.pc, 0xC000);
    EXPECT_EQ(other->cpu.registers.interrupt_mode, z80::InterruptMode::Mode2);
    EXPECT_EQ(other->memory.mmu.slots[6], 8) << "bank 4";
    EXPECT_EQ(other->memory.rom_bank, 2) << "the +3's ROM bit as NextZXOS's loader sets it";
    EXPECT_EQ(ram_at(*other, 14, 0), bank_byte(7));
}

}  // namespace
}  // namespace spectrum_next_test
