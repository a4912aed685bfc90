#pragma once
// The instruction step: the only entry into the core from a machine. One call
// performs an NMI response, an INT response, one HALT cycle or one complete
// instruction with all its prefixes, and returns its T-states (wait states
// included); the machine's frame clock has advanced by the same amount.

#include <cstdint>
#include <type_traits>

#include "common/inline.hpp"
#include "z80/alu.hpp"
#include "z80/bus.hpp"
#include "z80/cpu.hpp"

namespace z80 {

// Executes one step on `Cpu`: the registers and the Z80N operand are worked
// on where they live, the signal bits and the address field in the step
// record (`ExecState`) until the step ends. Index selector `Sel` of the
// executors: 0 IX, 1 IY, 2 HL.
template <Z80Bus B>
class Executor {
public:
    Executor(B& bus, Cpu& cpu, std::uint32_t clock);

    void run();
    // Stores the step's signals and address field; returns the clock at the
    // step's end.
    std::uint32_t finish(std::uint32_t start);
    const BusHandle& handle() const { return h_; }

private:
    // Rare parts (the instructions under an index prefix, the Z80N set, the
    // NMI response) run out of line on a copy of the executor, whose handle
    // and step record come back after: the step's own executor never has its
    // address taken, so the compiler keeps its fields in registers.
    template <auto Part, class... Args>
    auto cold(Args... args);
    template <auto Part, class... Args>
    [[gnu::noinline]] static auto run_cold(Executor& copy, Args... args);

    // Bus cycles (ops_cycles.hpp).
    std::uint32_t begin_cycle(BusCycle cycle, std::uint32_t length);  // returns the waits
    void extend(std::uint32_t t_states);
    void increment_r();
    std::uint8_t fetch_opcode();
    std::uint8_t read(std::uint16_t address, std::uint32_t length = 3);
    void write(std::uint16_t address, std::uint8_t value, std::uint32_t length = 3);
    std::uint8_t in(std::uint16_t port, std::uint32_t length = 4);
    void out(std::uint16_t port, std::uint8_t value);
    void internal(std::uint32_t length);
    std::uint16_t read_pc_word();
    std::uint8_t read_pc_byte();
    void push(std::uint16_t value);
    std::uint16_t pop();

    // Registers and flags.
    QUORLAN_ALWAYS_INLINE Registers& r() { return cpu_.registers; }
    QUORLAN_ALWAYS_INLINE std::uint8_t f() { return cpu_.registers.f(); }
    QUORLAN_ALWAYS_INLINE bool z80n() const { return cpu_.variant == CpuVariant::Z80n; }
    void set_flags(std::uint8_t value);
    template <int Sel> std::uint16_t& xy();
    template <int Sel> std::uint8_t get8(unsigned index);
    template <int Sel> void set8(unsigned index, std::uint8_t value);
    template <int Sel> std::uint16_t& pair(unsigned index);
    std::uint16_t& stack_pair(unsigned index);
    bool condition(unsigned code);
    void alu_a(AluOp op, std::uint8_t operand);
    std::uint8_t inc_dec(AluOp op, std::uint8_t value);
    std::uint16_t add16(std::uint16_t a, std::uint16_t b);
    void adc_sbc_hl(AluOp op, std::uint16_t operand);

    // Step phases (this header).
    void accept_interrupts();
    void nmi_response();
    bool int_response(std::uint8_t& opcode);
    void halt_cycle();

    // Instruction pages.
    template <int Sel> void dispatch(std::uint8_t op);
    template <unsigned Op, int Sel> void main_op();
    template <int Sel> std::uint16_t memory_operand();
    void index_prefix(int sel);
    void cb_page();
    template <unsigned Op> void cb_op();
    template <int Sel> void index_cb_page();
    std::uint8_t cb_operate(std::uint8_t o, std::uint8_t value, bool memory);
    void ed_page();
    template <unsigned Op> void ed_op();
    void repeat_block(std::uint8_t flags);
    void block_transfer(std::uint8_t o);
    void block_compare(std::uint8_t o);
    void block_in(std::uint8_t o);
    void block_out(std::uint8_t o);
    bool z80n_op(std::uint8_t o);
    void z80n_copy(std::uint8_t o);

