/*
 * Turns each bus access of an instruction into a timed cycle and supplies the register selection
 * and flag handling that the opcode pages build on. An access first calls begin_cycle, then asks
 * the bus for the data, and then leaves its address in s_.address, which later internal cycles
 * repeat. Operand, stack and port helpers are layered on these accesses, so their order in the
 * source is the order of cycles on the bus. The ALU helpers take the old F, compute a result and
 * store new flags through set_flags.
 */
#pragma once
// Bus cycles, register access and ALU glue of the executor.

#include "common/inline.hpp"
#include "z80/core.hpp"

namespace z80 {

// Without waits the length is just added up. Otherwise the clock first moves past the previous
// cycle, the bus is asked for waits at that time, and this cycle stays pending in
// finished_t_states. With the clock at 100 and 4 pending, a 3 T-state read with 2 waits starts at
// 104 and leaves 5 pending.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint32_t Executor<B>::begin_cycle(BusCycle cycle, std::uint32_t length) {
    if constexpr (no_waits<B>) {
        s_.finished_t_states += length;
        return 0;
    } else {
        h_.clock += s_.finished_t_states;
        h_.access_start = h_.clock;
        const std::uint32_t waits = bus_.cycle(h_, cycle, length);
        h_.waits += waits;
        s_.finished_t_states = length + waits;
        return waits;
    }
}

