// The Next's bus cycles: contention by timing, the 28 MHz memory waits,
// DivMMC automap, RETN tracking and the stackless NMI.

#include <gtest/gtest.h>

#include "machines/spectrum_next/next_fixture.hpp"
#include "machines/spectrum_next/timed_48k_bus.hpp"
#include "machines/spectrum_next/z80bus.hpp"
#include "spectrum/contention.hpp"
#include "support/paths.hpp"

namespace spectrum_next_test {
namespace {

using machines::spectrum_next::NextZ80Bus;
using test_support::assemble_z80n;
using z80::BusCycleKind;

enum Timing : std::uint8_t { T48K = 0, T128K = 2, TPlus3 = 3, TPentagon = 4 };

// First contended T-state of the first contended line.
std::uint32_t first_contended(const SpectrumNext& m) {
    return (m.timing.hz60 ? 40 : 64) * m.timing.tstates_per_line() + m.timing.active_start_in_line;
}

TEST(NextBusCycles, ContentionCases) {
    struct Case {
        const char* what;
        Timing timing;
        bool hz60;
        BusCycleKind kind;
        std::uint16_t address;
        std::uint32_t length;
        std::uint32_t offset;  // from the first contended T-state
        std::uint32_t waits;
    };
    const Case cases[] = {
        {"48K fetch at line 64: 6, then 5 at its 4th T-state", T48K, false, BusCycleKind::OpcodeFetch, 0x4000, 4, 0, 11},
        {"60 Hz: line 40", T48K, true, BusCycleKind::OpcodeFetch, 0x4000, 4, 0, 11},
        {"48K read at position 1", T48K, false, BusCycleKind::MemoryRead, 0x4000, 3, 1, 5},
        {"48K read of 4 T-states", T48K, false, BusCycleKind::MemoryRead, 0x4000, 4, 2, 4 + 5},
        {"48K bank 0 is not contended", T48K, false, BusCycleKind::MemoryRead, 0xC000, 3, 0, 0},
        {"48K before the display area", T48K, false, BusCycleKind::MemoryRead, 0x4000, 3, 0u - 1, 0},
        {"48K past the 128th position", T48K, false, BusCycleKind::MemoryRead, 0x4000, 3, 128, 0},
        {"48K internal: one point per T-state", T48K, false, BusCycleKind::Internal, 0x4000, 2, 0, 6},
        {"128K odd banks", T128K, false, BusCycleKind::OpcodeFetch, 0x4000, 4, 0, 11},
        {"128K bank 0", T128K, false, BusCycleKind::OpcodeFetch, 0xC000, 4, 0, 0},
        {"+3 contends once, by its table", TPlus3, false, BusCycleKind::OpcodeFetch, 0x4000, 4, 0, 1},
        {"+3 position 2", TPlus3, false, BusCycleKind::MemoryWrite, 0x4000, 5, 2, 7},
        {"+3 internal cycles none", TPlus3, false, BusCycleKind::Internal, 0x4000, 5, 2, 0},
        {"+3 bank 0", TPlus3, false, BusCycleKind::OpcodeFetch, 0xC000, 4, 0, 0},
        {"Pentagon none", TPentagon, false, BusCycleKind::OpcodeFetch, 0x4000, 4, 0, 0},
        {"port 0x1FFD", T48K, false, BusCycleKind::PortRead, 0x1FFD, 4, 0, 0},
        {"port 0x7FFF", T48K, false, BusCycleKind::PortRead, 0x7FFF, 4, 0, 0},
        {"port 0x7FFD", T48K, false, BusCycleKind::PortWrite, 0x7FFD, 4, 0, 6},
        {"port 0x40FE", T48K, false, BusCycleKind::PortRead, 0x40FE, 4, 0, 6},
        {"port 0xBF3B", T128K, false, BusCycleKind::PortWrite, 0xBF3B, 4, 1, 5},
        {"port 0x40FE under +3", TPlus3, false, BusCycleKind::PortRead, 0x40FE, 4, 0, 0},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        m->timing.apply_row(c.timing, c.hz60);
        NextZ80Bus bus(*m);
        z80::BusHandle h;
        h.clock = first_contended(*m) + c.offset;
        EXPECT_EQ(bus.cycle(h, {c.kind, 0, c.address}, c.length), c.waits) << c.what;
    }
}

TEST(NextBusCycles, ContentionNeedsLowSpeedAndClearLatch) {
    auto m = blank_next();
    m->timing.apply_row(T48K, false);
    z80::BusHandle h;
    h.clock = first_contended(*m);
    // A fetch in a step of its own: each step's bus latches as it starts.
    const auto fetch_waits = [&] {
        NextZ80Bus bus(*m);
        return bus.cycle(h, {BusCycleKind::OpcodeFetch, 0, 0x4000}, 4);
    };

    m->speed_multiplier = 2;
    EXPECT_EQ(fetch_waits(), 0u);
    m->speed_multiplier = 1;
    m->nextregs[0x08] = 0x40;  // contention off, latched only while hc >= 256
    EXPECT_EQ(fetch_waits(), 11u);
    m->timing.hc = 256;
    EXPECT_EQ(fetch_waits(), 0u);
    m->timing.hc = 0;
    EXPECT_EQ(fetch_waits(), 0u) << "the latch keeps its value";
}

// The line a step found is kept for the next steps, and dropped when the
// timing changes: line 40 is contended at 60 Hz only, at the same line length.
TEST(NextBusCycles, KeptLineFollowsATimingChange) {
    auto m = blank_next();
    m->timing.apply_row(T48K, false);
    z80::BusHandle h;
    h.clock = 40 * m->timing.tstates_per_line() + m->timing.active_start_in_line;
    const auto fetch_waits = [&] {
        NextZ80Bus bus(*m);
        return bus.cycle(h, {BusCycleKind::OpcodeFetch, 0, 0x4000}, 4);
    };
    EXPECT_EQ(fetch_waits(), 0u);
    EXPECT_EQ(fetch_waits(), 0u);
    m->timing.apply_row(T48K, true);
    EXPECT_EQ(fetch_waits(), 11u);
    m->timing.apply_row(T48K, false);
    EXPECT_EQ(fetch_waits(), 0u);
}

TEST(NextBusCycles, ExpansionBusForcesLowSpeed) {
    auto m = blank_next();
    m->nextregs[0x07] = 3;
    EXPECT_EQ(m->speed_index(), 3);
    m->nextregs[0x80] = 0x80;
    EXPECT_EQ(m->effective_speed(), 0);
    m->nextregs[0x80] = 0;
    m->set_cpu_speed(1);
    EXPECT_EQ(m->speed_index(), 1);
}

TEST(NextBusCycles, FetchAtLine64TakesItsWaitsThroughTheCore) {
    auto m = blank_next();
    m->timing.apply_row(T48K, false);
    poke(*m, 0x4000, {0x00});  // NOP
    m->cpu.registers.pc = 0x4000;
    std::uint32_t frame_t = first_contended(*m);
    EXPECT_EQ(m->run_instruction(frame_t), 4u + 11u);
    EXPECT_EQ(frame_t, first_contended(*m) + 15);
}

// The extra T-states of an instruction are internal cycles at I*256+R: in
// the 48K timing each is contended as the classic 48K contends an internal
// cycle there, and at 28 MHz each carries a memory wait.
TEST(NextBusCycles, ExtraTStatesAreInternalCycles) {
    struct Case {
        const char* source;
        std::uint32_t base;   // T-states without waits
        std::uint32_t extra;  // T-states after the fetch
    };
    const Case cases[] = {
        {"inc bc", 6, 2},
        {"ld sp,hl", 6, 2},
        {"ret nz", 5, 1},
        {"push bc", 11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto m = blank_next();
        m->timing.apply_row(T48K, false);
        start_program(*m, assemble_z80n(c.source));
        m->cpu.registers.i = 0x40;
        m->cpu.registers.af = 0x0040;  // Z set: RET NZ is not taken
        m->cpu.registers.hl = 0xFF00;
        const std::uint32_t start = first_contended(*m);
        std::uint32_t frame_t = start;
        const std::uint32_t waits =
            spectrum::internal_cycle_delay<spectrum::kContention48K>(start + 4, c.extra);
        ASSERT_GT(waits, 0u);
        EXPECT_EQ(m->run_instruction(frame_t), c.base + waits);

        auto fast = blank_next();
        fast->timing.apply_row(T48K, false);
        fast->nextregs[0x07] = 3;
        start_program(*fast, assemble_z80n(c.source));
        fast->cpu.registers.af = 0x0040;
        fast->cpu.registers.hl = 0xFF00;
        frame_t = 0;
        const std::uint32_t waited = fast->run_instruction(frame_t);
        fast->set_mem_wait(false);
        start_program(*fast, assemble_z80n(c.source));
        EXPECT_EQ(waited - fast->run_instruction(frame_t), 2 + c.extra)
            << "the fetch's two waits of the 48K timing and one per extra T-state";
    }
}

// A program in uncontended memory, with I×256+R, HL, DE and SP in contended
// memory, on the Next in the 48K timing at 3.5 MHz and on the 48K's bus,
// started at the same place in the contended line: each instruction takes
// the same T-states, its extra T-states waiting as the 48K's internal
// cycles do.
TEST(NextBusCycles, InstructionsTakeThe48KTimes) {
    const std::vector<std::uint8_t> code = assemble_z80n(
        "inc bc\ndec de\npush bc\nret nz\nld a,i\ninc ix\nex (sp),hl\nadd hl,bc\nld a,(hl)\nld (hl),a\n"
        "ldi\ndjnz $\nld sp,hl\nrst 0x38");
    constexpr std::uint32_t kClassicFirstContended = 14396;
    ASSERT_EQ(spectrum::contention_delay<spectrum::kContention48K>(kClassicFirstContended), 6u);
    ASSERT_EQ(spectrum::contention_delay<spectrum::kContention48K>(kClassicFirstContended - 1), 0u);
    const auto set_registers = [](z80::Registers& r) {
        r.i = 0x40;
        r.af = 0x0040;  // Z set: RET NZ is not taken
        r.bc = 0x0200;
        r.de = 0x4100;
        r.hl = 0x4000;
        r.sp = 0x5000;
    };
    auto next = blank_next();
    next->timing.apply_row(T48K, false);
    ASSERT_EQ(next->timing.tstates_per_line(), 224u);
    auto classic = std::make_unique<Timed48KBus>();
    classic->reset();
    machines::write_block(classic->memory, 0x8000, code);
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
        start_program(*next, code);
        set_registers(next->cpu.registers);
        std::uint32_t frame_t = first_contended(*next) - 4 + offset;  // the fetch comes first
        z80::Cpu cpu;
        cpu.registers.pc = 0x8000;
        set_registers(cpu.registers);
        classic->clock = kClassicFirstContended - 4 + offset;
        for (int step = 0; step < 15; ++step) {
            const std::uint16_t pc = cpu.registers.pc;
            ASSERT_EQ(next->cpu.registers.pc, pc);
            const std::uint32_t next_time = next->run_instruction(frame_t);
            EXPECT_EQ(next_time, step_timed_48k(cpu, *classic)) << "at " << offset << ", PC " << pc;
        }
    }
}

TEST(NextBusCycles, MemoryWaitsAt28MHz) {
    struct Case {
        const char* source;
        Timing timing;
        std::uint32_t waits;
    };
    const Case cases[] = {
        {"ld a,(hl)", T48K, 3},
        {"ld (hl),a", T48K, 2},
        {"ld a,(hl)", TPlus3, 2},
        {"ld (hl),a", TPlus3, 1},
    };
    for (const Case& c : cases) {
        auto m = blank_next();
        m->timing.apply_row(c.timing, false);
        m->nextregs[0x07] = 3;
        start_program(*m, assemble_z80n(c.source));
        m->cpu.registers.hl = 0x8000;
        std::uint32_t frame_t = 0;
        EXPECT_EQ(m->run_instruction(frame_t), 7u + c.waits) << c.source;
        m->set_mem_wait(false);
        start_program(*m, assemble_z80n(c.source));
        EXPECT_EQ(m->run_instruction(frame_t), 7u) << c.source << " without the read-wait";
    }
}

struct AutomapTest : ::testing::Test {
    std::unique_ptr<SpectrumNext> m = blank_next();

