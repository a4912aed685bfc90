// What a program measures from the interrupt on the classic buses, against
// the figures published for the real machines: how long INT stays up and
// where the Z80 samples it, where contention begins and its pattern, and the
// floating bus at the T-state of the I/O cycle's read. Each probe steps the
// bus from power-on, so clock and beam move as they do under a program.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace machines {
namespace {

// Published timing of each model, in T-states from the first instruction end
// at which a program sees the interrupt (early 48K timing).
template <class Bus>
struct Published;
template <>
struct Published<SpectrumBus> {
    static constexpr std::uint32_t int_length = 32;
    static constexpr std::uint32_t first_contended = 14335;
    static constexpr std::array<std::uint32_t, 8> delays{6, 5, 4, 3, 2, 1, 0, 0};
    static constexpr std::uint32_t line = 224;
    static constexpr std::uint32_t first_fetch = 14338;  // bitmap byte of column 0
    static constexpr std::uint32_t attribute_probe = 43046;
};
template <>
struct Published<Bus128K> {
    static constexpr std::uint32_t int_length = 36;
    static constexpr std::uint32_t first_contended = 14361;
    static constexpr std::array<std::uint32_t, 8> delays{6, 5, 4, 3, 2, 1, 0, 0};
    static constexpr std::uint32_t line = 228;
    static constexpr std::uint32_t first_fetch = 14364;
    static constexpr std::uint32_t attribute_probe = 43584;
};
template <>
struct Published<BusPlus2A> {
    static constexpr std::uint32_t int_length = 32;
    static constexpr std::uint32_t first_contended = 14365;
    static constexpr std::array<std::uint32_t, 8> delays{1, 0, 7, 6, 5, 4, 3, 2};
    static constexpr std::uint32_t line = 228;
};

// NOPs in uncontended RAM on every model.
constexpr std::uint16_t kSled = 0x8100;

template <class Bus>
struct Timeline {
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    z80::Cpu cpu;

