/*
 * Adds the Z80N instructions behind ED: bit and shift operations, 16-bit additions, screen address
 * helpers, hardware register writes and copies that skip one colour. z80n_op works on the
 * registers directly, uses the common bus cycles for memory and ports, and returns true once it
 * has handled the opcode. Some instructions also report a command to the bus together with
 * cpu_.z80n_operand. z80n_copy does one round of a copy and moves PC back when another is due.
 */
#pragma once
// The Z80N additions to the ED page (the Next's processor).

#include "z80/core.hpp"

namespace z80 {

// Runs ED `o` when it is a Z80N instruction; false when it is not one.
template <Z80Bus B>
bool Executor<B>::z80n_op(std::uint8_t o) {
    Registers& g = r();
    // The DE shifts take their count from the low five bits of B, so it ranges from 0 to 31.
    const unsigned shift = g.b() & 0x1F;
    switch (o) {
    case 0x23:
        g.set_a(static_cast<std::uint8_t>((g.a() << 4) | (g.a() >> 4)));
        return true;
    case 0x24: {
        std::uint8_t v = g.a();
        // Reverses the bit order by swapping nibbles, then pairs, then single bits: 0x01 becomes
        // 0x10, 0x40 and finally 0x80.
        v = static_cast<std::uint8_t>(((v & 0xF0) >> 4) | ((v & 0x0F) << 4));
        v = static_cast<std::uint8_t>(((v & 0xCC) >> 2) | ((v & 0x33) << 2));
        v = static_cast<std::uint8_t>(((v & 0xAA) >> 1) | ((v & 0x55) << 1));
        g.set_a(v);
        return true;
    }
    case 0x27:
        // Only the flags of the AND are kept; A stays as it was.
        set_flags(alu(alu_request(AluOp::And, 0, g.a(), read_pc_byte(), g.f())).f);
        return true;
    case 0x28:
        g.de = shift >= 16 ? 0 : static_cast<std::uint16_t>(g.de << shift);
        return true;
    case 0x29:
        // From 16 places on, an arithmetic shift leaves nothing but copies of the sign bit.
        if (shift & 0x10) g.de = (g.de & 0x8000) ? 0xFFFF : 0;
        else g.de = static_cast<std::uint16_t>(static_cast<std::int16_t>(g.de) >> (shift & 0x0F));
        return true;
    case 0x2A:
        g.de = shift >= 16 ? 0 : static_cast<std::uint16_t>(g.de >> shift);
        return true;
    case 0x2B:
        if (shift & 0x10) {
            g.de = 0xFFFF;
        } else {
            const unsigned s = shift & 0x0F;
            // The inverted mask fills the vacated top bits with ones: 0x1234 shifted by 4 gives
            // 0xF000 | 0x0123 = 0xF123.
            g.de = static_cast<std::uint16_t>(~(0xFFFFu >> s) | (g.de >> s));
        }
        return true;
    case 0x2C: {
        const unsigned s = g.b() & 0x0F;
        // Rotates left. The mask on the right-hand count turns 16 into 0 when s is 0, so DE comes
        // out unchanged.
        g.de = static_cast<std::uint16_t>((g.de << s) | (g.de >> ((16 - s) & 15)));
        return true;
    }
    case 0x30:
        g.de = static_cast<std::uint16_t>(g.d() * g.e());
        return true;
    case 0x31:
    case 0x32:
    case 0x33: {
        std::uint16_t& rr = o == 0x31 ? g.hl : o == 0x32 ? g.de : g.bc;
        rr = static_cast<std::uint16_t>(rr + g.a());
        // Carry is cleared, not computed, even when the addition wraps; the other flags stay.
        set_flags(static_cast<std::uint8_t>(g.f() & ~flag::C));
        static constexpr Z80nCommand commands[3] = {Z80nCommand::AddHlA, Z80nCommand::AddDeA,
                                                    Z80nCommand::AddBcA};
        bus_.z80n_command(h_, commands[o - 0x31], cpu_.z80n_operand);
        return true;
    }
    case 0x34:
    case 0x35:
    case 0x36: {
        // Both bytes of the immediate take 4 T-states each, and unlike the additions of A this
        // form leaves F alone.
        const std::uint8_t lo = read(g.pc, 4);
        g.pc = static_cast<std::uint16_t>(g.pc + 1);
        const std::uint8_t hi = read(g.pc, 4);
        g.pc = static_cast<std::uint16_t>(g.pc + 1);
        std::uint16_t& rr = o == 0x34 ? g.hl : o == 0x35 ? g.de : g.bc;
        rr = static_cast<std::uint16_t>(rr + ((hi << 8) | lo));
        static constexpr Z80nCommand commands[3] = {
            Z80nCommand::AddHlImmediate, Z80nCommand::AddDeImmediate, Z80nCommand::AddBcImmediate};
        bus_.z80n_command(h_, commands[o - 0x34], cpu_.z80n_operand);
        return true;
    }
    case 0x8A: {
        // The operand is stored high byte first in the code, so it can be pushed in the order it
        // is read.
        const std::uint8_t hi = read_pc_byte();
        g.sp = static_cast<std::uint16_t>(g.sp - 1);
        write(g.sp, hi);
        // The address of the low byte is kept for one more read at the end, whose value is
        // dropped.
        const std::uint16_t low_address = g.pc;
        const std::uint8_t lo = read_pc_byte();
        g.sp = static_cast<std::uint16_t>(g.sp - 1);
        write(g.sp, lo);
        (void)read(low_address);
        return true;
    }
    case 0x90: {
        extend(1);
        // Neither B nor the flags change here, unlike in OUTI.
        const std::uint8_t v = read(g.hl);
        out(g.bc, v);
        g.hl = static_cast<std::uint16_t>(g.hl + 1);
        return true;
    }
    case 0x91:
    case 0x92: {
        const std::uint16_t n_address = g.pc;
        const std::uint8_t n = read_pc_byte();
        // The two extra reads repeat the last operand address: that of n when the value is A,
        // otherwise that of the value byte.
        std::uint16_t extra_address = n_address;
        std::uint8_t v = g.a();
        if (o == 0x91) {
            extra_address = g.pc;
            v = read_pc_byte();
        }
        // The register number goes in the high byte and the value in the low: 0x07 and 0x03 give
        // 0x0703.
        cpu_.z80n_operand = static_cast<std::uint16_t>((n << 8) | v);
        (void)read(extra_address);
        bus_.z80n_command(h_, Z80nCommand::NextRegWrite, cpu_.z80n_operand);
        (void)read(extra_address);
        return true;
    }
    case 0x93: {
        const unsigned hh = g.h();
        const unsigned ll = g.l();
        // Gathers the pixel row from the split screen address, adds 1 and spreads it out again,
        // keeping the column. HL = 0x4700 is row 7, so it becomes row 8 at 0x4020; row 255 wraps
        // to 0.
        unsigned row = ((hh & 0x18) << 3) | ((ll & 0xE0) >> 2) | (hh & 0x07);
        row = (row + 1) & 0xFF;
        g.set_l(static_cast<std::uint8_t>((ll & 0x1F) | ((row & 0x38) << 2)));
        g.set_h(static_cast<std::uint8_t>((hh & 0xE0) | (row & 0x07) | ((row & 0xC0) >> 3)));
        return true;
    }
    case 0x94: {
        const unsigned d = g.d();
        // D is the pixel row and E the pixel column: D = 0x48 and E = 0x10 give 0x4000 + 0x0800 +
        // 0x20 + 2 = 0x4822.
        g.hl = static_cast<std::uint16_t>(0x4000 + ((d & 0xC0) << 5) + ((d & 0x07) << 8) +
                                          ((d & 0x38) << 2) + (g.e() >> 3));
        return true;
    }
    case 0x95:
        // Column 0 within a byte is its highest bit, so E = 3 gives 0x10.
        g.set_a(static_cast<std::uint8_t>(0x80 >> (g.e() & 7)));
        return true;
    case 0x98: {
        const std::uint8_t v = in(g.bc, 5);
        // The jump stays in the current 16K block: PC 0x8123 with an input of 0x01 goes to 0x8040.
        g.pc = static_cast<std::uint16_t>((g.pc & 0xC000) | ((v << 6) & 0x3FFF));
        return true;
    }
    case 0xA4:
    case 0xAC:
    case 0xB4:
    case 0xBC:
    case 0xB6:
    case 0xB7:
        z80n_copy(o);
        return true;
    case 0xA5: {
        write(g.de, read(g.hl));
        const std::uint8_t d = g.d();
        // L and D are stepped alone, with no carry into H and none from E; the flags are those of
        // adding 1 to the old D.
        g.set_l(static_cast<std::uint8_t>(g.l() + 1));
        g.set_d(static_cast<std::uint8_t>(d + 1));
        set_flags(alu(alu_request(AluOp::Add, 0, d, 1, g.f())).f);
        return true;
    }
    default:
        return false;
    }
}

// LDIX, LDDX, LDIRX, LDDRX, LDIRSCALE and LDPIRX: A is the transparent colour.
template <Z80Bus B>
void Executor<B>::z80n_copy(std::uint8_t o) {
    Registers& g = r();
    const bool pattern = o == 0xB7;
    // The pattern form takes the low three bits of the address from E: HL = 0x8005 and E = 0x0B
    // read 0x8003. HL itself then stays put.
    const std::uint16_t source =
        pattern ? static_cast<std::uint16_t>((g.hl & 0xFFF8) | (g.e() & 7)) : g.hl;
    const std::uint8_t v = read(source);
    // A byte equal to A is not stored; a 5 T-state read of the target replaces the write.
    if (v != g.a()) write(g.de, v, 5);
    else (void)read(g.de, 5);
    // HL goes down for 0xAC and 0xBC, but DE goes up in every form.
    if (!pattern) g.hl = static_cast<std::uint16_t>((o == 0xAC || o == 0xBC) ? g.hl - 1 : g.hl + 1);
    g.bc = static_cast<std::uint16_t>(g.bc - 1);
    g.de = static_cast<std::uint16_t>(g.de + 1);
    const unsigned t = pattern ? (v | g.b()) : ((v + g.a()) & 0xFF);
    // S, Z and C are kept, X is bit 3 of t, Y is bit 1 of t moved up to bit 5, and P/V says that
    // BC is not yet 0.
    set_flags(static_cast<std::uint8_t>((g.f() & 0xC1) | (t & flag::X) | ((t << 4) & flag::Y) |
                                        (g.bc != 0 ? flag::PV : 0)));
    const bool repeats = (o & 0x10) != 0;
    if (repeats && g.bc != 0) {
        // Except for 0xB4 the idle cycles show PC; 0xB4 keeps showing the target address.
        if (o != 0xB4) s_.address = g.pc;
        internal(5);
        g.pc = static_cast<std::uint16_t>(g.pc - 2);
    }
}

}  // namespace z80
