// The four classic buses driven by the Z80 core: contention, floating bus,
// keyboard and Kempston, and watches, each on small assembled programs.

#include <gtest/gtest.h>

#include <memory>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"
#include "support/paths.hpp"

namespace machines {
namespace {

// Code lives at 0x7000, RAM on every model.
constexpr std::uint16_t kOrigin = 0x7000;

template <class Bus>
struct Rig {
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    z80::Cpu cpu;

    explicit Rig(std::string_view body) {
        bus->reset();
        const auto code = test_support::assemble("org 0x7000\n" + std::string(body));
        write_block(bus->memory, kOrigin, code);
        cpu.registers.pc = kOrigin;
    }
    std::uint32_t step() { return step_cpu(cpu, *bus); }
    // Steps until HALT is reached; returns the T-states taken.
    std::uint32_t run_to_halt() {
        std::uint32_t total = 0;
        for (int i = 0; i < 100000 && !z80::halted(cpu); ++i) total += step();
        return total;
    }
};

template <class Bus>
class ClassicBusTest : public ::testing::Test {};

using Buses = ::testing::Types<SpectrumBus16K, SpectrumBus, Bus128K, BusPlus2A>;
TYPED_TEST_SUITE(ClassicBusTest, Buses);

template <class Bus>
std::uint32_t contended_read_start() {
    return std::is_same_v<Bus, SpectrumBus16K> || std::is_same_v<Bus, SpectrumBus> ? 14396 : 14656;
}

template <class Bus>
std::uint32_t contended_read_waits() {
    return std::is_same_v<Bus, BusPlus2A> ? 1 : 6;
}

TYPED_TEST(ClassicBusTest, ReadOfScreenMemoryWaitsInsideTheWindow) {
    struct Case {
        const char* what;
        std::uint16_t hl;
        std::uint32_t read_start;
        std::uint32_t expected;
    } const cases[] = {
        {"first contended T-state", 0x4000, contended_read_start<TypeParam>(), 7 + contended_read_waits<TypeParam>()},
        {"before the window", 0x4000, contended_read_start<TypeParam>() - 1, 7},
        {"uncontended address", 0x8000, contended_read_start<TypeParam>(), 7},
        {"top border", 0x4000, 1000, 7},
    };
    for (const auto& c : cases) {
        Rig<TypeParam> rig("ld a,(hl)\n");
        rig.cpu.registers.hl = c.hl;
        rig.bus->clock = c.read_start - 4;  // the opcode fetch comes first
        EXPECT_EQ(rig.step(), c.expected) << c.what;
        EXPECT_EQ(rig.bus->frame_clock(), c.read_start - 4 + c.expected) << c.what;
    }
}

TYPED_TEST(ClassicBusTest, LoopsCostMoreInContendedMemoryDuringTheDisplay) {
    // LD B,8: 7; 8 NOPs: 32; DJNZ taken 7 times: 91, then 8; HALT: 4.
    const char* loop = "ld b,8\nagain: nop\ndjnz again\nhalt\n";
    Rig<TypeParam> border(loop);
    EXPECT_EQ(border.run_to_halt(), 142u);

    Rig<TypeParam> display(loop);
    display.bus->clock = contended_read_start<TypeParam>();
    const std::uint32_t contended = display.run_to_halt();
    if constexpr (std::is_same_v<TypeParam, BusPlus2A>) {
        EXPECT_GT(contended, 142u);  // fetches from bank 5 wait; internal cycles do not
    } else {
        EXPECT_GT(contended, 142u + 20u);
    }
}

TYPED_TEST(ClassicBusTest, KeyboardKempstonAndFloatingBus) {
    Rig<TypeParam> rig("in a,(0xfe)\nin a,(0x1f)\nin a,(0xfd)\nhalt\n");
    rig.bus->ula.keyboard[0] = 0xFE;  // CAPS SHIFT
    rig.bus->kempston_enabled = true;
    rig.bus->joystick[4] = true;  // fire
    rig.cpu.registers.set_a(0xFE);
    rig.step();
    EXPECT_EQ(rig.cpu.registers.a(), 0xBE);
    rig.cpu.registers.set_a(0x00);
    rig.step();
    EXPECT_EQ(rig.cpu.registers.a(), 0x10);

    // IN A,(n) reads in its 11th T-state, 3 after the line's first
    // contended T-state: bitmap byte 0.
    rig.bus->clock = contended_read_start<TypeParam>() + 3 - 10;
    std::uint8_t screen_byte = 0x5A;
    write_block(rig.bus->memory, 0x4000, std::span<const std::uint8_t>(&screen_byte, 1));
    rig.cpu.registers.set_a(std::is_same_v<TypeParam, BusPlus2A> ? 0x0F : 0x00);
    rig.step();
    if constexpr (std::is_same_v<TypeParam, BusPlus2A>) {
        EXPECT_EQ(rig.cpu.registers.a(), 0x5A | 1);  // port 0x0FFD: the +2A floating bus
    } else {
        EXPECT_EQ(rig.cpu.registers.a(), 0x5A);
    }
}

TYPED_TEST(ClassicBusTest, FirstWatchOfAStepIsKept) {
    Rig<TypeParam> rig("ld (hl),a\nld a,(hl)\nhalt\n");
    rig.cpu.registers.hl = 0x5800;
    auto& breakpoints = rig.bus->breakpoints;
    const auto write_id = breakpoints.add({debugger::BreakKind::MemoryWrite, 0, 0x5800, 0});
    breakpoints.add({debugger::BreakKind::MemoryRead, 0, 0x5800, 0});
    rig.step();
    EXPECT_FALSE(rig.bus->pending_hit) << "inactive store";
    breakpoints.set_active(true);
    rig.cpu.registers.pc = kOrigin;
    rig.step();
    rig.step();
    ASSERT_TRUE(rig.bus->pending_hit);
    EXPECT_EQ(rig.bus->pending_hit->kind, debugger::BreakKind::MemoryWrite);
    EXPECT_EQ(rig.bus->pending_hit->id, write_id);
    // Both writes reached the attribute log, bank 5.
    ASSERT_EQ(rig.bus->ula.attribute_log.size(), 2u);
    EXPECT_EQ(rig.bus->ula.attribute_log[1].offset, 0);
    EXPECT_EQ(rig.bus->ula.attribute_log[1].bank, 5);
}

TYPED_TEST(ClassicBusTest, BorderChangeIsStampedWithTheInstructionStart) {
    Rig<TypeParam> rig("ld a,2\nout (0xfe),a\nout (0xfe),a\nhalt\n");
    rig.run_to_halt();
    // LD A,n is 7 T-states; the OUT begins there.
    EXPECT_EQ(rig.bus->ula.border_log, (std::vector<BorderChange>{{0, 0}, {7, 2}}));
}

TYPED_TEST(ClassicBusTest, InterruptLineRisesOncePerFrame) {
    Rig<TypeParam> rig("spin: jr spin\n");
    const std::uint32_t frame = rig.bus->counters.timing.tstates_per_frame();
    std::uint32_t total = 0;
    int raised = 0;
    bool was = false;
    while (total < 3 * frame) {
        total += rig.step();
        // As the machine ends a frame: the clock keeps what ran past its end.
        if (rig.bus->counters.frame_complete) rig.bus->clock = rig.bus->counters.frame_tstate();
        if (rig.bus->interrupt_line() && !was) ++raised;
        was = rig.bus->interrupt_line();
    }
    EXPECT_EQ(raised, 3);
    EXPECT_EQ(rig.bus->counters.frame, 3u);
}

TEST(Bus128KTest, PagingThroughPortWrites) {
    Rig<Bus128K> rig("ld bc,0x7ffd\nld a,0x28\nout (c),a\nld a,0x03\nout (c),a\nhalt\n");
    rig.run_to_halt();
    EXPECT_EQ(rig.bus->memory.port_7ffd(), 0x28);  // locked by the first write
    EXPECT_EQ(rig.bus->memory.display_bank(), 7);
    EXPECT_TRUE(rig.bus->contended(0x4000));
    EXPECT_FALSE(rig.bus->contended(0xC000));  // bank 0
}

// The +2A/+3 answer reads of the AY's data port as of its select port; the
// 128K leaves 0xBFFD to the floating bus (idle in the top border).
TYPED_TEST(ClassicBusTest, AyDataPortRead) {
    if constexpr (HasAy<TypeParam>) {
        Rig<TypeParam> rig(
            "ld bc,0xfffd\nld a,7\nout (c),a\nld b,0xbf\nld a,0x2a\nout (c),a\n"
            "in d,(c)\nld b,0xff\nin e,(c)\nhalt\n");
        rig.run_to_halt();
        EXPECT_EQ(rig.cpu.registers.e(), 0x2A) << "0xFFFD";
        const std::uint8_t data_port_read = std::is_same_v<TypeParam, Bus128K> ? 0xFF : 0x2A;
        EXPECT_EQ(rig.cpu.registers.d(), data_port_read) << "0xBFFD";
    }
}

TEST(BusPlus2ATest, SpecialPagingAndTheLatch) {
    Rig<BusPlus2A> rig("ld bc,0x1ffd\nld a,0x03\nout (c),a\nld a,(0x0000)\nhalt\n");
    rig.bus->memory.ram[4 * kBankSize] = 0x99;  // bank 4 lands at 0x0000
    rig.run_to_halt();
    EXPECT_EQ(rig.cpu.registers.a(), 0x99);
    EXPECT_TRUE(rig.bus->contended(0x0000));
    EXPECT_EQ(rig.bus->last_data_bus, 0x76);  // the HALT opcode fetched from bank 5
}

}  // namespace
}  // namespace machines
