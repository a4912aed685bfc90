// Interrupt acceptance, responses, HALT, EI delay and the R register through
// the step.

#include <gtest/gtest.h>

#include <algorithm>

#include "z80/variant_buses.hpp"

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
        {"mode 0 on a classic bus is RST 38", {0xFB, 0x00}, InterruptMode::Mode0, 2, 0x0038, 0x0002, 13},
        {"HALT pushes the address after it", {0xFB, 0x76}, InterruptMode::Mode1, 2, 0x0038, 0x0002, 13},
        {"a chain of EIs keeps deferring", {0xFB, 0xFB, 0xFB, 0x00}, InterruptMode::Mode1, 4, 0x0038, 0x0004, 13},
        {"accepted between two LDIR transfers", {0xFB, 0xED, 0xB0}, InterruptMode::Mode1, 2, 0x0038, 0x0001, 13},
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
        cpu.registers.bc = 0x0010;
        cpu.registers.interrupt_mode = c.mode;
        bus.int_line = true;
        for (int i = 0; i < c.steps_before; ++i) {
            run_step(cpu, bus);
            EXPECT_EQ(cpu.signals & signal::ei_executed, 0u) << "stored after step " << i;
        }
        const std::uint32_t before = bus.clock;
        const std::uint32_t t = run_step(cpu, bus);
        EXPECT_EQ(t, c.response_t_states);
        EXPECT_EQ(bus.clock - before, t);
        EXPECT_EQ(cpu.registers.pc, c.handler);
        EXPECT_EQ(cpu.registers.wz, c.handler);
        EXPECT_EQ(bus.memory[0xEFFE] | (bus.memory[0xEFFF] << 8), c.pushed);
        EXPECT_FALSE(cpu.registers.iff1);
        EXPECT_FALSE(cpu.registers.iff2);
        EXPECT_FALSE(halted(cpu));
        EXPECT_EQ(cpu.signals & (signal::int_accepted | signal::nmi_accepted), 0u);
        // The response executed nothing: the next step runs the handler's
        // first instruction (a NOP here).
        EXPECT_EQ(run_step(cpu, bus), 4u);
        EXPECT_EQ(cpu.registers.pc, c.handler + 1);
    }
}

TEST(Step, DiHaltStaysHaltedAndNmiKeepsIff2) {
    FlatBus bus;
    bus.load(0, {0xF3, 0x76});
    Cpu cpu;
    bus.int_line = true;
    run_step(cpu, bus);
    run_step(cpu, bus);
    bus.log.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_step(cpu, bus), 4u);
    EXPECT_TRUE(halted(cpu));
    EXPECT_EQ(cpu.registers.pc, 2);
    // Each HALT cycle goes through the opcode fetch at PC.
    const Access halt_fetch{BusCycleKind::OpcodeFetch, 0x0002, 0x00, 0};
    ASSERT_EQ(bus.log.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bus.log[i].kind, halt_fetch.kind);
        EXPECT_EQ(bus.log[i].address, halt_fetch.address);
        EXPECT_EQ(bus.log[i].clock, bus.log[0].clock + 4 * i);
    }

    cpu.registers.iff1 = cpu.registers.iff2 = true;
    request_nmi(cpu);
    run_step(cpu, bus);  // HALT cycle, NMI accepted
    EXPECT_EQ(run_step(cpu, bus), 11u);
    EXPECT_EQ(cpu.registers.pc, 0x0066);
    EXPECT_FALSE(cpu.registers.iff1);
    EXPECT_TRUE(cpu.registers.iff2);
}

// An NMI needs no IFF1, wins over a pending INT, leaves WZ alone and RETN
// brings IFF1 back from IFF2.
TEST(Step, NmiBeforeIntAndRetnRestoresIff1) {
    FlatBus bus;
    bus.load(0, {0x00, 0x00});
    bus.load(0x0066, {0xED, 0x45});
    Cpu cpu;
    cpu.registers.sp = 0xF000;
    cpu.registers.wz = 0x5555;
    cpu.registers.iff1 = cpu.registers.iff2 = true;
    cpu.registers.interrupt_mode = InterruptMode::Mode1;
    bus.int_line = true;
    request_nmi(cpu);
    EXPECT_EQ(run_step(cpu, bus), 4u);
    EXPECT_EQ(cpu.signals & (signal::nmi_pending | signal::int_accepted), 0u);
    EXPECT_NE(cpu.signals & signal::nmi_accepted, 0u);
    EXPECT_EQ(run_step(cpu, bus), 11u);
    EXPECT_EQ(cpu.registers.pc, 0x0066);
    EXPECT_EQ(cpu.registers.wz, 0x5555);
    EXPECT_EQ(bus.memory[0xEFFE] | (bus.memory[0xEFFF] << 8), 0x0001);
    bus.int_line = false;
    EXPECT_EQ(run_step(cpu, bus), 14u);  // RETN
    EXPECT_EQ(cpu.registers.pc, 0x0001);
    EXPECT_TRUE(cpu.registers.iff1);
    EXPECT_EQ(bus.reti_count, 0u);
    // The NMI acknowledge fetched at PC like an M1; its byte is discarded.
    const auto fetches = std::count_if(bus.log.begin(), bus.log.end(), [](const Access& a) {
        return a.kind == BusCycleKind::OpcodeFetch && a.address == 0x0001;
    });
    EXPECT_EQ(fetches, 1);
}

