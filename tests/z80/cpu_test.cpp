// Moving PC from outside: the instruction in progress is abandoned, the
// ALU latches, registers and signal bits 0-2 and 17-19 stay.

#include "z80/cpu.hpp"

#include <gtest/gtest.h>

namespace z80 {
namespace {

// A processor stopped inside an instruction with a memory write open. The fields that a restart
// resets hold other values here, so one that was left alone would show. Both tests build it
// afresh, which also makes it the reference for "unchanged".
Cpu mid_instruction() {
    Cpu cpu(CpuVariant::Z80n);
    cpu.opened_cycle = BusCycle{BusCycleKind::MemoryWrite, 0x5A, 0x4000};
    cpu.cycle_t_states = 3;
    cpu.signals = signal::halted | signal::int_line | signal::int_accepted | signal::flags_written;
    cpu.registers.pc = 0x8000;
    cpu.registers.bc = 0x1234;
    cpu.machine_cycle = MachineCycle::M3;
    cpu.t_state = 3;
    cpu.clock_edge = ClockEdge::Rising;
    cpu.index_state = IndexState::Iy;
    cpu.instruction_set = InstructionSet::DdFd;
    cpu.data_latch = 0x11;
    cpu.tmp_addr = 0xCAFE;
    cpu.read_to_reg_r = 6;
    cpu.alu_op_r = AluOp::Xor;
    cpu.z80n_operand = 0x07FF;
    cpu.last_command = Z80nCommand::MulDe;
    return cpu;
}

TEST(CpuSetPc, AnotherAddressRestartsAtAnOpcodeFetch) {
    Cpu cpu = mid_instruction();
    set_pc(cpu, 0xBE00);
    EXPECT_EQ(cpu.registers.pc, 0xBE00);
    // The address latch follows the new PC, ready for the opcode fetch.
    EXPECT_EQ(cpu.address, 0xBE00);
    // Of the four signals set before, flags_written alone is dropped.
    EXPECT_EQ(cpu.signals, signal::halted | signal::int_line | signal::int_accepted);
    EXPECT_FALSE(cpu.opened_cycle);
    EXPECT_FALSE(cpu.last_command);
    EXPECT_EQ(cpu.cycle_t_states, 0u);
    EXPECT_EQ(cpu.machine_cycle, MachineCycle::M1);
    EXPECT_EQ(cpu.t_state, 1);
    EXPECT_EQ(cpu.clock_edge, ClockEdge::Falling);
    EXPECT_EQ(cpu.index_state, IndexState::None);
    EXPECT_EQ(cpu.instruction_set, InstructionSet::Base);
    EXPECT_EQ(cpu.data_latch, 0);
    EXPECT_EQ(cpu.tmp_addr, 0);
    EXPECT_EQ(cpu.z80n_operand, 0);
    EXPECT_EQ(cpu.read_to_reg_r, 6) << "the ALU latches stay";
    EXPECT_EQ(cpu.alu_op_r, AluOp::Xor);
    EXPECT_EQ(cpu.registers.bc, 0x1234);
}

TEST(CpuSetPc, TheSameAddressChangesNothing) {
    Cpu cpu = mid_instruction();
    // 0x8000 is the PC that mid_instruction() sets, so the instruction in progress must go on: the
    // whole processor is compared, open cycle and latches included.
    set_pc(cpu, 0x8000);
    EXPECT_EQ(cpu, mid_instruction());
}

}  // namespace
}  // namespace z80
