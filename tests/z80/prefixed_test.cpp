// Prefix chains, ignored prefixes, block instruction runs and the flag modes
// that the per-instruction vectors do not reach.

#include <gtest/gtest.h>

#include "z80/flat_bus.hpp"

namespace z80::testing {
namespace {

// `setup` may be null, `check` may not. `t_states` may be shorter than `steps`; the steps past its
// end are then held only to the bus clock.
struct ProgramCase {
    const char* what;
    std::vector<std::uint8_t> program;  // at 0x8000
    void (*setup)(Cpu&, FlatBus&);
    int steps;
    std::vector<std::uint32_t> t_states;  // of each step
    void (*check)(const Cpu&, const FlatBus&);
};

// Runs each program on a new bus and processor. `setup` comes after the defaults, so it can
// replace PC, SP or memory.
void run_cases(const std::vector<ProgramCase>& cases, CpuVariant variant) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlatBus bus;
        bus.load(0x8000, c.program);
        Cpu cpu(variant);
        cpu.registers.pc = 0x8000;
        cpu.registers.sp = 0xF000;
        if (c.setup) c.setup(cpu, bus);
        for (int i = 0; i < c.steps; ++i) {
            const std::uint32_t before = bus.clock;
            const std::uint32_t t = run_step(cpu, bus);
            // The time a step returns must equal the advance of the bus clock, whether or not the
            // case lists a time for it.
            EXPECT_EQ(bus.clock - before, t);
            if (static_cast<std::size_t>(i) < c.t_states.size()) {
                EXPECT_EQ(t, c.t_states[i]) << "step " << i;
            }
        }
        c.check(cpu, bus);
    }
}

// A prefix chain runs within one step. DD DD 21 nn takes 4 + 4 + 10 = 18 T-states.
TEST(Prefixed, ChainsAndIgnoredPrefixes) {
    run_cases(
        {
            {"DD DD 21: the last prefix decides, each costs 4 and one R", {0xDD, 0xDD, 0x21, 0x34, 0x12},
             [](Cpu& cpu, FlatBus&) { cpu.registers.r = 0; }, 1, {18},
             [](const Cpu& cpu, const FlatBus&) {
                 EXPECT_EQ(cpu.registers.ix, 0x1234);
                 EXPECT_EQ(cpu.registers.hl, 0);
                 // Three opcode fetches, DD, DD and 21; the two operand bytes are plain reads and
                 // leave R alone.
                 EXPECT_EQ(cpu.registers.r, 3);
             }},
            {"FD DD 21 loads IX", {0xFD, 0xDD, 0x21, 0x34, 0x12}, nullptr, 1, {18},
             [](const Cpu& cpu, const FlatBus&) {
                 EXPECT_EQ(cpu.registers.ix, 0x1234);
                 EXPECT_EQ(cpu.registers.iy, 0);
             }},
            {"DD FD 21 loads IY", {0xDD, 0xFD, 0x21, 0x34, 0x12}, nullptr, 1, {18},
             [](const Cpu& cpu, const FlatBus&) { EXPECT_EQ(cpu.registers.iy, 0x1234); }},
            {"DD ED 6B: the prefix is ignored, HL is loaded", {0xDD, 0xED, 0x6B, 0x00, 0x90},
             [](Cpu& cpu, FlatBus& bus) {
                 // R starts at 0 so that the check can count the fetches DD, ED and 6B. The time
                 // is 4 for the ignored prefix and 20 for the load.
                 cpu.registers.r = 0;
                 bus.memory[0x9000] = 0xCD;
                 bus.memory[0x9001] = 0xAB;
             },
             1, {24},
             [](const Cpu& cpu, const FlatBus&) {
                 EXPECT_EQ(cpu.registers.hl, 0xABCD);
                 EXPECT_EQ(cpu.registers.ix, 0);
                 EXPECT_EQ(cpu.registers.r, 3);
                 EXPECT_EQ(cpu.registers.pc, 0x8005);
             }},
            {"FD ED 60: IN H,(C) stores the real H", {0xFD, 0xED, 0x60},
             [](Cpu& cpu, FlatBus& bus) {
                 cpu.registers.bc = 0x12FE;
                 bus.port_input = {0x5A};
             },
             1, {16},
             [](const Cpu& cpu, const FlatBus&) {
                 EXPECT_EQ(cpu.registers.h(), 0x5A);
                 EXPECT_EQ(cpu.registers.iy, 0);
             }},
            {"a Z80N opcode on the Z80 is an 8 T-state no-operation", {0xED, 0x91, 0x3E, 0x05},
             [](Cpu& cpu, FlatBus&) { cpu.registers.af = 0x0000; }, 2, {8, 7},
             [](const Cpu& cpu, const FlatBus& bus) {
                 EXPECT_EQ(cpu.registers.a(), 0x05);  // the bytes after it ran as LD A,5
                 // Zero shows that the bytes 3E 05 were not taken as a Z80N operand.
                 EXPECT_EQ(cpu.z80n_operand, 0);
                 EXPECT_EQ(cpu.registers.pc, 0x8004);
                 EXPECT_EQ(bus.log.size(), 4u);  // ED, 91, 3E fetched, 05 read
             }},
        },
        CpuVariant::Z80);
}