    void SetUp() override {
        m->nextregs.nr_03_config_mode = 0;
        m->nextregs.nr_03_machine_type = 1;  // the 48K ROM is always ROM 3
        m->nextregs[0x0A] = 0x11;            // automap on
        m->recompute_overlay();
    }
};

TEST_F(AutomapTest, RstEntryMapsFromTheFollowingFetch) {
    // RST 0x08 with NextREG 0xB8 bit 1 set, 0xB9 and 0xBA bit 1 clear.
    start_program(*m, assemble_z80n("rst 0x08"));
    m->memory.write(0x0008, 0x00);                             // ROM: NOP
    m->memory.write(0x0009, 0x3E);                             // ROM: LD A,n
    m->memory.write(next::physical::kDivmmcRom + 9, 0x3C);     // DivMMC ROM: INC A
    m->cpu.registers.af = 0x4100;
    m->step_instruction();
    m->step_instruction();
    EXPECT_TRUE(m->divmmc.automap_hold_on);
    EXPECT_FALSE(m->divmmc.automap);
    m->step_instruction();
    EXPECT_TRUE(m->divmmc.automap);
    EXPECT_EQ(m->cpu.registers.a(), 0x42) << "0x0009 came from the DivMMC ROM";

    m->nextregs[0xBA] = 0x02;  // instant entry
    m->divmmc.automap = false;
    m->cpu.registers.pc = 0x0008;
    m->step_instruction();
    EXPECT_TRUE(m->divmmc.automap);
}

TEST_F(AutomapTest, RstEntryNeedsRom3) {
    m->nextregs.nr_03_machine_type = 3;  // +3: ROM 3 only with both ROM bits
    m->cpu.registers.pc = 0x0008;
    m->step_instruction();
    EXPECT_FALSE(m->divmmc.automap_hold_on);
    m->paging.port_1ffd_rom_bit = 1;
    m->paging.port_7ffd_rom_bit = 1;
    m->cpu.registers.pc = 0x0008;
    m->step_instruction();
    EXPECT_TRUE(m->divmmc.automap_hold_on);
}

TEST_F(AutomapTest, HoldOffUnmapsAtTheFollowingFetch) {
    m->divmmc.automap = true;
    const auto jump = assemble_z80n("jp 0x8000");
    for (std::size_t i = 0; i < jump.size(); ++i) m->memory.write(next::physical::kDivmmcRom + 0x1FF8 + i, jump[i]);
    poke(*m, 0x8000, {0x00});
    m->cpu.registers.pc = 0x1FF8;
    m->step_instruction();
    EXPECT_TRUE(m->divmmc.automap);
    EXPECT_TRUE(m->divmmc.automap_hold_off);
    EXPECT_EQ(m->cpu.registers.pc, 0x8000);
    m->step_instruction();
    EXPECT_FALSE(m->divmmc.automap);
}

TEST_F(AutomapTest, TrapsOffClearTheMapping) {
    m->divmmc.automap = true;
    m->nextregs[0x0A] = 0x01;
    start_program(*m, {0x00});
    m->step_instruction();
    EXPECT_FALSE(m->divmmc.automap);
}

TEST_F(AutomapTest, RetnUnmapsAtTheFetchOfItsSecondByte) {
    // The return address comes from 0x2000: ROM while unmapped, DivMMC RAM while mapped.
    m->memory.write(0x2000, 0x00);
    m->memory.write(0x2001, 0x90);
    m->memory.write(next::physical::kDivmmcRam, 0x00);
    m->memory.write(next::physical::kDivmmcRam + 1, 0xA0);
    m->divmmc.automap = true;
    m->multiface.nmi_active = true;
    start_program(*m, assemble_z80n("retn"));
    m->cpu.registers.sp = 0x2000;
    m->step_instruction();
    EXPECT_FALSE(m->divmmc.automap);
    EXPECT_FALSE(m->multiface.nmi_active);
    EXPECT_EQ(m->cpu.registers.pc, 0x9000) << "the pop already saw the ROM";

    m->divmmc.automap = true;
    start_program(*m, {0xED, 0xED, 0x45});  // ED ED, then LD B,L
    m->step_instruction();
    m->step_instruction();
    EXPECT_TRUE(m->divmmc.automap);
    EXPECT_EQ(m->cpu.registers.pc, 0x8003);
}

TEST(NextBusNmi, StacklessNmiWritesNothing) {
    auto m = blank_next();
    start_program(*m, {0x00, 0x00});
    poke(*m, 0xFEFE, {0xAA, 0xBB});
    m->nextregs[0xC0] = 0x08;
    m->set_event_hooks(0x0004, std::pair<std::uint16_t, std::uint16_t>{0x0000, 0xFFFF}, {});
    z80::request_nmi(m->cpu);
    m->step_instruction();  // NOP, then the NMI is accepted
    m->step_instruction();  // the response
    EXPECT_EQ(m->cpu.registers.pc, 0x0066);
    EXPECT_EQ(m->cpu.registers.sp, 0xFEFE);
    EXPECT_EQ(m->read_mapped_byte(0xFEFE), 0xAA);
    EXPECT_EQ(m->read_mapped_byte(0xFEFF), 0xBB);
    EXPECT_EQ(m->nextregs[0xC2], 0x01);
    EXPECT_EQ(m->nextregs[0xC3], 0x80);
    EXPECT_TRUE(m->stackless_retn_pending);
    EXPECT_TRUE(m->take_events().empty()) << "the captured pushes are no memory writes";

    // RETN returns to the captured address.
    start_program(*m, assemble_z80n("retn"));
    m->step_instruction();
    EXPECT_EQ(m->cpu.registers.pc, 0x8001);
    EXPECT_FALSE(m->stackless_retn_pending);
}

TEST(NextBusNmi, NmiPushesWithoutTheStacklessBit) {
    auto m = blank_next();
    start_program(*m, {0x00});
    z80::request_nmi(m->cpu);
    m->step_instruction();
    m->step_instruction();
    EXPECT_EQ(m->cpu.registers.pc, 0x0066);
    EXPECT_EQ(m->read_mapped_byte(0xFEFE), 0x01);
    EXPECT_EQ(m->read_mapped_byte(0xFEFF), 0x80);
}

TEST(NextBusNmi, MultifaceNmiPagesInAtTheVector) {
    auto m = blank_next();
    start_program(*m, {0x00});
    m->nmi_pending = machines::spectrum_next::nmi_source::multiface;
    m->step_instruction();
    EXPECT_TRUE(m->multiface.nmi_active);
    EXPECT_TRUE(m->nr02_gen_mf_nmi);
    m->step_instruction();
    EXPECT_FALSE(m->multiface.mf_enable);
    m->step_instruction();  // fetch at 0x0066
    EXPECT_TRUE(m->multiface.mf_enable);
}

}  // namespace
}  // namespace spectrum_next_test
