/*
 * Writes and reads the processor element of a savestate as a plain sequence of values without
 * field names, so the reading side must take them in exactly the order and width in which the
 * writing side puts them. Optional parts and bus cycles vary in length: a tag or the cycle kind
 * comes first and decides what follows.
 */
#include "z80/cpu_state.hpp"

#include "common/state_values.hpp"

namespace z80 {
namespace {

// Each count is the number of enumerators, numbered from 0, so the 8 bus cycle kinds are 0 to 7.
// Adding an enumerator means raising its count here.
constexpr std::uint32_t kBusCycleKinds = 8;
constexpr std::uint32_t kMachineCycles = 7;
constexpr std::uint32_t kClockEdges = 2;
constexpr std::uint32_t kCpuVariants = 2;
constexpr std::uint32_t kIndexStates = 3;
constexpr std::uint32_t kInstructionSets = 4;
constexpr std::uint32_t kAluOps = 16;
constexpr std::uint32_t kUndocumentedFlagModes = 2;
constexpr std::uint32_t kInterruptModes = 3;
constexpr std::uint32_t kZ80nCommands = 25;

template <typename Enum>
void write_enum(common::StateWriter& out, Enum value) {
    out.variant(static_cast<std::uint32_t>(value));
}

// The cast does no checking of its own, so `variants` must be the count that belongs to Enum.
template <typename Enum>
Enum read_enum(common::StateReader& in, std::uint32_t variants) {
    return static_cast<Enum>(in.variant(variants));
}

// Shared by write_cycle and read_cycle so that both agree on whether the value byte is present.
bool carries_value(BusCycleKind kind) { return kind == BusCycleKind::MemoryWrite || kind == BusCycleKind::PortWrite; }

void write_cycle(common::StateWriter& out, const BusCycle& cycle) {
    write_enum(out, cycle.kind);
    out.u16(cycle.address);
    // A memory write of 0x12 to 0x4000 gives kind 2, 0x4000, 0x12; a memory read ends after the
    // address, and its value comes back as the default 0.
    if (carries_value(cycle.kind)) out.u8(cycle.value);
}

BusCycle read_cycle(common::StateReader& in) {
    BusCycle cycle;
    cycle.kind = read_enum<BusCycleKind>(in, kBusCycleKinds);
    cycle.address = in.u16();
    if (carries_value(cycle.kind)) cycle.value = in.u8();
    return cycle;
}

void write_registers(common::StateWriter& out, const Registers& r) {
    for (const std::uint16_t pair :
         {r.pc, r.sp, r.af, r.bc, r.de, r.hl, r.af_alt, r.bc_alt, r.de_alt, r.hl_alt, r.ix, r.iy, r.wz}) {
        out.u16(pair);
    }
    out.u8(r.i);
    out.u8(r.r);
    write_enum(out, r.interrupt_mode);
    out.boolean(r.iff1);
    out.boolean(r.iff2);
}

Registers read_registers(common::StateReader& in) {
    Registers r;
    // Pointers are needed because the elements of a braced list are const copies; the order
    // repeats that of write_registers.
    for (std::uint16_t* pair : {&r.pc, &r.sp, &r.af, &r.bc, &r.de, &r.hl, &r.af_alt, &r.bc_alt, &r.de_alt,
                                &r.hl_alt, &r.ix, &r.iy, &r.wz}) {
        *pair = in.u16();
    }
    r.i = in.u8();
    r.r = in.u8();
    r.interrupt_mode = read_enum<InterruptMode>(in, kInterruptModes);
    r.iff1 = in.boolean();
    r.iff2 = in.boolean();
    return r;
}

}  // namespace

void Cpu::serialize(common::StateWriter& out, bool int_active, std::uint32_t frame_ts) const {
    out.option_tag(opened_cycle.has_value());
    if (opened_cycle) write_cycle(out, *opened_cycle);
    out.option_tag(finished_cycle.has_value());
    if (finished_cycle) {
        write_cycle(out, finished_cycle->first);
        out.u32(finished_cycle->second);
    }
    out.u32(cycle_t_states);
    out.u32(cycle_waits);
    // The whole word is saved, so the flags-written bit, and with it the Q latch that SCF and CCF
    // read, survives a restore.
    out.u32(signals);
    write_registers(out, registers);
    write_enum(out, machine_cycle);
    out.u8(t_state);
    write_enum(out, clock_edge);
    write_enum(out, variant);
    write_enum(out, index_state);
    out.u8(data_latch);
    out.u8(ir);
    write_enum(out, instruction_set);
    out.u8(machine_cycles);
    out.u8(resumed_cycle);
    out.u16(tmp_addr);
    out.u16(address);
    out.u8(data_out);
    out.u8(data_bus);
    out.u32(wait_states);
    out.u8(read_to_reg_r);
    write_enum(out, alu_op_r);
    out.u8(bus_a);
    out.u8(bus_b);
    write_enum(out, undocumented_flags);
    out.u16(z80n_operand);
    out.option_tag(last_command.has_value());
    if (last_command) write_enum(out, *last_command);
    out.boolean(int_active);
    out.u32(frame_ts);
}

common::Result<CpuElement> Cpu::deserialize(common::StateReader& in) {
    CpuElement element;
    Cpu& cpu = element.cpu;
    if (in.option_tag()) cpu.opened_cycle = read_cycle(in);
    if (in.option_tag()) {
        const BusCycle cycle = read_cycle(in);
        // These T-states are still owed to the clock; the first step after the restore adds them.
        cpu.finished_cycle = std::pair{cycle, in.u32()};
    }
    cpu.cycle_t_states = in.u32();
    cpu.cycle_waits = in.u32();
    cpu.signals = in.u32();
    cpu.registers = read_registers(in);
    cpu.machine_cycle = read_enum<MachineCycle>(in, kMachineCycles);
    cpu.t_state = in.u8();
    cpu.clock_edge = read_enum<ClockEdge>(in, kClockEdges);
    cpu.variant = read_enum<CpuVariant>(in, kCpuVariants);
    cpu.index_state = read_enum<IndexState>(in, kIndexStates);
    cpu.data_latch = in.u8();
    cpu.ir = in.u8();
    cpu.instruction_set = read_enum<InstructionSet>(in, kInstructionSets);
    cpu.machine_cycles = in.u8();
    cpu.resumed_cycle = in.u8();
    cpu.tmp_addr = in.u16();
    cpu.address = in.u16();
    cpu.data_out = in.u8();
    cpu.data_bus = in.u8();
    cpu.wait_states = in.u32();
    cpu.read_to_reg_r = in.u8();
    cpu.alu_op_r = read_enum<AluOp>(in, kAluOps);
    cpu.bus_a = in.u8();
    cpu.bus_b = in.u8();
    cpu.undocumented_flags = read_enum<UndocumentedFlags>(in, kUndocumentedFlagModes);
    cpu.z80n_operand = in.u16();
    if (in.option_tag()) cpu.last_command = read_enum<Z80nCommand>(in, kZ80nCommands);
    element.int_active = in.boolean();
    element.frame_ts = in.u32();
    // The reads above are not checked one by one; the reader is passed along with the element, and
    // the Result is formed from both.
    return common::decoded(in, element);
}

}  // namespace z80
