#pragma once
// The processor's persistent record (`Cpu`) and the per-step working record
// (`ExecState`). Outside a step the cycle-level fields of `Cpu` always hold
// their instruction-boundary values.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "z80/registers.hpp"

namespace common {
class StateReader;
class StateWriter;
}  // namespace common

namespace z80 {

struct CpuElement;

enum class BusCycleKind : std::uint8_t {
    OpcodeFetch = 0,
    MemoryRead = 1,
    MemoryWrite = 2,
    PortRead = 3,
    PortWrite = 4,
    Refresh = 5,
    Internal = 6,
    InterruptAcknowledge = 7,
};

// One bus cycle: kind, data byte (writes only) and address or port.
struct BusCycle {
    BusCycleKind kind = BusCycleKind::OpcodeFetch;
    std::uint8_t value = 0;
    std::uint16_t address = 0;

    bool operator==(const BusCycle&) const = default;
};

enum class MachineCycle : std::uint8_t { M1 = 0, M2, M3, M4, M5, IndexDisplacement, IndexAddition };
enum class ClockEdge : std::uint8_t { Rising = 0, Falling = 1 };
enum class CpuVariant : std::uint8_t { Z80 = 0, Z80n = 1 };
enum class IndexState : std::uint8_t { None = 0, Ix = 1, Iy = 2 };
enum class InstructionSet : std::uint8_t { Base = 0, Cb = 1, Ed = 2, DdFd = 3 };
enum class AluOp : std::uint8_t {
    Add = 0, Adc, Sub, Sbc, And, Xor, Or, Cp, Rotate, Bit, Set, Res, Daa, Rld, Rrd, None,
};
enum class UndocumentedFlags : std::uint8_t { Combined = 0, Accumulator = 1 };
enum class Z80nCommand : std::uint8_t {
    NextRegWrite = 0, MulDe, AddHlA, AddDeA, AddBcA, SwapNibbleA, PixelDown, SetAE, PixelAddress,
    MirrorA, LdPirx, AddHlImmediate, AddDeImmediate, AddBcImmediate, LdirScale, BslaDeB, BsraDeB,
    BsrlDeB, BsrfDeB, BrlcDeB, JpC, NmiAcknowledgeLow, NmiAcknowledgeHigh, ReturnFromNmiLow,
    ReturnFromNmiHigh,
};

// Bits of `Cpu::signals`.
namespace signal {
inline constexpr std::uint32_t halted = 1u << 0;
inline constexpr std::uint32_t int_line = 1u << 1;
inline constexpr std::uint32_t nmi_pending = 1u << 2;
inline constexpr std::uint32_t ei_executed = 1u << 17;   // never set between steps
inline constexpr std::uint32_t nmi_accepted = 1u << 18;  // respond at the next step
inline constexpr std::uint32_t int_accepted = 1u << 19;  // respond at the next step
// Latches of the last instruction: it wrote F (Q = F, else Q = 0), and it was
// LD A,I or LD A,R.
inline constexpr std::uint32_t flags_written = 1u << 20;
inline constexpr std::uint32_t ir_loaded = 1u << 21;
}  // namespace signal

// Field order is binding for savestates.
struct Cpu {
    std::optional<BusCycle> opened_cycle;
    std::optional<std::pair<BusCycle, std::uint32_t>> finished_cycle;
    std::uint32_t cycle_t_states = 0;
    std::uint32_t cycle_waits = 0;
    std::uint32_t signals = 0;
    Registers registers;
    MachineCycle machine_cycle = MachineCycle::M1;
    std::uint8_t t_state = 1;
    ClockEdge clock_edge = ClockEdge::Falling;
    CpuVariant variant = CpuVariant::Z80;
    IndexState index_state = IndexState::None;
    std::uint8_t data_latch = 0;
    std::uint8_t ir = 0;
    InstructionSet instruction_set = InstructionSet::Base;
    std::uint8_t machine_cycles = 1;
    std::uint8_t resumed_cycle = 1;
    std::uint16_t tmp_addr = 0;
    std::uint16_t address = 0;
    std::uint8_t data_out = 0;
    std::uint8_t data_bus = 0;
    std::uint32_t wait_states = 0;
    std::uint8_t read_to_reg_r = 0;
    AluOp alu_op_r = AluOp::Add;
    std::uint8_t bus_a = 0;
    std::uint8_t bus_b = 0;
    UndocumentedFlags undocumented_flags = UndocumentedFlags::Combined;
    std::uint16_t z80n_operand = 0;
    std::optional<Z80nCommand> last_command;