    // Power-on, then DI and NOPs until the frame clock reads `tstate` (7 or
    // more); an instruction of 5, 6 or 7 T-states first sets the phase.
    explicit Timeline(std::uint32_t tstate) {
        bus->reset();
        z80::reset(cpu);
        static const std::array<std::vector<std::uint8_t>, 4> kPhase{{
            {},
            {0xC0},        // RET NZ, not taken: 5
            {0x03},        // INC BC: 6
            {0x3E, 0x00},  // LD A,0: 7
        }};
        write_block(bus->memory, kSled, kPhase[tstate % 4]);
        cpu.registers.pc = kSled;
        while (bus->clock < tstate) step();
        EXPECT_EQ(bus->clock, tstate);
    }
    std::uint32_t step() { return step_cpu(cpu, *bus); }
    // Runs `code` as one instruction at `pc`; returns its T-states.
    std::uint32_t run(std::uint16_t pc, std::initializer_list<std::uint8_t> code) {
        write_block(bus->memory, pc, std::span<const std::uint8_t>(code.begin(), code.size()));
        cpu.registers.pc = pc;
        return step();
    }
};

// Whether an instruction of `length` T-states ending at frame T-state `end`
// is followed by the interrupt (IM 1 to 0x0038).
template <class Bus>
bool takes_interrupt(std::uint32_t end, std::initializer_list<std::uint8_t> code, std::uint32_t length) {
    Timeline<Bus> line(end - length);
    z80::Registers& r = line.cpu.registers;
    r.iff1 = r.iff2 = true;
    r.interrupt_mode = z80::InterruptMode::Mode1;
    r.sp = 0x9000;
    EXPECT_EQ(line.run(r.pc, code), length);
    line.step();
    return r.pc == 0x0038;
}

// The frame T-state of the first instruction end that takes the interrupt:
// the origin of every figure a program measures.
template <class Bus>
std::uint32_t interrupt_origin() {
    for (std::uint32_t end = 8; end < 1000; ++end) {
        if (takes_interrupt<Bus>(end, {0x00}, 4)) return end;
    }
    ADD_FAILURE() << "no interrupt";
    return 0;
}

template <class Bus>
class ClassicTimingTest : public ::testing::Test {};
using Buses = ::testing::Types<SpectrumBus, Bus128K, BusPlus2A>;
TYPED_TEST_SUITE(ClassicTimingTest, Buses);

TYPED_TEST(ClassicTimingTest, InterruptStaysUpItsLengthAndIsSampledAtTheInstructionsEnd) {
    const std::uint32_t origin = interrupt_origin<TypeParam>();
    const std::uint32_t length = Published<TypeParam>::int_length;
    for (std::uint32_t k = 0; k <= length; ++k) {
        EXPECT_EQ(takes_interrupt<TypeParam>(origin + k, {0x00}, 4), k < length) << "NOP ending at " << k;
    }
    // EX (SP),HL, 19 T-states: where it ends counts, not where it begins.
    EXPECT_TRUE(takes_interrupt<TypeParam>(origin + 1, {0xE3}, 19)) << "begun before the interrupt";
    EXPECT_FALSE(takes_interrupt<TypeParam>(origin + length + 2, {0xE3}, 19)) << "begun while INT was up";
}

// The same NOP at 0x7FFF (contended) and at 0x8000 (not), entered at a sweep
// of T-states around the first contended one.
TYPED_TEST(ClassicTimingTest, ContentionBeginsWhereProgramsMeasureIt) {
    using P = Published<TypeParam>;
    const std::uint32_t first = interrupt_origin<TypeParam>() + P::first_contended;
    for (std::uint32_t at = first - 2; at <= first + 8; ++at) {
        const std::uint32_t delay = at < first ? 0 : P::delays[(at - first) % 8];
        Timeline<TypeParam> contended(at);
        EXPECT_EQ(contended.run(0x7FFF, {0x00}), 4 + delay) << "at " << at - first;
        Timeline<TypeParam> uncontended(at);
        EXPECT_EQ(uncontended.run(0x8000, {0x00}), 4u) << "at " << at - first;
    }
    Timeline<TypeParam> next_line(first + P::line);
    EXPECT_EQ(next_line.run(0x7FFF, {0x00}), 4 + P::delays[0]);
}

template <class Bus>
class FloatingBusTimingTest : public ::testing::Test {};
using UlaBuses = ::testing::Types<SpectrumBus, Bus128K>;
TYPED_TEST_SUITE(FloatingBusTimingTest, UlaBuses);

// IN A,(n) reads in its 11th T-state, IN A,(C) in its 12th; both find the
// bytes the ULA fetches then: bitmap, attribute, bitmap, attribute, idle.
TYPED_TEST(FloatingBusTimingTest, TheReadFindsTheByteFetchedThen) {
    const std::uint32_t first_fetch = interrupt_origin<TypeParam>() + Published<TypeParam>::first_fetch;
    const std::array<std::uint8_t, 2> bitmap{0xB1, 0xB3};
    const std::array<std::uint8_t, 2> attributes{0xA2, 0xA4};
    const std::array<std::uint8_t, 6> expected{0xFF, 0xB1, 0xA2, 0xB3, 0xA4, 0xFF};
    struct Form {
        const char* what;
        std::initializer_list<std::uint8_t> code;
        std::uint32_t read_at;
    } const forms[] = {{"IN A,(0xFF)", {0xDB, 0xFF}, 10}, {"IN A,(C)", {0xED, 0x78}, 11}};
    for (const Form& form : forms) {
        for (std::uint32_t i = 0; i < expected.size(); ++i) {
            Timeline<TypeParam> line(first_fetch - 1 + i - form.read_at);
            write_block(line.bus->memory, 0x4000, bitmap);
            write_block(line.bus->memory, 0x5800, attributes);
            line.cpu.registers.set_a(0x00);
            line.cpu.registers.bc = 0x00FF;
            line.run(line.cpu.registers.pc, form.code);
            EXPECT_EQ(line.cpu.registers.a(), expected[i]) << form.what << " reading at " << int(i) - 1;
        }
    }
}

// A public real-hardware check: IN A,(C) with BC = 0x40FF, whose I/O cycle is
// contended at every T-state, begun where its read lands on an attribute of
// pixel row 128.
TYPED_TEST(FloatingBusTimingTest, ContendedPortReadLandsOnAnAttribute) {
    Timeline<TypeParam> line(interrupt_origin<TypeParam>() + Published<TypeParam>::attribute_probe);
    const std::vector<std::uint8_t> row_attributes(32, 0x53);
    write_block(line.bus->memory, 0x5800 + 16 * 32, row_attributes);
    line.cpu.registers.bc = 0x40FF;
    line.run(line.cpu.registers.pc, {0xED, 0x78});
    EXPECT_EQ(line.cpu.registers.a(), 0x53);
}

}  // namespace
}  // namespace machines
