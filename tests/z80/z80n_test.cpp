// Z80N instructions on a Next bus test double, from programs assembled by
// binutils (z80-unknown-coff-as -march=z80n); LDIRSCALE, which it does not
// know, is written as bytes.

#include <string>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "z80/next_bus.hpp"

namespace z80::testing {
namespace {

using test_support::assemble_z80n;

// A Z80N on a Next bus with its program at 0x8000. With SP at 0xF000, the first word pushed lands
// at 0xEFFE (low) and 0xEFFF (high), the addresses the stack checks below look at.
struct Machine {
    NextBus bus;
    Cpu cpu{CpuVariant::Z80n};

    explicit Machine(const std::vector<std::uint8_t>& program) {
        bus.load(0x8000, program);
        cpu.registers.pc = 0x8000;
        cpu.registers.sp = 0xF000;
    }
    // Runs one step and checks that the T-states it returns equal the advance of the bus clock, so
    // each test stepping through here checks both counts.
    std::uint32_t run() {
        const std::uint32_t before = bus.clock;
        const std::uint32_t t = run_step(cpu, bus);
        EXPECT_EQ(bus.clock - before, t);
        return t;
    }
};

struct RegisterCase {
    const char* source;
    std::uint16_t af, bc, de, hl;  // before
    std::uint16_t expected_af, expected_bc, expected_de, expected_hl;
    std::uint32_t t_states;
};

// Register-only instructions; F is 0xD7 or 0x00 before, so a stray flag
// change shows.
TEST(Z80n, RegisterInstructions) {
    // TEST ANDs without storing: 0xAA with 0x55 is 0, so F is 0x54 (Z, H, P/V). BSLA uses the low
    // five bits of B: 0x21 shifts by 1 and 0x10 shifts everything out, while BRLC by 0x10 changes
    // nothing. Adding A clears C even when the sum overflows, as 0xFFF0 + 0x80 does; adding an
    // immediate keeps F. PIXELAD takes row D and column E: row 65, column 16 gives 0x4900 + 2.
    // SETAE gives 0x80 shifted right by E AND 7, so 0x0D gives 0x04.
    const RegisterCase cases[] = {
        {"swapnib", 0x12D7, 0, 0, 0, 0x21D7, 0, 0, 0, 8},
        {"mirror", 0x12D7, 0, 0, 0, 0x48D7, 0, 0, 0, 8},
        {"test 0x55", 0xAAD7, 0, 0, 0, 0xAA54, 0, 0, 0, 11},
        {"test 0x81", 0x8000, 0, 0, 0, 0x8090, 0, 0, 0, 11},
        {"bsla de,b", 0x00D7, 0x0400, 0x0001, 0, 0x00D7, 0x0400, 0x0010, 0, 8},
        {"bsla de,b", 0x00D7, 0x2100, 0x0001, 0, 0x00D7, 0x2100, 0x0002, 0, 8},
        {"bsla de,b", 0x00D7, 0x1000, 0xFFFF, 0, 0x00D7, 0x1000, 0x0000, 0, 8},
        {"bsra de,b", 0x00D7, 0x1000, 0x8000, 0, 0x00D7, 0x1000, 0xFFFF, 0, 8},
        {"bsra de,b", 0x00D7, 0x1000, 0x7FFF, 0, 0x00D7, 0x1000, 0x0000, 0, 8},
        {"bsra de,b", 0x00D7, 0x0100, 0x8002, 0, 0x00D7, 0x0100, 0xC001, 0, 8},
        {"bsrl de,b", 0x00D7, 0x1000, 0x8000, 0, 0x00D7, 0x1000, 0x0000, 0, 8},
        {"bsrl de,b", 0x00D7, 0x0F00, 0x8000, 0, 0x00D7, 0x0F00, 0x0001, 0, 8},
        {"bsrf de,b", 0x00D7, 0x0400, 0x0000, 0, 0x00D7, 0x0400, 0xF000, 0, 8},
        {"bsrf de,b", 0x00D7, 0x1000, 0x1234, 0, 0x00D7, 0x1000, 0xFFFF, 0, 8},
        {"brlc de,b", 0x00D7, 0x0100, 0x8001, 0, 0x00D7, 0x0100, 0x0003, 0, 8},
        {"brlc de,b", 0x00D7, 0x1000, 0x8001, 0, 0x00D7, 0x1000, 0x8001, 0, 8},
        {"mul d,e", 0x00D7, 0, 0xFFFF, 0, 0x00D7, 0, 0xFE01, 0, 8},
        {"add hl,a", 0x01D7, 0, 0, 0x00FF, 0x01D6, 0, 0, 0x0100, 8},
        {"add hl,a", 0x01D6, 0, 0, 0x0001, 0x01D6, 0, 0, 0x0002, 8},  // C cleared though no carry
        {"add de,a", 0x80D7, 0, 0xFFF0, 0, 0x80D6, 0, 0x0070, 0, 8},
        {"add bc,a", 0x02D7, 0xFFFF, 0, 0, 0x02D6, 0x0001, 0, 0, 8},
        {"add hl,0x1234", 0x00D7, 0, 0, 0xF000, 0x00D7, 0, 0, 0x0234, 16},
        {"add de,0x1234", 0x00D7, 0, 0x1000, 0, 0x00D7, 0, 0x2234, 0, 16},
        {"add bc,0x1234", 0x00D7, 0x1000, 0, 0, 0x00D7, 0x2234, 0, 0, 16},
        {"pixeldn", 0x00D7, 0, 0, 0x4000, 0x00D7, 0, 0, 0x4100, 8},
        {"pixeldn", 0x00D7, 0, 0, 0x4705, 0x00D7, 0, 0, 0x4025, 8},
        {"pixeldn", 0x00D7, 0, 0, 0x47E0, 0x00D7, 0, 0, 0x4800, 8},
        {"pixeldn", 0x00D7, 0, 0, 0x57FF, 0x00D7, 0, 0, 0x581F, 8},  // row 191 to 192
        {"pixelad", 0x00D7, 0, 0xBFFF, 0, 0x00D7, 0, 0xBFFF, 0x57FF, 8},
        {"pixelad", 0x00D7, 0, 0x0000, 0, 0x00D7, 0, 0x0000, 0x4000, 8},
        {"pixelad", 0x00D7, 0, 0x4110, 0, 0x00D7, 0, 0x4110, 0x4902, 8},
        {"setae", 0x00D7, 0, 0x0000, 0, 0x80D7, 0, 0x0000, 0, 8},
        {"setae", 0x00D7, 0, 0x000D, 0, 0x04D7, 0, 0x000D, 0, 8},
    };
    for (const auto& c : cases) {
        // Several rows share a mnemonic, so the inputs go into the trace too. They print in
        // decimal: 0x12D7 shows as 4823.
        SCOPED_TRACE(std::string(c.source) + " AF " + std::to_string(c.af) + " BC " + std::to_string(c.bc) +
                     " DE " + std::to_string(c.de) + " HL " + std::to_string(c.hl));
        Machine m(assemble_z80n(c.source));
        Registers& g = m.cpu.registers;
        g.af = c.af;
        g.bc = c.bc;
        g.de = c.de;
        g.hl = c.hl;
        EXPECT_EQ(m.run(), c.t_states);
        EXPECT_EQ(g.af, c.expected_af);
        EXPECT_EQ(g.bc, c.expected_bc);
        EXPECT_EQ(g.de, c.expected_de);
        EXPECT_EQ(g.hl, c.expected_hl);
        // The length is derived from the timing: 16 T-states mean a word operand and 4 bytes, 11 a
        // byte operand and 3 bytes, and 8 no operand and 2 bytes. A new row that breaks this
        // pairing needs its own PC check.
        EXPECT_EQ(g.pc, 0x8000 + (c.t_states == 16 ? 4 : c.t_states == 11 ? 3 : 2));
    }
}

TEST(Z80n, ClassicVariantHasNoZ80nInstructions) {
    Machine m(assemble_z80n("mul d,e"));
    // Machine always builds a Z80N, so the variant has to change before the step. MUL would turn
    // 0x0203 into 0x0006; here the opcode only takes its 8 T-states.
    m.cpu.variant = CpuVariant::Z80;
    m.cpu.registers.de = 0x0203;
    EXPECT_EQ(m.run(), 8u);
    EXPECT_EQ(m.cpu.registers.de, 0x0203);
}

TEST(Z80n, IndexPrefixBeforeEdIsIgnored) {
    Machine m({0xDD, 0xED, 0x31});  // DD before ED is ignored: ADD HL,A
    m.cpu.registers.af = 0x0100;
    m.cpu.registers.ix = 0x1000;
    m.cpu.registers.hl = 0x2000;
    // 4 T-states for the prefix and 8 for the instruction. Had the prefix applied, IX would have
    // become 0x1001 and HL stayed as it was.
    EXPECT_EQ(m.run(), 12u);
    EXPECT_EQ(m.cpu.registers.hl, 0x2001);
    EXPECT_EQ(m.cpu.registers.ix, 0x1000);
}

TEST(Z80n, NextregWritesTheRegisterFileAndReports) {
    Machine m(assemble_z80n("nextreg 0x07,0x03\nld a,0x42\nnextreg 0x08,a\nadd hl,a\nadd bc,0x0101"));
    EXPECT_EQ(m.run(), 20u);
    EXPECT_EQ(m.bus.nextreg[0x07], 0x03);
    // The operand packs the register number in the high byte and the value in the low one.
    EXPECT_EQ(m.cpu.z80n_operand, 0x0703);
    // The two extra reads are at the address of v, the report between them.
    const std::vector<Access> tail(m.bus.log.end() - 2, m.bus.log.end());
    // The instruction takes 0x8000 to 0x8003, with v as its last byte.
    EXPECT_EQ(tail[0].address, 0x8003);
    EXPECT_EQ(tail[1].address, 0x8003);
    m.run();
    EXPECT_EQ(m.run(), 17u);
    EXPECT_EQ(m.bus.nextreg[0x08], 0x42);
    EXPECT_EQ(m.cpu.z80n_operand, 0x0842);
    m.run();
    m.run();
    using C = Z80nCommand;
    // The operand latch keeps its last value: the two additions set none, so their reports still
    // carry 0x0842 from the second NEXTREG.
    const std::vector<std::pair<C, std::uint16_t>> reports = {
        {C::NextRegWrite, 0x0703}, {C::NextRegWrite, 0x0842}, {C::AddHlA, 0x0842}, {C::AddBcImmediate, 0x0842}};
    EXPECT_EQ(m.bus.commands, reports);
}

TEST(Z80n, PushImmediateHighByteFirst) {
    Machine m(assemble_z80n("push 0x1234"));
    EXPECT_EQ(m.run(), 23u);
    EXPECT_EQ(m.cpu.registers.sp, 0xEFFE);
    // The immediate is stored high byte first in the program, but on the stack the word has the
    // usual order, low byte at SP.
    EXPECT_EQ(m.bus.memory[0xEFFE], 0x34);
    EXPECT_EQ(m.bus.memory[0xEFFF], 0x12);
    EXPECT_EQ(m.cpu.registers.pc, 0x8004);
    EXPECT_EQ(m.bus.log.back().address, 0x8003);  // the low byte read once more
}

TEST(Z80n, PortInstructions) {
    // Offsets in the assembled image count from the load address, so .org 0x100 places JP (C) at
    // 0x8100.
    Machine m(assemble_z80n("outinb\n.org 0x100\njp (c)"));
    m.bus.memory[0x9000] = 0x5A;
    m.cpu.registers.bc = 0x123B;
    m.cpu.registers.hl = 0x9000;
    EXPECT_EQ(m.run(), 16u);
    // The port write is the last cycle of the step: it starts at clock 12 and its 4 T-states
    // complete the 16.
    const Access write{BusCycleKind::PortWrite, 0x123B, 0x5A, 12};
    EXPECT_EQ(m.bus.log.back(), write);
    EXPECT_EQ(m.cpu.registers.hl, 0x9001);
    // Unlike OUTI, OUTINB leaves B alone.
    EXPECT_EQ(m.cpu.registers.b(), 0x12);

    m.cpu.registers.pc = 0x8100;  // JP (C): next PC 0x8102, port byte 0xFF
    EXPECT_EQ(m.run(), 13u);
    // The port byte replaces PC bits 6 to 13 and clears the six below: 0x8102 AND 0xC000 is
    // 0x8000, plus 0xFF shifted left by 6, 0x3FC0, makes 0xBFC0.
    EXPECT_EQ(m.cpu.registers.pc, 0xBFC0);
}

// The register and flag expectations hold after the last step, and last_t_states is the time of
// that step alone.
struct CopyCase {
    const char* source;
    std::uint8_t a;
    std::uint16_t bc, hl;
    int steps;
    std::vector<std::uint8_t> expected;  // at 0xA000
    std::uint16_t expected_bc, expected_de, expected_hl;
    std::uint8_t expected_f;
    std::uint32_t last_t_states;
};

// Copies from 0x9000 = 11 22 33 44 55 66 77 88 to DE = 0xA000 (filled with
// 0xEE); A is the transparent colour.
TEST(Z80n, CopyInstructions) {
    const std::vector<std::uint8_t> untouched(4, 0xEE);
    // A byte equal to A is skipped, yet DE still advances: with A = 0x22 the second LDIRX byte
    // leaves 0xEE in place. LDDX and LDDRX step HL down but DE up, so LDDRX writes the source
    // reversed. In F, 0x04 means BC is not yet 0, and 0x20 is bit 1 of the byte plus A: 0x11 +
    // 0x11 = 0x22 sets it, 0x33 + 0x22 = 0x55 does not.
    const CopyCase cases[] = {
        {"ldix", 0x00, 5, 0x9000, 1, {0x11, 0xEE}, 4, 0xA001, 0x9001, 0x04 | 0x01, 16},
        {"ldix", 0x11, 5, 0x9000, 1, {0xEE, 0xEE}, 4, 0xA001, 0x9001, 0x04 | 0x20 | 0x01, 16},
        {"lddx", 0x00, 1, 0x9003, 1, {0x44, 0xEE}, 0, 0xA001, 0x9002, 0x01, 16},
        {"ldirx", 0x22, 3, 0x9000, 3, {0x11, 0xEE, 0x33, 0xEE}, 0, 0xA003, 0x9003, 0x01, 16},
        {"lddrx", 0x00, 3, 0x9002, 3, {0x33, 0x22, 0x11, 0xEE}, 0, 0xA003, 0x8FFF, 0x01, 16},
        {".byte 0xED, 0xB6", 0x00, 2, 0x9000, 2, {0x11, 0x22, 0xEE}, 0, 0xA002, 0x9002, 0x01 | 0x20, 16},
        // LDPIRX reads (HL AND 0xFFF8) + (E AND 7) and keeps HL.
        {"ldpirx", 0x00, 3, 0x9005, 3, {0x11, 0x22, 0x33, 0xEE}, 0, 0xA003, 0x9005, 0x01 | 0x20, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " A " + std::to_string(c.a));
        Machine m(assemble_z80n(c.source));
        m.bus.load(0x9000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        m.bus.load(0xA000, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
        Registers& g = m.cpu.registers;
        // F starts with S, Z and C set; the check on F below expects all three to survive the
        // copy.
        g.af = static_cast<std::uint16_t>((c.a << 8) | 0xC1);
        g.bc = c.bc;
        g.de = 0xA000;
        g.hl = c.hl;
        std::uint32_t t = 0;
        for (int i = 0; i < c.steps; ++i) {
            t = m.run();
            // A repeating step takes 21 T-states and the one that ends the loop 16, so a count of
            // 3 runs as 21, 21, 16.
            if (i + 1 < c.steps) {
                EXPECT_EQ(t, 21u) << "repeat " << i;
            }
        }
        EXPECT_EQ(t, c.last_t_states);
        // The length of the expected list sets the window. Its closing 0xEE shows that nothing was
        // written past the last byte.
        EXPECT_EQ(std::vector<std::uint8_t>(m.bus.memory.begin() + 0xA000,
                                            m.bus.memory.begin() + 0xA000 + c.expected.size()),
                  c.expected);
        EXPECT_EQ(g.bc, c.expected_bc);
        EXPECT_EQ(g.de, c.expected_de);
        EXPECT_EQ(g.hl, c.expected_hl);
        EXPECT_EQ(g.f(), static_cast<std::uint8_t>(0xC0 | c.expected_f));
        // A repeat leaves PC on the instruction; reaching 0x8002 shows the loop has ended.
        EXPECT_EQ(g.pc, 0x8002);
    }
}

TEST(Z80n, LdwsStepsLAndDWithoutCarries) {
    Machine m(assemble_z80n("ldws"));
    m.bus.memory[0x90FF] = 0x5C;
    Registers& g = m.cpu.registers;
    g.af = 0x0000;
    g.hl = 0x90FF;
    // Both L and D start at 0xFF, so each wraps to 0 and a carry into H, or a changed E, would
    // show. F starts at 0, so the flags expected below all come from the instruction.
    g.de = 0xFF10;
    EXPECT_EQ(m.run(), 14u);
    EXPECT_EQ(m.bus.memory[0xFF10], 0x5C);
    EXPECT_EQ(g.hl, 0x9000);
    EXPECT_EQ(g.de, 0x0010);
    EXPECT_EQ(g.f(), flag::Z | flag::H | flag::C);
}

// With NextREG 0xC0 bit 3 set, the NMI keeps its return address in NextREG
// 0xC2/0xC3 instead of the stack, and RETN takes it from there; RETI reports
// to the bus and never substitutes.
TEST(Z80n, StacklessNmiAndRetn) {
    Machine m(assemble_z80n("nextreg 0xC0,0x08\nnop\n.org 0x66\nretn"));
    // The NMI enters at 0x0066, outside the assembled image, so a jump there leads to the RETN
    // that .org 0x66 placed at 0x8066.
    m.bus.load(0x0066, {0xC3, 0x66, 0x80});  // JP 0x8066
    m.bus.memory[0xEFFE] = 0xAA;
    m.bus.memory[0xEFFF] = 0xBB;
    m.cpu.registers.iff1 = m.cpu.registers.iff2 = true;
    m.run();
    // Requested only after the NEXTREG has run, so that the setting is in force when the NMI is
    // answered.
    request_nmi(m.cpu);
    m.run();                      // NOP at 0x8004; NMI accepted
    EXPECT_EQ(m.run(), 11u);      // the response
    // SP still drops by 2 although memory is untouched, and RETN raises it again, so the stack
    // stays balanced in both modes.
    EXPECT_EQ(m.cpu.registers.sp, 0xEFFE);
    EXPECT_EQ(m.bus.memory[0xEFFE], 0xAA);  // nothing written to the stack
    EXPECT_EQ(m.bus.memory[0xEFFF], 0xBB);
    // Low byte in 0xC2, high byte in 0xC3: together 0x8005, the address after the NOP.
    EXPECT_EQ(m.bus.nextreg[0xC2], 0x05);
    EXPECT_EQ(m.bus.nextreg[0xC3], 0x80);
    EXPECT_TRUE(m.bus.return_captured);
    m.run();                      // JP 0x8066
    EXPECT_EQ(m.run(), 14u);      // RETN
    EXPECT_EQ(m.cpu.registers.pc, 0x8005);
    EXPECT_EQ(m.cpu.registers.sp, 0xF000);
    EXPECT_TRUE(m.cpu.registers.iff1);
    EXPECT_FALSE(m.bus.return_captured);

    // Without the setting the NMI uses the stack.
    m.bus.nextreg[0xC0] = 0;
    // RETN left PC at 0x8005. The first step runs the one-byte instruction there and accepts the
    // NMI, the second responds and pushes 0x8006.
    request_nmi(m.cpu);
    m.run();
    m.run();
    EXPECT_EQ(m.bus.memory[0xEFFE] | (m.bus.memory[0xEFFF] << 8), 0x8006);
}

TEST(Z80n, RetiReportsAndPopsTheStack) {
    Machine m(assemble_z80n("reti"));
    m.bus.nextreg[0xC0] = 0x08;
    // Sets up the state in which a RETN would take the captured address. RETI must still pop
    // 0x1234 from the stack and leave the capture in place.
    m.bus.return_captured = true;
    m.bus.load(0xF000, {0x34, 0x12});
    EXPECT_EQ(m.run(), 14u);
    EXPECT_EQ(m.cpu.registers.pc, 0x1234);
    EXPECT_EQ(m.bus.reti_count, 1u);
    EXPECT_TRUE(m.bus.return_captured);
}

struct AcknowledgeCase {
    const char* what;
    InterruptMode mode;
    std::uint8_t data;
    std::uint16_t handler;
    std::uint32_t t_states;
};

// The byte on the data bus: the vector in mode 2, and in mode 0 an opcode
// executed with the acknowledge as its fetch.
TEST(Z80n, InterruptAcknowledgeData) {
    // In mode 2, I = 0x90 and vector 0x20 point to 0x9020, which holds 0x4321 low byte first. In
    // mode 0 the RST takes its usual 11 T-states plus 2 for the acknowledge.
    const AcknowledgeCase cases[] = {
        {"mode 2 reads the handler at I*256+vector", InterruptMode::Mode2, 0x20, 0x4321, 19},
        {"mode 0 executes RST 8 from the data bus", InterruptMode::Mode0, 0xCF, 0x0008, 13},
        {"mode 0 executes RST 38 for 0xFF", InterruptMode::Mode0, 0xFF, 0x0038, 13},
        {"mode 1 ignores the data", InterruptMode::Mode1, 0xCF, 0x0038, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m({0x00, 0x00});
        m.bus.ack_data = c.data;
        m.bus.load(0x9020, {0x21, 0x43});
        m.cpu.registers.i = 0x90;
        m.cpu.registers.interrupt_mode = c.mode;
        m.cpu.registers.iff1 = m.cpu.registers.iff2 = true;
        m.bus.int_line = true;
        // The NOP runs first and the interrupt is accepted at its end; the next step is the
        // response, which pushes 0x8001.
        m.run();
        EXPECT_EQ(m.run(), c.t_states);
        EXPECT_EQ(m.cpu.registers.pc, c.handler);
        EXPECT_EQ(m.bus.memory[0xEFFE] | (m.bus.memory[0xEFFF] << 8), 0x8001);
        EXPECT_FALSE(m.cpu.registers.iff1);
        // The line is still high here, so it is the cleared IFF1 that prevents a second
        // acceptance.
        EXPECT_EQ(m.cpu.signals & signal::int_accepted, 0u);  // no acceptance after the response
    }
}

}  // namespace
}  // namespace z80::testing