struct RefreshCase {
    const char* what;
    std::vector<std::uint8_t> program;  // at 0x0000
    std::uint8_t r;                     // R before
    int steps;
    std::uint8_t expected_r;
    std::uint8_t expected_a;
};

TEST(Step, RefreshRegister) {
    std::vector<std::uint8_t> nops(128, 0x00);
    const RefreshCase cases[] = {
        {"128 fetches from 0x80 come back to 0x80", nops, 0x80, 128, 0x80, 0x00},
        {"LD R,A with A = 0xFF, then one fetch: bit 7 kept", {0x3E, 0xFF, 0xED, 0x4F, 0x00}, 0x00, 3, 0x80, 0xFF},
        {"LD A,R right after LD R,A sees both fetches", {0x3E, 0x80, 0xED, 0x4F, 0xED, 0x5F}, 0x00, 3, 0x82, 0x82},
        {"a DD prefix and its opcode are two fetches", {0xDD, 0x21, 0x00, 0x00}, 0x10, 1, 0x12, 0x00},
        {"the DDCB opcode byte is no fetch", {0xDD, 0xCB, 0x05, 0x06}, 0x10, 1, 0x12, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlatBus bus;
        bus.logging = false;
        bus.load(0, c.program);
        Cpu cpu;
        cpu.registers.af = 0x0000;
        cpu.registers.i = 0x3F;
        cpu.registers.r = c.r;
        for (int i = 0; i < c.steps; ++i) run_step(cpu, bus);
        EXPECT_EQ(cpu.registers.r, c.expected_r);
        EXPECT_EQ(cpu.registers.a(), c.expected_a);
        if (c.program[0] == 0x00) {
            EXPECT_EQ(cpu.address, 0x3F00 | c.expected_r);  // the refresh address
        }
    }
}

struct CycleCase {
    const char* what;
    std::vector<std::uint8_t> program;  // at 0x8000
    std::vector<WaitingBus::Cycle> cycles;
    std::uint32_t t_states;
};

// The cycles the core announces, with waits of 2 on every one: internal
// cycles at the refresh address, extensions without a cycle and without
// waits, and each cycle starting after all earlier T-states.
TEST(Step, CycleSequenceWithWaits) {
    using K = BusCycleKind;
    const CycleCase cases[] = {
        {"ADD HL,BC: two internal cycles at I*256+R", {0x09},
         {{K::OpcodeFetch, 0x8000, 4, 0}, {K::Internal, 0x3F01, 4, 6}, {K::Internal, 0x3F01, 3, 12}}, 17},
        {"INC BC: 2 T-states added after the fetch, no cycle", {0x03}, {{K::OpcodeFetch, 0x8000, 4, 0}}, 8},
        {"PUSH BC: 1 added after the fetch, writes high first", {0xC5},
         {{K::OpcodeFetch, 0x8000, 4, 0}, {K::MemoryWrite, 0xEFFF, 3, 7}, {K::MemoryWrite, 0xEFFE, 3, 12}}, 17},
        {"JR taken: internal 5 at the displacement's address", {0x18, 0x00},
         {{K::OpcodeFetch, 0x8000, 4, 0}, {K::MemoryRead, 0x8001, 3, 6}, {K::Internal, 0x8001, 5, 11}}, 18},
        {"OUT (n),A: port A*256+n", {0xD3, 0xFE},
         {{K::OpcodeFetch, 0x8000, 4, 0}, {K::MemoryRead, 0x8001, 3, 6}, {K::PortWrite, 0x55FE, 4, 11}}, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaitingBus bus;
        bus.waits_per_cycle = 2;
        bus.load(0x8000, c.program);
        Cpu cpu;
        cpu.registers.pc = 0x8000;
        cpu.registers.sp = 0xF000;
        cpu.registers.af = 0x5500;
        cpu.registers.i = 0x3F;
        EXPECT_EQ(run_step(cpu, bus), c.t_states);
        EXPECT_EQ(bus.clock, c.t_states);
        EXPECT_EQ(bus.waits, 2 * c.cycles.size());
        EXPECT_EQ(bus.cycles, c.cycles);
        // A store is dated waits + 3 into its cycle.
        for (const std::uint32_t offset : bus.write_offsets) EXPECT_EQ(offset, 5u);
    }
}

// A step leaves the cycle-level fields at their boundary values.
TEST(Step, LeavesBoundaryValues) {
    FlatBus bus;
    bus.load(0, {0xFB, 0xDD, 0xCB, 0x01, 0x06});
    Cpu cpu(CpuVariant::Z80n);
    run_step(cpu, bus);
    run_step(cpu, bus);
    Cpu boundary = cpu;
    set_boundary(boundary);
    EXPECT_EQ(cpu, boundary);
    EXPECT_FALSE(cpu.finished_cycle.has_value());
    EXPECT_EQ(cpu.variant, CpuVariant::Z80n);
}

}  // namespace
}  // namespace z80::testing
