// Interrupt acceptance, responses and HALT through the step.

#include <gtest/gtest.h>

#include "z80/flat_bus.hpp"

namespace z80::testing {
namespace {

struct InterruptCase {
    const char* what;
    std::vector<std::uint8_t> program;  // at 0x0000
    InterruptMode mode;
    int steps_before;                   // steps run before the response step
    std::uint16_t handler;              // PC after the response
    std::uint16_t pushed;               // return address on the stack
    std::uint32_t response_t_states;
};

TEST(Step, InterruptResponses) {
    const InterruptCase cases[] = {
        {"EI then NOP: accepted after the NOP, mode 1", {0xFB, 0x00}, InterruptMode::Mode1, 2, 0x0038, 0x0002, 13},
        {"mode 2 reads the vector at I*256+0xFF", {0xFB, 0x00}, InterruptMode::Mode2, 2, 0x1234, 0x0002, 19},
        {"HALT pushes the address after it", {0xFB, 0x76}, InterruptMode::Mode1, 2, 0x0038, 0x0002, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlatBus bus;
        bus.load(0, c.program);
        bus.memory[0x80FF] = 0x34;
        bus.memory[0x8100] = 0x12;
        Cpu cpu;
        cpu.registers.sp = 0xF000;
        cpu.registers.i = 0x80;
        cpu.registers.interrupt_mode = c.mode;
        bus.int_line = true;
        for (int i = 0; i < c.steps_before; ++i) step(cpu, bus);
        const std::uint32_t before = bus.clock;
        const std::uint32_t t = step(cpu, bus);
        EXPECT_EQ(t, c.response_t_states);
        EXPECT_EQ(bus.clock - before, t);
        EXPECT_EQ(cpu.registers.pc, c.handler);
        EXPECT_EQ(bus.memory[0xEFFE] | (bus.memory[0xEFFF] << 8), c.pushed);
        EXPECT_FALSE(cpu.registers.iff1);
        EXPECT_FALSE(halted(cpu));
        EXPECT_EQ(cpu.signals & signal::ei_executed, 0u);
    }
}

TEST(Step, DiHaltStaysHaltedAndNmiKeepsIff2) {
    FlatBus bus;
    bus.load(0, {0xF3, 0x76});
    Cpu cpu;
    bus.int_line = true;
    step(cpu, bus);
    step(cpu, bus);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(cpu, bus), 4u);
    EXPECT_TRUE(halted(cpu));
    EXPECT_EQ(cpu.registers.pc, 2);

    cpu.registers.iff1 = cpu.registers.iff2 = true;
    request_nmi(cpu);
    step(cpu, bus);  // HALT cycle, NMI accepted
    EXPECT_EQ(step(cpu, bus), 11u);
    EXPECT_EQ(cpu.registers.pc, 0x0066);
    EXPECT_FALSE(cpu.registers.iff1);
    EXPECT_TRUE(cpu.registers.iff2);
}

}  // namespace
}  // namespace z80::testing