    explicit Cpu(CpuVariant v = CpuVariant::Z80) : variant(v) {}

    // The savestate's processor element (z80/cpu_state.hpp): this record,
    // then the interrupt-active flag and the frame T-state.
    void serialize(common::StateWriter& out, bool int_active, std::uint32_t frame_ts) const;
    static common::Result<CpuElement> deserialize(common::StateReader& in);

    bool operator==(const Cpu&) const = default;
};

// What a step keeps beside `Cpu`, which the executors work on in place for
// the registers: the step's signal bits (which serve as its status) and the
// address field live here until the step ends and are then stored into
// `Cpu`; the index selector and the displacement-taken state are the
// executors' compile-time parameters.
struct ExecState {
    // T-states of the last cycle performed that the clock has not absorbed
    // yet (0 = none); only its length matters to the clock. On a bus without
    // waits, the T-states of all cycles so far.
    std::uint32_t finished_t_states = 0;
    // The step's signal bits. Until the step ends `Cpu::signals` holds them
    // as the step found them: their flags-written bit is the Q latch of the
    // previous instruction, which SCF and CCF read.
    std::uint32_t signals = 0;
    // The address field: the last cycle's address, IR after a refresh.
    std::uint16_t address = 0;
};

// Reset: registers as after /RESET; BC, DE, HL, alternates, IX, IY and WZ kept;
// `variant` and `undocumented_flags` untouched.
void reset(Cpu& cpu);
// The register values of a reset alone: PC 0, SP, AF and AF' 0xFFFF, I and
// R 0, IM 0, interrupts disabled.
void reset_registers(Registers& r);

// Moves PC to `value`, abandoning the instruction in progress: the next step
// fetches an opcode there. Signal bits 0-2 and 17-19 stay, so a halted CPU
// stays halted. Nothing happens when PC already holds `value`.
void set_pc(Cpu& cpu, std::uint16_t value);

// Establishes the boundary values of the cycle-level fields (after outside
// register writes, snapshot loads and the like).
void set_boundary(Cpu& cpu);

inline bool halted(const Cpu& cpu) { return (cpu.signals & signal::halted) != 0; }
// Whether the next step runs the instruction at PC: not a HALT cycle, not an
// interrupt response.
inline bool instruction_next(const Cpu& cpu) {
    return (cpu.signals & (signal::halted | signal::nmi_accepted | signal::int_accepted)) == 0;
}
inline void set_halted(Cpu& cpu, bool on) {
    cpu.signals = on ? (cpu.signals | signal::halted) : (cpu.signals & ~signal::halted);
}
inline void set_interrupts_enabled(Cpu& cpu, bool on) {
    cpu.registers.iff1 = on;
    cpu.registers.iff2 = on;
}
inline void set_iff(Cpu& cpu, bool iff1, bool iff2) {
    cpu.registers.iff1 = iff1;
    cpu.registers.iff2 = iff2;
}
// Raises the NMI; it is accepted at the end of the next instruction.
inline void request_nmi(Cpu& cpu) { cpu.signals |= signal::nmi_pending; }

// Whether the steps ahead are HALT cycles until an interrupt arrives: halted,
// with no NMI or INT pending, accepted or on the line.
inline bool idle_in_halt(const Cpu& cpu) {
    constexpr std::uint32_t responses =
        signal::nmi_pending | signal::nmi_accepted | signal::int_accepted | signal::int_line;
    return halted(cpu) && (cpu.signals & responses) == 0;
}
// R and the address field as `count` more HALT cycles leave them.
inline void count_halt_cycles(Cpu& cpu, std::uint32_t count) {
    Registers& r = cpu.registers;
    r.r = static_cast<std::uint8_t>((r.r & 0x80) | ((r.r + count) & 0x7F));
    cpu.address = static_cast<std::uint16_t>((r.i << 8) | r.r);
}

// The Q latch: F when the last instruction wrote the flags, else 0.
inline std::uint8_t q_latch(const Cpu& cpu) {
    return (cpu.signals & signal::flags_written) ? cpu.registers.f() : 0;
}

// Variant names as the JSON state dump prints them.
std::string_view name(BusCycleKind kind);
std::string_view name(MachineCycle cycle);
std::string_view name(ClockEdge edge);
std::string_view name(CpuVariant variant);
std::string_view name(IndexState state);
std::string_view name(InstructionSet set);
std::string_view name(AluOp op);
std::string_view name(UndocumentedFlags mode);
std::string_view name(Z80nCommand command);
std::string_view name(InterruptMode mode);

}  // namespace z80