// One step is one iteration. While the instruction repeats, PC returns to the ED byte and the step
// takes 21 T-states; the last one takes 16 and leaves PC at 0x8002.
TEST(Prefixed, BlockInstructionRuns) {
    run_cases(
        {
            {"LDIR with BC = 1 copies one byte in 16", {0xED, 0xB0},
             [](Cpu& cpu, FlatBus& bus) {
                 cpu.registers.bc = 1;
                 cpu.registers.hl = 0x9000;
                 cpu.registers.de = 0xA000;
                 bus.memory[0x9000] = 0x77;
             },
             1, {16},
             [](const Cpu& cpu, const FlatBus& bus) {
                 EXPECT_EQ(bus.memory[0xA000], 0x77);
                 EXPECT_EQ(cpu.registers.bc, 0);
                 EXPECT_EQ(cpu.registers.pc, 0x8002);
                 EXPECT_EQ(cpu.registers.f() & flag::PV, 0);
             }},
            {"LDDR repeats at the ED byte, 21 per repeat", {0xED, 0xB8},
             [](Cpu& cpu, FlatBus& bus) {
                 cpu.registers.bc = 3;
                 cpu.registers.hl = 0x9002;
                 cpu.registers.de = 0xA002;
                 bus.load(0x9000, {1, 2, 3});
             },
             3, {21, 21, 16},
             [](const Cpu& cpu, const FlatBus& bus) {
                 EXPECT_EQ(bus.memory[0xA000], 1);
                 EXPECT_EQ(bus.memory[0xA002], 3);
                 // Counted down once per byte from 0x9002, HL ends one below the block.
                 EXPECT_EQ(cpu.registers.hl, 0x8FFF);
                 EXPECT_EQ(cpu.registers.pc, 0x8002);
             }},
            {"CPIR stops on a match with BC not zero and P/V set", {0xED, 0xB1},
             [](Cpu& cpu, FlatBus& bus) {
                 // A is the high byte of AF, so the search is for 0x33, the third byte of the
                 // data.
                 cpu.registers.af = 0x3300;
                 cpu.registers.bc = 10;
                 cpu.registers.hl = 0x9000;
                 bus.load(0x9000, {0x11, 0x22, 0x33, 0x44});
             },
             3, {21, 21, 16},
             [](const Cpu& cpu, const FlatBus&) {
                 // Three comparisons bring BC from 10 to 7 and leave HL one past the match. Z
                 // reports the match, P/V that BC has not run out.
                 EXPECT_EQ(cpu.registers.bc, 7);
                 EXPECT_EQ(cpu.registers.hl, 0x9003);
                 EXPECT_EQ(cpu.registers.f() & (flag::Z | flag::PV), flag::Z | flag::PV);
                 EXPECT_EQ(cpu.registers.pc, 0x8002);
             }},
            {"OTIR with B = 1 writes to port 0x00xx once and stops", {0xED, 0xB3},
             [](Cpu& cpu, FlatBus& bus) {
                 cpu.registers.bc = 0x01FE;
                 cpu.registers.hl = 0x9000;
                 bus.memory[0x9000] = 0xA5;
             },
             1, {16},
             [](const Cpu& cpu, const FlatBus& bus) {
                 // B is decremented before the write, so the port is 0x00FE and not 0x01FE. The
                 // write begins at T-state 12, after 4 for ED, 5 for the opcode and 3 for the
                 // memory read.
                 const Access write{BusCycleKind::PortWrite, 0x00FE, 0xA5, 12};
                 EXPECT_EQ(bus.log.back(), write);
                 EXPECT_EQ(cpu.registers.b(), 0);
                 EXPECT_EQ(cpu.registers.pc, 0x8002);
             }},
            {"INIR with B = 0 transfers 256 bytes", {0xED, 0xB2},
             [](Cpu& cpu, FlatBus& bus) {
                 // B is decremented before it is tested, so 0 wraps to 255 and the loop makes 256
                 // transfers.
                 cpu.registers.bc = 0x00FE;
                 cpu.registers.hl = 0x9000;
                 // The input queue stays empty, so each port read returns this value.
                 bus.port_default = 0x3C;
             },
             256, {21},
             [](const Cpu& cpu, const FlatBus& bus) {
                 // 0x9000 + 256 = 0x9100, with the last byte stored at 0x90FF. PC past the
                 // instruction shows that the 256th step ended the run.
                 EXPECT_EQ(cpu.registers.hl, 0x9100);
                 EXPECT_EQ(bus.memory[0x90FF], 0x3C);
                 EXPECT_EQ(cpu.registers.pc, 0x8002);
             }},
        },
        CpuVariant::Z80);
}