    B& bus_;
    Cpu& cpu_;
    BusHandle h_;
    ExecState s_;
};

template <Z80Bus B>
template <auto Part, class... Args>
auto Executor<B>::run_cold(Executor& copy, Args... args) {
    return (copy.*Part)(args...);
}

template <Z80Bus B>
template <auto Part, class... Args>
QUORLAN_ALWAYS_INLINE inline auto Executor<B>::cold(Args... args) {
    Executor copy(*this);
    if constexpr (std::is_void_v<decltype(run_cold<Part>(copy, args...))>) {
        run_cold<Part>(copy, args...);
        h_ = copy.h_;
        s_ = copy.s_;
    } else {
        const auto value = run_cold<Part>(copy, args...);
        h_ = copy.h_;
        s_ = copy.s_;
        return value;
    }
}

template <Z80Bus B>
Executor<B>::Executor(B& bus, Cpu& cpu, std::uint32_t clock) : bus_(bus), cpu_(cpu) {
    h_.clock = clock;
    if (cpu.finished_cycle) [[unlikely]] {
        s_.finished_t_states = cpu.finished_cycle->second;
        cpu.finished_cycle.reset();
    }
    s_.signals = (cpu.signals & ~(signal::int_line | signal::flags_written | signal::ir_loaded)) |
                 (bus.interrupt_line() ? signal::int_line : 0);
    s_.address = cpu.address;
}

// Step phases: responses, HALT cycles and instructions. After the Next's mode
// 0 acknowledge its data byte runs as the opcode, with no acceptance check.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::run() {
    constexpr std::uint32_t special = signal::halted | signal::nmi_accepted | signal::int_accepted;
    std::uint8_t op;
    bool response = false;
    if (!(s_.signals & special)) [[likely]] {
        op = fetch_opcode();
    } else if (s_.signals & signal::nmi_accepted) {
        cold<&Executor::nmi_response>();
        return;
    } else if (s_.signals & signal::int_accepted) {
        if (!int_response(op)) return;
        response = true;
    } else {
        halt_cycle();
        accept_interrupts();
        return;
    }
    dispatch<2>(op);
    if (!response) accept_interrupts();
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint32_t Executor<B>::finish(std::uint32_t start) {
    // Without waits the handle's clock stays at the step's start.
    if constexpr (no_waits<B>) h_.clock = start;
    h_.clock += s_.finished_t_states;
    s_.finished_t_states = 0;
    cpu_.signals = s_.signals;
    cpu_.address = s_.address;
    return h_.clock;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::accept_interrupts() {
    std::uint32_t& sig = s_.signals;
    if constexpr (timed_interrupt_line<B>) {
        const bool line = bus_.interrupt_line_at(h_.clock + s_.finished_t_states);
        sig = (sig & ~signal::int_line) | (line ? signal::int_line : 0);
    }
    if (sig & (signal::nmi_pending | signal::int_line | signal::ei_executed)) [[unlikely]] {
        if (sig & signal::nmi_pending) {
            r().iff1 = false;
            sig = (sig & ~signal::nmi_pending) | signal::nmi_accepted;
        } else if ((sig & signal::int_line) && !(sig & signal::ei_executed) && r().iff1) {
            r().iff1 = false;
            r().iff2 = false;
            sig |= signal::int_accepted;
        }
        sig &= ~signal::ei_executed;
    }
}

template <Z80Bus B>
void Executor<B>::nmi_response() {
    s_.signals &= ~(signal::halted | signal::nmi_accepted);
    const std::uint16_t pc = r().pc;
    begin_cycle({BusCycleKind::OpcodeFetch, 0, pc}, 5);
    (void)bus_.fetch_opcode(h_, pc);
    increment_r();
    bool stackless = false;
    if (z80n()) {
        stackless = bus_.stackless_nmi(h_, StacklessPurpose::NmiPush);
        h_.stackless_state = stackless ? 1 : 0;
    }
    r().sp = static_cast<std::uint16_t>(r().sp - 1);
    if (stackless) h_.redirect_mode = redirect::capture_high;
    write(r().sp, static_cast<std::uint8_t>(pc >> 8));
    r().sp = static_cast<std::uint16_t>(r().sp - 1);
    if (stackless) h_.redirect_mode = redirect::capture_low;
    write(r().sp, static_cast<std::uint8_t>(pc));
    h_.redirect_mode = redirect::none;
    r().pc = 0x0066;
}

// False when the response is complete; true when the Next's mode 0 hands
// the acknowledge data to the executor as `opcode`.
template <Z80Bus B>
bool Executor<B>::int_response(std::uint8_t& opcode) {
    s_.signals &= ~(signal::halted | signal::nmi_accepted | signal::int_accepted);
    const std::uint16_t pc = r().pc;
    begin_cycle({BusCycleKind::InterruptAcknowledge, 0, pc}, 6);
    increment_r();
    // The flag marks the acknowledge until the next cycle, and no other bus
    // call comes before that.
    h_.acknowledge_flag = 1;
    const std::uint8_t data = bus_.acknowledge_data(h_);
    h_.acknowledge_flag = 0;
    const InterruptMode mode = r().interrupt_mode;
    if (mode == InterruptMode::Mode0 && z80n()) {
        opcode = data;  // the acknowledge serves as its opcode fetch
        return true;
    }
    extend(1);
    push(pc);
    if (mode == InterruptMode::Mode2) {
        const auto vector = static_cast<std::uint16_t>((r().i << 8) | data);
        const std::uint8_t lo = read(vector);
        const std::uint8_t hi = read(static_cast<std::uint16_t>(vector + 1));
        r().pc = static_cast<std::uint16_t>((hi << 8) | lo);
    } else {
        r().pc = 0x0038;
    }
    r().wz = r().pc;
    return false;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::halt_cycle() {
    const std::uint16_t pc = r().pc;
    begin_cycle({BusCycleKind::OpcodeFetch, 0, pc}, 4);
    (void)bus_.fetch_opcode(h_, pc);
    increment_r();
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint32_t step(Cpu& cpu, B& bus) {
    bus.begin_step();
    const std::uint32_t start = bus.frame_clock();
    Executor<B> executor(bus, cpu, start);
    executor.run();
    const std::uint32_t clock = executor.finish(start);
    bus.store_clock(clock, executor.handle().waits);
    const std::uint32_t t_states = clock - start;
    bus.end_step(t_states);
    return t_states;
}

}  // namespace z80

#include "z80/ops_cb.hpp"
#include "z80/ops_cycles.hpp"
#include "z80/ops_ed.hpp"
#include "z80/ops_main.hpp"
#include "z80/ops_z80n.hpp"
