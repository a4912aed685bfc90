/*
 * Executes the opcodes without a prefix and the same opcodes under DD or FD, where IX or IY takes
 * the place of HL. dispatch turns the run-time opcode into a constant, and main_op splits it into
 * bit fields whose tests are settled at compile time, leaving just the code of one instruction.
 * CB, ED, DD and FD are opcodes of this page too: they lead to cb_page or index_cb_page, ed_page
 * and index_prefix, and the last comes back to dispatch with the chosen index register. Operand
 * bytes are read through PC, so PC already points past them when a jump or call uses it.
 */
#pragma once
// Unprefixed instructions, with the DD/FD index selection applied to the
// HL-based forms (Sel: 0 IX, 1 IY, 2 HL).

#include "common/inline.hpp"
#include "z80/core.hpp"
#include "z80/opcode_switch.hpp"

namespace z80 {

#define Z80_OPCODE_CASE(n) case (n): main_op<(n), Sel>(); break;

template <Z80Bus B>
template <int Sel>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::dispatch(std::uint8_t op) {
    Z80_OPCODE_SWITCH(op)
}

#undef Z80_OPCODE_CASE

// (HL), or (IX+d) with its displacement read and internal cycle.
template <Z80Bus B>
template <int Sel>
QUORLAN_ALWAYS_INLINE inline std::uint16_t Executor<B>::memory_operand() {
    if constexpr (Sel == 2) {
        return r().hl;
    } else {
        // The displacement is signed: with IX = 0x1000 a byte of 0xFE addresses 0x0FFE.
        const auto d = static_cast<std::int8_t>(read_pc_byte());
        const auto address = static_cast<std::uint16_t>(xy<Sel>() + d);
        r().wz = address;
        internal(5);
        return address;
    }
}

template <Z80Bus B>
template <unsigned Op, int Sel>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::main_op() {
    // The opcode splits into fields of 2, 3 and 3 bits, with y split again into p and q. For
    // example, 0x46 gives x = 1, y = 0, z = 6, which is LD B,(HL).
    constexpr unsigned x = Op >> 6;
    constexpr unsigned y = (Op >> 3) & 7;
    constexpr unsigned z = Op & 7;
    constexpr unsigned p = y >> 1;
    constexpr unsigned q = y & 1;
    Registers& g = r();

    if constexpr (x == 1) {
        // This test must come first: by its fields 0x76 would be a load from (HL) to (HL). Halting
        // is only signalled here, and PC stays past the opcode.
        if constexpr (Op == 0x76) {
            s_.signals |= signal::halted;
        } else if constexpr (z == 6) {
            const std::uint16_t address = memory_operand<Sel>();
            // With a memory operand the other register is the real H or L even under a prefix,
            // hence Sel 2.
            set8<2>(y, read(address));
        } else if constexpr (y == 6) {
            const std::uint16_t address = memory_operand<Sel>();
            write(address, get8<2>(z));
        } else {
            // With no memory operand, both fields follow the prefix, so H and L become the halves
            // of IX or IY.
            set8<Sel>(y, get8<Sel>(z));
        }
    } else if constexpr (x == 2) {
        if constexpr (z == 6) {
            // The cast relies on the first eight AluOp values being in the order of the opcode's y
            // field.
            alu_a(static_cast<AluOp>(y), read(memory_operand<Sel>()));
        } else {
            alu_a(static_cast<AluOp>(y), get8<Sel>(z));
        }
    } else if constexpr (x == 0) {
        if constexpr (z == 0) {
            if constexpr (y == 0) {
            } else if constexpr (y == 1) {
                std::swap(g.af, g.af_alt);
            } else if constexpr (y == 2) {
                extend(1);
                // DJNZ changes B without touching the flags. B = 0 wraps to 255 and jumps, so a
                // loop entered with 0 runs 256 times.
                g.set_b(static_cast<std::uint8_t>(g.b() - 1));
                const auto d = static_cast<std::int8_t>(read_pc_byte());
                if (g.b() != 0) {
                    internal(5);
                    g.pc = static_cast<std::uint16_t>(g.pc + d);
                    g.wz = g.pc;
                }
            } else {
                const auto d = static_cast<std::int8_t>(read_pc_byte());
                // y = 3 is the unconditional JR; 4 to 7 map to conditions 0 to 3, that is NZ, Z,
                // NC and C. The displacement has been read either way, but the 5 extra T-states
                // are spent only on a jump.
                if (y == 3 || condition(y - 4)) {
                    internal(5);
                    // The displacement counts from the byte after the instruction, so -2 jumps
                    // back to an unprefixed JR itself.
                    g.pc = static_cast<std::uint16_t>(g.pc + d);
                    g.wz = g.pc;
                }
            }
        } else if constexpr (z == 1) {
            if constexpr (q == 0) {
                pair<Sel>(p) = read_pc_word();
            } else {
                std::uint16_t& hl = xy<Sel>();
                // WZ has to be taken before the sum is stored, because hl refers to the register
                // itself.
                g.wz = static_cast<std::uint16_t>(hl + 1);
                internal(4);
                internal(3);
                // Pair 2 follows the prefix as well, so under DD this opcode adds IX to IX.
                hl = add16(hl, pair<Sel>(p));
            }
        } else if constexpr (z == 2) {
            if constexpr (p < 2) {
                const std::uint16_t rr = p == 0 ? g.bc : g.de;
                if constexpr (q == 0) {
                    write(rr, g.a());
                    // On stores from A the high byte of WZ is A and the low byte is incremented
                    // without carry: A = 0x12 and BC = 0x34FF give 0x1200. Loads into A use the
                    // full address plus 1.
                    g.wz = static_cast<std::uint16_t>((g.a() << 8) | ((rr + 1) & 0xFF));
                } else {
                    g.set_a(read(rr));
                    g.wz = static_cast<std::uint16_t>(rr + 1);
                }
            } else {
                const std::uint16_t nn = read_pc_word();
                const auto next = static_cast<std::uint16_t>(nn + 1);
                if constexpr (p == 2 && q == 0) {
                    write(nn, static_cast<std::uint8_t>(xy<Sel>()));
                    write(next, static_cast<std::uint8_t>(xy<Sel>() >> 8));
                    g.wz = next;
                } else if constexpr (p == 2) {
                    const std::uint8_t lo = read(nn);
                    const std::uint8_t hi = read(next);
                    xy<Sel>() = static_cast<std::uint16_t>((hi << 8) | lo);
                    g.wz = next;
                } else if constexpr (q == 0) {
                    write(nn, g.a());
                    g.wz = static_cast<std::uint16_t>((g.a() << 8) | (next & 0xFF));
                } else {
                    g.set_a(read(nn));
                    g.wz = next;
                }
            }
        } else if constexpr (z == 3) {
            extend(2);
            std::uint16_t& rr = pair<Sel>(p);
            // The 16-bit INC and DEC wrap silently and leave the flags alone.
            rr = static_cast<std::uint16_t>(q == 0 ? rr + 1 : rr - 1);
        } else if constexpr (z == 4 || z == 5) {
            constexpr AluOp op = z == 4 ? AluOp::Add : AluOp::Sub;
            if constexpr (y == 6) {
                const std::uint16_t address = memory_operand<Sel>();
                // The read takes 4 T-states because the new value is formed before the write cycle
                // starts.
                const std::uint8_t v = inc_dec(op, read(address, 4));
                write(address, v);
            } else {
                set8<Sel>(y, inc_dec(op, get8<Sel>(y)));
            }
        } else if constexpr (z == 6) {
            if constexpr (y == 6) {
                if constexpr (Sel == 2) {
                    const std::uint8_t n = read_pc_byte();
                    write(g.hl, n);
                } else {
                    // memory_operand is not used here, because its separate 5 T-state internal
                    // cycle would be wrong: the immediate byte follows the displacement and is
                    // read in one 5 T-state cycle that overlaps the address sum.
                    const auto d = static_cast<std::int8_t>(read_pc_byte());
                                const auto address = static_cast<std::uint16_t>(xy<Sel>() + d);
                    g.wz = address;
                    const std::uint8_t n = read(g.pc, 5);
                    g.pc = static_cast<std::uint16_t>(g.pc + 1);
                    write(address, n);
                }
            } else {
                set8<Sel>(y, read_pc_byte());
            }
        } else {
            if constexpr (y < 4) {
                // y shifted into bits 3 to 5 gives the matching CB rotate opcode. Leaving out
                // full_rotate selects the accumulator form, which on a Z80 keeps S, Z and P/V.
                const AluResult res = alu(alu_request(AluOp::Rotate, static_cast<std::uint8_t>(y << 3),
                                                      g.a(), 0, g.f()));
                g.set_a(res.value);
                set_flags(res.f);
            } else if constexpr (y == 4) {
                const AluResult res = alu(alu_request(AluOp::Daa, 0, g.a(), 0, g.f()));
                g.set_a(res.value);
                set_flags(res.f);
            } else if constexpr (y == 5) {
                g.set_a(static_cast<std::uint8_t>(~g.a()));
                // The flag helper is given A after it has been inverted.
                set_flags(cpl_flags(g.a(), g.f()));
            } else {
                // `Cpu::signals` still holds the previous instruction's Q latch.
                std::uint8_t source = g.a();
                // If the previous instruction wrote no flags, F is merged into A as the source for
                // the flag helpers; after one that did, or under another setting, A is used alone.
                if (cpu_.undocumented_flags == UndocumentedFlags::Combined &&
                    !(cpu_.signals & signal::flags_written)) {
                    source |= g.f();
                }
                set_flags(y == 6 ? scf_flags(source, g.f()) : ccf_flags(source, g.f()));
            }
        }
    } else {
        if constexpr (z == 0) {
            // The extra T-state is spent whether or not the return is taken.
            extend(1);
            if (condition(y)) {
                g.pc = pop();
                g.wz = g.pc;
            }
        } else if constexpr (z == 1) {
            if constexpr (q == 0) {
                const std::uint16_t v = pop();
                if constexpr (p == 2) xy<Sel>() = v;
                else stack_pair(p) = v;
            } else if constexpr (p == 0) {
                g.pc = pop();
                g.wz = g.pc;
            } else if constexpr (p == 1) {
                std::swap(g.bc, g.bc_alt);
                std::swap(g.de, g.de_alt);
                std::swap(g.hl, g.hl_alt);
            } else if constexpr (p == 2) {
                // Despite its usual (HL) notation this jump reads no memory; PC takes the
                // register's own value and WZ keeps its old one.
                g.pc = xy<Sel>();
            } else {
                extend(2);
                g.sp = xy<Sel>();
            }
        } else if constexpr (z == 2) {
            const std::uint16_t nn = read_pc_word();
            // WZ takes the target even when the jump is not made.
            g.wz = nn;
            if (condition(y)) g.pc = nn;
        } else if constexpr (z == 3) {
            if constexpr (y == 0) {
                g.pc = read_pc_word();
                g.wz = g.pc;
            } else if constexpr (y == 1) {
                // Under an index prefix the byte after CB is the displacement, not the opcode, so
                // it must not go through cb_page.
                if constexpr (Sel == 2) cb_page();
                else index_cb_page<Sel>();
            } else if constexpr (y == 2) {
                const std::uint8_t n = read_pc_byte();
                out(static_cast<std::uint16_t>((g.a() << 8) | n), g.a());
                // The low byte is incremented without carry into A's half: A = 0x12 and n = 0xFF
                // give 0x1200, while IN A,(n) below gives 0x1300.
                g.wz = static_cast<std::uint16_t>((g.a() << 8) | ((n + 1) & 0xFF));
            } else if constexpr (y == 3) {
                const std::uint8_t n = read_pc_byte();
                // The port is formed before the input replaces A, which supplies its high byte and
                // the base for WZ.
                const auto port = static_cast<std::uint16_t>((g.a() << 8) | n);
                g.set_a(in(port));
                g.wz = static_cast<std::uint16_t>(port + 1);
            } else if constexpr (y == 4) {
                std::uint16_t& hl = xy<Sel>();
                // Both old bytes are read before either is overwritten, and SP itself never moves.
                // The high byte is written first.
                const std::uint8_t lo = read(g.sp);
                const std::uint8_t hi = read(static_cast<std::uint16_t>(g.sp + 1), 4);
                write(static_cast<std::uint16_t>(g.sp + 1), static_cast<std::uint8_t>(hl >> 8));
                write(g.sp, static_cast<std::uint8_t>(hl), 5);
                hl = static_cast<std::uint16_t>((hi << 8) | lo);
                g.wz = hl;
            } else if constexpr (y == 5) {
                // This exchange uses the real HL even under a DD or FD prefix.
                std::swap(g.de, g.hl);
            } else if constexpr (y == 6) {
                g.iff1 = false;
                g.iff2 = false;
            } else {
                g.iff1 = true;
                g.iff2 = true;
                // A Z80 accepts no maskable interrupt until the instruction after EI has finished,
                // so the step reports that EI ran.
                s_.signals |= signal::ei_executed;
            }
        } else if constexpr (z == 4) {
            const std::uint8_t lo = read_pc_byte();
            const bool taken = condition(y);
            // The condition is tested before this read because a taken call lengthens it from 3 to
            // 4 T-states; an untaken call still reads the byte and sets WZ.
            const std::uint8_t hi = read(g.pc, taken ? 4 : 3);
            g.pc = static_cast<std::uint16_t>(g.pc + 1);
            const auto nn = static_cast<std::uint16_t>((hi << 8) | lo);
            g.wz = nn;
            if (taken) {
                // PC is now past both operand bytes, so it is the return address.
                push(g.pc);
                g.pc = nn;
            }
        } else if constexpr (z == 5) {
            if constexpr (q == 0) {
                extend(1);
                push(p == 2 ? xy<Sel>() : stack_pair(p));
            } else if constexpr (p == 0) {
                const std::uint8_t lo = read_pc_byte();
                const std::uint8_t hi = read(g.pc, 4);
                g.pc = static_cast<std::uint16_t>(g.pc + 1);
                const auto nn = static_cast<std::uint16_t>((hi << 8) | lo);
                g.wz = nn;
                push(g.pc);
                g.pc = nn;
            } else if constexpr (Sel == 2) {
                // Under a prefix the prefix loop takes DD, FD and ED itself.
                if constexpr (p == 1) index_prefix(0);
                else if constexpr (p == 2) ed_page();
                else index_prefix(1);
            }
        } else if constexpr (z == 6) {
            alu_a(static_cast<AluOp>(y), read_pc_byte());
        } else {
            extend(1);
            push(g.pc);
            // The target is the y field times 8: 0xDF goes to 0x18 and 0xFF to 0x38.
            g.pc = Op & 0x38;
            g.wz = g.pc;
        }
    }
}

// DD and FD: the last prefix of a chain decides; a prefix before ED is ignored.
// The prefixes are fetched in the step, the instruction after them runs out
// of line.
template <Z80Bus B>
QUORLAN_ALWAYS_INLINE inline void Executor<B>::index_prefix(int sel) {
    std::uint8_t op = fetch_opcode();
    // A later prefix replaces the earlier choice, so DD FD 21 loads IY; every prefix byte is a
    // full opcode fetch and advances R.
    while (op == 0xDD || op == 0xFD) [[unlikely]] {
        sel = op == 0xDD ? 0 : 1;
        op = fetch_opcode();
    }
    if (op == 0xED) cold<&Executor::ed_page>();
    else if (sel == 0) cold<&Executor::dispatch<0>>(op);
    else cold<&Executor::dispatch<1>>(op);
}

}  // namespace z80
