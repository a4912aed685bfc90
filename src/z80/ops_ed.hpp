#pragma once
// ED page: the standard set; the Z80N set is tried first on the Z80N variant.

#include "common/inline.hpp"
#include "z80/core.hpp"
#include "z80/opcode_switch.hpp"

namespace z80 {

// ED A0-A3, A8-AB, B0-B3 and B8-BB: the block instructions.
constexpr bool ed_block_opcode(std::uint8_t o) { return (o & 0xE4) == 0xA0; }

#define Z80_OPCODE_CASE(n) case (n): ed_op<(n)>(); break;

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::ed_page() {
    const std::uint8_t o = fetch_opcode();
    // No Z80N instruction shares an opcode with the standard page, so those
    // never leave the step.
    const bool standard = (o & 0xC0) == 0x40 || ed_block_opcode(o);
    // A false result from z80n_op means the opcode is not an extension either, and the switch
    // below then ignores it.
    if (!standard && z80n() && cold<&Executor::z80n_op>(o)) return;
    switch (o) {
        Z80_OPCODE_CASE64(0x40)
        Z80_OPCODE_CASE4(0xA0) Z80_OPCODE_CASE4(0xA8) Z80_OPCODE_CASE4(0xB0) Z80_OPCODE_CASE4(0xB8)
        default: break;  // the rest of the page does nothing
    }
}

#undef Z80_OPCODE_CASE

template <Z80Bus B>
template <unsigned Op>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::ed_op() {
    constexpr std::uint8_t o = Op;
    if constexpr (ed_block_opcode(o)) {
        switch (o & 3) {
        case 0: block_transfer(o); return;
        case 1: block_compare(o); return;
        case 2: block_in(o); return;
        default: block_out(o); return;
        }
    }
    Registers& g = r();
    // Bits 3 to 5 give y and bits 4 and 5 give p: ED 5A has y = 3 and p = 1, which is ADC HL,DE.
    const unsigned y = (o >> 3) & 7;
    const unsigned p = y >> 1;
    // ED 40 to ED 7F.
    switch (o & 7) {
    case 0: {
        const std::uint8_t v = in(g.bc);
        // WZ is taken before the value is stored, because a load into B or C changes BC.
        g.wz = static_cast<std::uint16_t>(g.bc + 1);
        // Field 6 has no register; the port is still read and the flags are still set.
        if (y != 6) set8<2>(y, v);
        set_flags(in_flags(v, g.f()));
        return;
    }
    case 1:
        out(g.bc, y == 6 ? 0 : get8<2>(y));
        g.wz = static_cast<std::uint16_t>(g.bc + 1);
        return;
    case 2:
        // WZ comes from HL before the arithmetic overwrites it.
        g.wz = static_cast<std::uint16_t>(g.hl + 1);
        internal(4);
        internal(3);
        adc_sbc_hl((y & 1) ? AluOp::Adc : AluOp::Sbc, pair<2>(p));
        return;
    case 3: {
        const std::uint16_t nn = read_pc_word();
        const auto next = static_cast<std::uint16_t>(nn + 1);
        std::uint16_t& rr = pair<2>(p);
        if (y & 1) {
            const std::uint8_t lo = read(nn);
            const std::uint8_t hi = read(next);
            rr = static_cast<std::uint16_t>((hi << 8) | lo);
        } else {
            write(nn, static_cast<std::uint8_t>(rr));
            write(next, static_cast<std::uint8_t>(rr >> 8));
        }
        g.wz = next;
        return;
    }
    case 4: {
        // NEG is 0 minus A, so A goes in as the operand: 0x01 becomes 0xFF and 0x00 stays 0x00.
        const AluResult res = alu(alu_request(AluOp::Sub, 0, 0, g.a(), g.f()));
        g.set_a(res.value);
        set_flags(res.f);
        return;
    }
    case 5: {
        // ED 4D is RETI; the other opcodes of this column act as RETN. The bus is asked about a
        // stackless return only for those, and only on the Z80N.
        const bool stackless = o != 0x4D && z80n() &&
                               bus_.stackless_nmi(h_, StacklessPurpose::Retn);
        if (z80n() && o != 0x4D) h_.stackless_state = stackless ? 1 : 0;
        // The redirect mode must change before each of the two reads and return to none after
        // them, or later reads would be redirected too. SP moves up by 2 in either case.
        if (stackless) h_.redirect_mode = redirect::substitute_low;
        const std::uint8_t lo = read(g.sp);
        g.sp = static_cast<std::uint16_t>(g.sp + 1);
        if (stackless) h_.redirect_mode = redirect::substitute_high;
        const std::uint8_t hi = read(g.sp);
        g.sp = static_cast<std::uint16_t>(g.sp + 1);
        h_.redirect_mode = redirect::none;
        g.pc = static_cast<std::uint16_t>((hi << 8) | lo);
        g.wz = g.pc;
        g.iff1 = g.iff2;
        if (o == 0x4D) bus_.on_reti(h_);
        return;
    }
    case 6: {
        // The low two bits of y index the table, so ED 46 and ED 4E both give mode 0, ED 56 mode 1
        // and ED 5E mode 2.
        static constexpr InterruptMode modes[4] = {InterruptMode::Mode0, InterruptMode::Mode0,
                                                   InterruptMode::Mode1, InterruptMode::Mode2};
        g.interrupt_mode = modes[y & 3];
        return;
    }
    default:
        switch (y) {
        case 0: extend(1); g.i = g.a(); return;
        case 1: extend(1); g.r = g.a(); return;
        case 2:
        case 3: {
            extend(1);
            const std::uint8_t v = y == 2 ? g.i : g.r;
            g.set_a(v);
            // P/V receives IFF2 here, which is how a program reads the interrupt state.
            set_flags(ld_a_ir_flags(v, g.f(), g.iff2));
            s_.signals |= signal::ir_loaded;
            return;
        }
        case 4:
        case 5: {
            const AluOp op = y == 4 ? AluOp::Rrd : AluOp::Rld;
            const std::uint8_t m = read(g.hl);
            internal(4);
            const AluResult res = alu(alu_request(op, 0, g.a(), m, g.f()));
            // The memory byte is worked out from the old A, so this write has to come before A is
            // updated.
            write(g.hl, nibble_rotate_memory(op, g.a(), m));
            g.set_a(res.value);
            set_flags(res.f);
            g.wz = static_cast<std::uint16_t>(g.hl + 1);
            return;
        }
        default:
            return;  // ED 77, ED 7F
        }
    }
}

// The repeat of a block instruction: jump back to the ED byte.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::repeat_block(std::uint8_t flags) {
    // These cycles come before PC moves and show the address of the last bus access.
    internal(5);
    Registers& g = r();
    g.pc = static_cast<std::uint16_t>(g.pc - 2);
    g.wz = static_cast<std::uint16_t>(g.pc + 1);
    // The callers have already gone through set_flags in this step, so F is just replaced.
    g.set_f(flags);
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::block_transfer(std::uint8_t o) {
    Registers& g = r();
    const int step = (o & 0x08) ? -1 : 1;
    const std::uint8_t m = read(g.hl);
    write(g.de, m, 5);
    g.hl = static_cast<std::uint16_t>(g.hl + step);
    g.de = static_cast<std::uint16_t>(g.de + step);
    // The count drops before it is tested, so a repeating transfer entered with BC = 0 runs 65536
    // rounds.
    g.bc = static_cast<std::uint16_t>(g.bc - 1);
    set_flags(block_transfer_flags(g.f(), g.a(), m, g.bc));
    // PC is still past the instruction here, so PC - 2 is the address of the ED byte that the flag
    // helper needs.
    if ((o & 0x10) && g.bc != 0) repeat_block(block_repeat_flags(g.f(), g.pc - 2));
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::block_compare(std::uint8_t o) {
    Registers& g = r();
    const int step = (o & 0x08) ? -1 : 1;
    const std::uint8_t m = read(g.hl);
    g.hl = static_cast<std::uint16_t>(g.hl + step);
    // WZ follows HL's direction by one; if the search repeats, repeat_block overwrites it.
    g.wz = static_cast<std::uint16_t>(g.wz + step);
    g.bc = static_cast<std::uint16_t>(g.bc - 1);
    set_flags(block_compare_flags(g.f(), g.a(), m, g.bc));
    internal(5);
    // The search ends when BC runs out or when Z reports a match.
    if ((o & 0x10) && g.bc != 0 && !(g.f() & flag::Z)) repeat_block(block_repeat_flags(g.f(), g.pc - 2));
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::block_in(std::uint8_t o) {
    Registers& g = r();
    const int step = (o & 0x08) ? -1 : 1;
    extend(1);
    // The port is captured before B is decremented, so the bus sees the old B in the high byte.
    const std::uint16_t port = g.bc;
    g.set_b(static_cast<std::uint8_t>(g.b() - 1));
    const std::uint8_t v = in(port);
    write(g.hl, v);
    g.hl = static_cast<std::uint16_t>(g.hl + step);
    g.wz = static_cast<std::uint16_t>(port + step);
    // The flags use C moved one step, whereas block_out uses L after HL has moved.
    const auto k = static_cast<std::uint8_t>(g.c() + step);
    set_flags(block_io_flags(v, k, g.b()));
    if ((o & 0x10) && g.b() != 0) repeat_block(block_io_repeat_flags(g.f(), v, g.b(), g.pc - 2));
}

template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::block_out(std::uint8_t o) {
    Registers& g = r();
    const int step = (o & 0x08) ? -1 : 1;
    extend(1);
    // Here B drops before the port is formed, so the bus sees the new B, unlike in block_in.
    // Entering a repeating form with B = 0 gives 256 rounds.
    g.set_b(static_cast<std::uint8_t>(g.b() - 1));
    const std::uint8_t v = read(g.hl);
    out(g.bc, v);
    g.hl = static_cast<std::uint16_t>(g.hl + step);
    g.wz = static_cast<std::uint16_t>(g.bc + step);
    set_flags(block_io_flags(v, g.l(), g.b()));
    if ((o & 0x10) && g.b() != 0) repeat_block(block_io_repeat_flags(g.f(), v, g.b(), g.pc - 2));
}

}  // namespace z80