// Lengthens the cycle just made. Where extensions are timed it becomes an internal cycle that the
// bus can see; elsewhere the T-states join the pending count.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::extend(std::uint32_t t_states) {
    if constexpr (timed_extensions<B>) {
        internal(t_states);
    } else {
        s_.finished_t_states += t_states;
    }
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::increment_r() {
    Registers& g = r();
    // R counts in its low seven bits and keeps bit 7, so 0x7F goes to 0x00 and 0xFF goes to 0x80.
    g.r = static_cast<std::uint8_t>((g.r & 0x80) | ((g.r + 1) & 0x7F));
    s_.address = static_cast<std::uint16_t>((g.i << 8) | g.r);
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::fetch_opcode() {
    const std::uint16_t pc = r().pc;
    begin_cycle({BusCycleKind::OpcodeFetch, 0, pc}, 4);
    const std::uint8_t op = bus_.fetch_opcode(h_, pc);
    r().pc = static_cast<std::uint16_t>(pc + 1);
    increment_r();
    return op;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::read(std::uint16_t address, std::uint32_t length) {
    begin_cycle({BusCycleKind::MemoryRead, 0, address}, length);
    const std::uint8_t value = bus_.read_memory(h_, address);
    s_.address = address;
    return value;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::write(std::uint16_t address, std::uint8_t value,
                                                      std::uint32_t length) {
    const std::uint32_t waits = begin_cycle({BusCycleKind::MemoryWrite, value, address}, length);
    // The bus is given the waits plus 3 whatever the cycle length, so a 5 T-state write without
    // waits still passes 3.
    bus_.write_memory(h_, address, value, waits + 3);
    s_.address = address;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::in(std::uint16_t port, std::uint32_t length) {
    begin_cycle({BusCycleKind::PortRead, 0, port}, length);
    const std::uint8_t value = bus_.read_port(h_, port);
    s_.address = port;
    return value;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::out(std::uint16_t port, std::uint8_t value) {
    begin_cycle({BusCycleKind::PortWrite, value, port}, 4);
    bus_.write_port(h_, port, value);
    s_.address = port;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::internal(std::uint32_t length) {
    begin_cycle({BusCycleKind::Internal, 0, s_.address}, length);
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::read_pc_byte() {
    const std::uint8_t v = read(r().pc);
    r().pc = static_cast<std::uint16_t>(r().pc + 1);
    return v;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint16_t Executor<B>::read_pc_word() {
    const std::uint8_t lo = read_pc_byte();
    const std::uint8_t hi = read_pc_byte();
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

// The high byte goes first, so the low byte ends at the lower address, where pop reads it first.
// SP wraps: from 0x0000 the bytes land at 0xFFFF and 0xFFFE.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::push(std::uint16_t value) {
    r().sp = static_cast<std::uint16_t>(r().sp - 1);
    write(r().sp, static_cast<std::uint8_t>(value >> 8));
    r().sp = static_cast<std::uint16_t>(r().sp - 1);
    write(r().sp, static_cast<std::uint8_t>(value));
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint16_t Executor<B>::pop() {
    const std::uint8_t lo = read(r().sp);
    r().sp = static_cast<std::uint16_t>(r().sp + 1);
    const std::uint8_t hi = read(r().sp);
    r().sp = static_cast<std::uint16_t>(r().sp + 1);
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

// Besides storing F this marks the step as having written flags, which the next SCF or CCF may
// consult. Writing F through the registers directly leaves no such mark.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::set_flags(std::uint8_t value) {
    r().set_f(value);
    s_.signals |= signal::flags_written;
}

// Returns a reference, so callers can assign through it; a value of Sel other than 0 or 1 means
// HL.
template <Z80Bus B>
template <int Sel>
QUORLAN_ALWAYS_INLINE inline std::uint16_t& Executor<B>::xy() {
    if constexpr (Sel == 0) return r().ix;
    else if constexpr (Sel == 1) return r().iy;
    else return r().hl;
}

// Index 6 is the memory operand in opcodes but would select A here, so callers must deal with it
// first. The same holds for set8.
template <Z80Bus B>
template <int Sel>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::get8(unsigned index) {
    Registers& g = r();
    switch (index) {
    case 0: return g.b();
    case 1: return g.c();
    case 2: return g.d();
    case 3: return g.e();
    case 4: return static_cast<std::uint8_t>(xy<Sel>() >> 8);
    case 5: return static_cast<std::uint8_t>(xy<Sel>());
    default: return g.a();
    }
}

template <Z80Bus B>
template <int Sel>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::set8(unsigned index, std::uint8_t v) {
    Registers& g = r();
    switch (index) {
    case 0: g.set_b(v); break;
    case 1: g.set_c(v); break;
    case 2: g.set_d(v); break;
    case 3: g.set_e(v); break;
    // Only one half of the 16-bit register is replaced; the mask keeps the other half.
    case 4: xy<Sel>() = static_cast<std::uint16_t>((xy<Sel>() & 0x00FF) | (v << 8)); break;
    case 5: xy<Sel>() = static_cast<std::uint16_t>((xy<Sel>() & 0xFF00) | v); break;
    default: g.set_a(v); break;
    }
}

// Index 3 is SP here, while stack_pair gives AF for it.
template <Z80Bus B>
template <int Sel>
QUORLAN_ALWAYS_INLINE inline std::uint16_t& Executor<B>::pair(unsigned index) {
    switch (index) {
    case 0: return r().bc;
    case 1: return r().de;
    case 2: return xy<Sel>();
    default: return r().sp;
    }
}

// Index 2 is HL whatever the prefix, so PUSH and POP pick IX or IY before coming here.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint16_t& Executor<B>::stack_pair(unsigned index) {
    switch (index) {
    case 0: return r().bc;
    case 1: return r().de;
    case 2: return r().hl;
    default: return r().af;
    }
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline bool Executor<B>::condition(unsigned code) {
    static constexpr std::uint8_t masks[4] = {flag::Z, flag::C, flag::PV, flag::S};
    // The upper two bits of the code choose the flag and bit 0 the wanted state: code 0 holds when
    // Z is clear, code 5 when P/V is set.
    const bool set = (f() & masks[code >> 1]) != 0;
    return (code & 1) ? set : !set;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::alu_a(AluOp op, std::uint8_t operand) {
    const AluResult res = alu(alu_request(op, 0, r().a(), operand, f()));
    // A compare sets flags as a subtraction does but must leave A alone.
    if (op != AluOp::Cp) r().set_a(res.value);
    set_flags(res.f);
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::inc_dec(AluOp op, std::uint8_t value) {
    const bool inc = op == AluOp::Add;
    const auto result = static_cast<std::uint8_t>(inc ? value + 1 : value - 1);
    // The tables are indexed by the result, not the operand: incrementing 0x7F looks up entry
    // 0x80. Carry is merged from the old F, since INC and DEC do not change it.
    set_flags(static_cast<std::uint8_t>((inc ? kIncFlags : kDecFlags)[result] | (f() & flag::C)));
    return result;
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint16_t Executor<B>::add16(std::uint16_t a, std::uint16_t b) {
    // The sum is kept wider than 16 bits so that the carry out reaches add16_flags: 0xFFFF + 1 is
    // passed as 0x10000 and returned as 0.
    const unsigned sum = unsigned{a} + b;
    set_flags(add16_flags(a, b, sum, f()));
    return static_cast<std::uint16_t>(sum);
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::adc_sbc_hl(AluOp op, std::uint16_t operand) {
    const std::uint16_t hl = r().hl;
    const AluResult lo = alu(alu_request(op, 0, static_cast<std::uint8_t>(hl),
                                         static_cast<std::uint8_t>(operand), f()));
    // The flags of the low half go in as the old F, which carries between the bytes: adding 0x0001
    // to 0x00FF with carry clear gives a low byte of 0x00 and a high byte of 0x01. Z has to
    // describe all 16 bits, hence zero_chain on this half.
    const AluResult hi = alu(alu_request(op, 0, static_cast<std::uint8_t>(hl >> 8),
                                         static_cast<std::uint8_t>(operand >> 8), lo.f,
                                         alu_option::zero_chain));
    set_flags(hi.f);
    r().hl = static_cast<std::uint16_t>((hi.value << 8) | lo.value);
}

}  // namespace z80