TEST(Prefixed, LdirWithBcZeroCopies65536Bytes) {
    FlatBus bus;
    // With logging on, the two fetches, the read and the write of each iteration would leave
    // 262144 entries.
    bus.logging = false;
    bus.load(0x0000, {0xED, 0xB0});
    // Starts at 2 to keep the instruction itself at addresses 0 and 1.
    for (unsigned a = 0x0002; a < 0x10000; ++a) bus.memory[a] = static_cast<std::uint8_t>(a * 7);
    Cpu cpu;
    cpu.registers.bc = 0;
    cpu.registers.hl = 0x0000;
    // The copy passes over the running LDIR too; with source and destination equal its two bytes
    // survive.
    cpu.registers.de = 0x0000;  // copies every byte onto itself
    std::uint64_t t_states = 0;
    int steps = 0;
    // PC stays at 0 while LDIR repeats and becomes 2 when it ends. The limit of 70000 steps lets a
    // run that does not end fail the count below instead of hanging.
    do {
        t_states += run_step(cpu, bus);
        ++steps;
    } while (cpu.registers.pc == 0x0000 && steps < 70000);
    EXPECT_EQ(steps, 65536);
    // 65535 repeats of 21 and a final 16 make 1376251 T-states.
    EXPECT_EQ(t_states, 65535u * 21 + 16);
    EXPECT_EQ(cpu.registers.bc, 0);
    EXPECT_EQ(cpu.registers.hl, 0);
    // 0x1234 * 7 is 0x7F6C, so the byte must still be 0x6C.
    EXPECT_EQ(bus.memory[0x1234], static_cast<std::uint8_t>(0x1234 * 7));
}

// One SCF or CCF run from flags `f`, with the flags expected after it in the given mode.
struct CarryFlagCase {
    const char* what;
    UndocumentedFlags mode;
    std::uint8_t opcode;  // SCF or CCF
    std::uint8_t f;
    std::uint8_t expected_f;
};

TEST(Prefixed, ScfCcfBits5And3ByMode) {
    const CarryFlagCase cases[] = {
        {"SCF, Combined: bits 5 and 3 from A OR F", UndocumentedFlags::Combined, 0x37, 0x28, 0x29},
        {"SCF, Accumulator: bits 5 and 3 from A only", UndocumentedFlags::Accumulator, 0x37, 0x28, 0x01},
        {"CCF with C set, Accumulator: H set, C clear", UndocumentedFlags::Accumulator, 0x3F, 0x29, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlatBus bus;
        bus.memory[0] = c.opcode;
        Cpu cpu;
        cpu.undocumented_flags = c.mode;
        // This also sets A to 0, so bits 5 and 3 of the result can come from F alone. With F =
        // 0x28, SCF gives 0x28 | 0x01 = 0x29 in Combined mode and 0x01 in Accumulator mode. CCF
        // moves the old carry into H, so 0x29 becomes 0x10.
        cpu.registers.af = c.f;
        run_step(cpu, bus);
        EXPECT_EQ(cpu.registers.f(), c.expected_f);
    }
}

}  // namespace
}  // namespace z80::testing
