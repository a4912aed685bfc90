/*
 * Runs the rotates, shifts and bit instructions behind the CB prefix. cb_page switches on the
 * fetched byte to a cb_op built for it, which passes a register or the byte at HL through
 * cb_operate and stores the result unless the opcode is a BIT. index_cb_page serves the indexed
 * form, whose opcode comes after the displacement and is decoded at run time.
 */
#pragma once
// CB page and the indexed DDCB/FDCB forms.

#include "common/inline.hpp"
#include "z80/core.hpp"
#include "z80/opcode_switch.hpp"

namespace z80 {

// Rotate, BIT, RES or SET of `value` by the CB opcode `o`; sets F and returns
// the result. BIT on memory takes bits 5 and 3 from W.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline std::uint8_t Executor<B>::cb_operate(std::uint8_t o, std::uint8_t value,
                                                                   bool memory) {
    const unsigned group = o >> 6;
    // Setting the low three bits and subtracting 1 forces the operand field to 6 and keeps the bit
    // number: 0x58 becomes 0x5F, then 0x5E.
    const auto field = static_cast<std::uint8_t>(memory ? (o | 7) - 1 : o);  // field 6 on memory
    if (group == 0) {
        const AluResult res = alu(alu_request(AluOp::Rotate, o, value, 0, f(), alu_option::full_rotate));
        set_flags(res.f);
        return res.value;
    }
    if (group == 1) {
        AluResult res = alu(alu_request(AluOp::Bit, field, 0, value, f()));
        if (memory) res.f = static_cast<std::uint8_t>(res.f | ((r().wz >> 8) & (flag::Y | flag::X)));
        set_flags(res.f);
        return value;
    }
    return alu(alu_request(group == 2 ? AluOp::Res : AluOp::Set, o, 0, value, f())).value;
}

#define Z80_OPCODE_CASE(n) case (n): cb_op<(n)>(); break;

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::cb_page() {
    Z80_OPCODE_SWITCH(fetch_opcode())
}

#undef Z80_OPCODE_CASE

template <Z80Bus B>
template <unsigned Op>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::cb_op() {
    constexpr unsigned reg = Op & 7;
    if constexpr (reg != 6) {
        const std::uint8_t v = cb_operate(Op, get8<2>(reg), false);
        if constexpr ((Op >> 6) != 1) set8<2>(reg, v);
    } else {
        const std::uint16_t address = r().hl;
        const std::uint8_t v = cb_operate(Op, read(address, 4), true);
        if constexpr ((Op >> 6) != 1) write(address, v);
    }
}

template <Z80Bus B>
template <int Sel>
void Executor<B>::index_cb_page() {
    const auto d = static_cast<std::int8_t>(read_pc_byte());
    const auto address = static_cast<std::uint16_t>(xy<Sel>() + d);
    // WZ must hold the address before cb_operate runs, because BIT on memory reads its high byte.
    r().wz = address;
    // This opcode is an ordinary 5 T-state memory read, so R does not advance for it.
    const std::uint8_t o = read(r().pc, 5);
    r().pc = static_cast<std::uint16_t>(r().pc + 1);
    const std::uint8_t v = cb_operate(o, read(address, 4), true);
    if ((o >> 6) == 1) return;
    write(address, v);
    // The indexed forms also copy the result to a register; Sel 2 makes fields 4 and 5 mean H and
    // L, not the index halves.
    if ((o & 7) != 6) set8<2>(o & 7, v);
}

}  // namespace z80
