/*
 * Puts a processor record into a defined state and turns its enum values into text. The boundary
 * routine is the base: reset and the PC change run it before their own assignments, some of which
 * replace what it wrote. The name functions share one bounds-checked table lookup and touch no
 * processor state.
 */
#include "z80/cpu.hpp"

#include <array>

namespace z80 {

// The values match the default member initializers of Cpu, so a newly built record is already at a
// boundary. Registers, the address field and z80n_operand are left alone.
void set_boundary(Cpu& cpu) {
    cpu.opened_cycle.reset();
    // The next step would take this cycle's length as T-states its clock has not absorbed; a
    // leftover of 4 would make that step 4 T-states longer.
    cpu.finished_cycle.reset();
    cpu.cycle_t_states = 0;
    cpu.cycle_waits = 0;
    cpu.machine_cycle = MachineCycle::M1;
    cpu.t_state = 1;
    cpu.clock_edge = ClockEdge::Falling;
    cpu.index_state = IndexState::None;
    cpu.data_latch = 0;
    cpu.ir = 0;
    cpu.instruction_set = InstructionSet::Base;
    cpu.machine_cycles = 1;
    cpu.resumed_cycle = 1;
    cpu.tmp_addr = 0;
    cpu.data_out = 0;
    cpu.data_bus = 0;
    cpu.wait_states = 0;
    cpu.read_to_reg_r = 0;
    cpu.alu_op_r = AluOp::Add;
    cpu.bus_a = 0;
    cpu.bus_b = 0;
    cpu.last_command.reset();
    cpu.signals &= ~signal::ei_executed;
}

void reset(Cpu& cpu) {
    set_boundary(cpu);
    // set_boundary clears just the EI bit. A HALT or an accepted interrupt left here would keep
    // the next step from fetching at PC 0.
    cpu.signals = 0;
    reset_registers(cpu.registers);
    cpu.z80n_operand = 0;
    cpu.address = 0;
}

void reset_registers(Registers& r) {
    r.pc = 0;
    r.sp = 0xFFFF;
    r.af = 0xFFFF;
    r.af_alt = 0xFFFF;
    r.i = 0;
    r.r = 0;
    r.interrupt_mode = InterruptMode::Mode0;
    r.iff1 = false;
    r.iff2 = false;
}

void set_pc(Cpu& cpu, std::uint16_t value) {
    if (cpu.registers.pc == value) return;
    // The ALU latches (read_to_reg_r, alu_op_r) keep their values.
    const std::uint8_t read_to_reg_r = cpu.read_to_reg_r;
    const AluOp alu_op_r = cpu.alu_op_r;
    const std::uint32_t signals = cpu.signals;
    set_boundary(cpu);
    cpu.read_to_reg_r = read_to_reg_r;
    cpu.alu_op_r = alu_op_r;
    // Uses the saved word because set_boundary has cleared the EI bit. The mask drops
    // flags_written and ir_loaded, so q_latch then gives 0: 0x100001 (halted, flags written)
    // becomes 0x000001.
    cpu.signals = signals & (signal::halted | signal::int_line | signal::nmi_pending | signal::ei_executed |
                             signal::nmi_accepted | signal::int_accepted);
    cpu.registers.pc = value;
    cpu.address = value;
    cpu.z80n_operand = 0;
}

namespace {

// The index is the enumerator's value, so each table must keep the declaration order of its enum.
// An index past the end gives an empty view instead of a read outside the table.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, unsigned index) {
    return index < N ? names[index] : std::string_view{};
}

}  // namespace

std::string_view name(BusCycleKind kind) {
    static constexpr std::array<std::string_view, 8> names = {
        "OpcodeFetch", "MemoryRead", "MemoryWrite", "PortRead",
        "PortWrite",   "Refresh",    "Internal",    "InterruptAcknowledge"};
    return pick(names, static_cast<unsigned>(kind));
}

std::string_view name(MachineCycle cycle) {
    static constexpr std::array<std::string_view, 7> names = {
        "M1", "M2", "M3", "M4", "M5", "IndexDisplacement", "IndexAddition"};
    return pick(names, static_cast<unsigned>(cycle));
}

std::string_view name(ClockEdge edge) {
    static constexpr std::array<std::string_view, 2> names = {"Rising", "Falling"};
    return pick(names, static_cast<unsigned>(edge));
}

std::string_view name(CpuVariant variant) {
    static constexpr std::array<std::string_view, 2> names = {"Z80", "Z80n"};
    return pick(names, static_cast<unsigned>(variant));
}

std::string_view name(IndexState state) {
    static constexpr std::array<std::string_view, 3> names = {"None", "Ix", "Iy"};
    return pick(names, static_cast<unsigned>(state));
}

std::string_view name(InstructionSet set) {
    static constexpr std::array<std::string_view, 4> names = {"Base", "Cb", "Ed", "DdFd"};
    return pick(names, static_cast<unsigned>(set));
}

std::string_view name(AluOp op) {
    static constexpr std::array<std::string_view, 16> names = {
        "Add", "Adc", "Sub", "Sbc", "And", "Xor", "Or",  "Cp",
        "Rotate", "Bit", "Set", "Res", "Daa", "Rld", "Rrd", "None"};
    return pick(names, static_cast<unsigned>(op));
}

std::string_view name(UndocumentedFlags mode) {
    static constexpr std::array<std::string_view, 2> names = {"Combined", "Accumulator"};
    return pick(names, static_cast<unsigned>(mode));
}

std::string_view name(Z80nCommand command) {
    // JpC is command 20 and must stay at index 20; a command inserted in the enum needs its name
    // at the same position here and a larger array size.
    static constexpr std::array<std::string_view, 25> names = {
        "NextRegWrite",   "MulDe",          "AddHlA",           "AddDeA",
        "AddBcA",         "SwapNibbleA",    "PixelDown",        "SetAE",
        "PixelAddress",   "MirrorA",        "LdPirx",           "AddHlImmediate",
        "AddDeImmediate", "AddBcImmediate", "LdirScale",        "BslaDeB",
        "BsraDeB",        "BsrlDeB",        "BsrfDeB",          "BrlcDeB",
        "JpC",            "NmiAcknowledgeLow", "NmiAcknowledgeHigh", "ReturnFromNmiLow",
        "ReturnFromNmiHigh"};
    return pick(names, static_cast<unsigned>(command));
}

std::string_view name(InterruptMode mode) {
    static constexpr std::array<std::string_view, 3> names = {"Mode0", "Mode1", "Mode2"};
    return pick(names, static_cast<unsigned>(mode));
}

}  // namespace z80
