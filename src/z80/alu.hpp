#pragma once
// The arithmetic-logic unit: one pure function over a request, plus the
// small flag rules that do not fit it.

#include <array>
#include <cstdint>

#include "common/inline.hpp"
#include "z80/cpu.hpp"
#include "z80/registers.hpp"

namespace z80 {

struct AluResult {
    std::uint8_t value;
    std::uint8_t f;
};

// Option bits of a request.
namespace alu_option {
inline constexpr std::uint8_t zero_chain = 1u << 1;   // high byte of ADC/SBC HL: Z only if Z was set
inline constexpr std::uint8_t full_rotate = 1u << 2;  // CB rotate flag rule
}  // namespace alu_option

// The operation, the opcode's low six bits (rotate kind or bit number in
// bits 5-3, register field in bits 2-0), the operands, the incoming F and
// the option bits. Plain fields, so an inlined ALU works on them directly.
struct AluRequest {
    AluOp op;
    std::uint8_t opcode;
    std::uint8_t operand1;
    std::uint8_t operand2;
    std::uint8_t f;
    std::uint8_t options;
};

QUORLAN_ALWAYS_INLINE
constexpr AluRequest alu_request(AluOp op, std::uint8_t opcode, std::uint8_t operand1,
                                 std::uint8_t operand2, std::uint8_t f, std::uint8_t options = 0) {
    return {op, static_cast<std::uint8_t>(opcode & 0x3Fu), operand1, operand2, f, options};
}

// P/V for a byte with an even number of set bits, one bit per nibble value.
QUORLAN_ALWAYS_INLINE constexpr bool parity_even(std::uint8_t v) {
    return ((0x6996u >> ((v ^ (v >> 4)) & 0x0F)) & 1) == 0;
}

// S, Z and bits 5 and 3 of each byte value, and the same with P/V for even
// parity.
inline constexpr auto kSzFlags = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        table[v] = static_cast<std::uint8_t>((v & (flag::S | flag::Y | flag::X)) | (v == 0 ? flag::Z : 0));
    }
    return table;
}();
inline constexpr auto kSzpFlags = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        const bool even = parity_even(static_cast<std::uint8_t>(v));
        table[v] = static_cast<std::uint8_t>(kSzFlags[v] | (even ? flag::PV : 0));
    }
    return table;
}();

QUORLAN_ALWAYS_INLINE constexpr std::uint8_t sz_flags(std::uint8_t v) { return kSzFlags[v]; }
QUORLAN_ALWAYS_INLINE constexpr std::uint8_t szp_flags(std::uint8_t v) { return kSzpFlags[v]; }

// INC and DEC by their result: S, Z, bits 5 and 3, H from the low nibble's
// carry or borrow, P/V on the signed overflow, N for DEC. C is the caller's.
inline constexpr auto kIncFlags = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        table[v] = static_cast<std::uint8_t>(kSzFlags[v] | ((v & 0x0F) == 0x00 ? flag::H : 0) |
                                             (v == 0x80 ? flag::PV : 0));
    }
    return table;
}();
inline constexpr auto kDecFlags = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        table[v] = static_cast<std::uint8_t>(kSzFlags[v] | ((v & 0x0F) == 0x0F ? flag::H : 0) |
                                             (v == 0x7F ? flag::PV : 0) | flag::N);
    }
    return table;
}();

QUORLAN_ALWAYS_INLINE constexpr AluResult alu(const AluRequest& request) {
    const AluOp op = request.op;
    const unsigned kind = (request.opcode >> 3) & 7;  // rotate kind or bit number
    const unsigned field = request.opcode & 7;
    const std::uint8_t v1 = request.operand1;
    const std::uint8_t v2 = request.operand2;
    const std::uint8_t f = request.f;
    const unsigned carry = f & flag::C;

    switch (op) {
    case AluOp::Add:
    case AluOp::Adc:
    case AluOp::Sub:
    case AluOp::Sbc:
    case AluOp::Cp: {
        const bool subtract = op == AluOp::Sub || op == AluOp::Sbc || op == AluOp::Cp;
        unsigned carry_in = 0;
        if (op == AluOp::Adc || op == AluOp::Sbc) carry_in = carry;
        // Bit 8 of `sum` is the carry (the borrow when subtracting); bit 4 of
        // v1 ^ v2 ^ sum is the carry into bit 4. The signs overflow when the
        // operands' signs agree (differ when subtracting) and the result's
        // differs from v1's.
        const unsigned sum = subtract ? v1 - v2 - carry_in : v1 + v2 + carry_in;
        const auto result = static_cast<std::uint8_t>(sum);
        const unsigned agree = subtract ? v1 ^ v2 : ~(v1 ^ v2);
        unsigned out = ((sum >> 8) & flag::C) | ((v1 ^ v2 ^ sum) & flag::H) |
                       (((agree & (v1 ^ sum)) >> 5) & flag::PV) | (subtract ? flag::N : 0);
        if (op == AluOp::Cp) {
            out |= (sz_flags(result) & (flag::S | flag::Z)) | (v2 & (flag::Y | flag::X));
        } else {
            out |= sz_flags(result);
        }
        if ((request.options & alu_option::zero_chain) && !(f & flag::Z)) out &= ~unsigned{flag::Z};
        return {result, static_cast<std::uint8_t>(out)};
    }
    case AluOp::And:
    case AluOp::Xor:
    case AluOp::Or: {
        const auto result = static_cast<std::uint8_t>(
            op == AluOp::And ? (v1 & v2) : op == AluOp::Xor ? (v1 ^ v2) : (v1 | v2));
        return {result, static_cast<std::uint8_t>(szp_flags(result) | (op == AluOp::And ? flag::H : 0))};
    }
    case AluOp::Rotate: {
        unsigned result = 0;
        unsigned carry_out = 0;
        switch (kind) {
        case 0: result = (v1 << 1) | (v1 >> 7); carry_out = v1 >> 7; break;
        case 1: result = (v1 >> 1) | (v1 << 7); carry_out = v1 & 1; break;
        case 2: result = (v1 << 1) | carry; carry_out = v1 >> 7; break;
        case 3: result = (v1 >> 1) | (carry << 7); carry_out = v1 & 1; break;
        case 4: result = v1 << 1; carry_out = v1 >> 7; break;
        case 5: result = (v1 >> 1) | (v1 & 0x80); carry_out = v1 & 1; break;
        case 6: result = (v1 << 1) | 1; carry_out = v1 >> 7; break;
        default: result = v1 >> 1; carry_out = v1 & 1; break;
        }
        const auto r = static_cast<std::uint8_t>(result);
        if (request.options & alu_option::full_rotate) {
            return {r, static_cast<std::uint8_t>(szp_flags(r) | carry_out)};
        }
        return {r, static_cast<std::uint8_t>((f & (flag::S | flag::Z | flag::PV)) |
                                             (r & (flag::Y | flag::X)) | carry_out)};
    }
    case AluOp::Bit: {
        const unsigned m = v2 & (1u << kind);
        unsigned out = flag::H | carry;
        out |= m ? (m & flag::S) : (flag::Z | flag::PV);
        if (field != 6) out |= v2 & (flag::Y | flag::X);
        return {0, static_cast<std::uint8_t>(out)};
    }
    case AluOp::Set:
        return {static_cast<std::uint8_t>(v2 | (1u << kind)), f};
    case AluOp::Res:
        return {static_cast<std::uint8_t>(v2 & ~(1u << kind)), f};
    case AluOp::Daa: {
        const unsigned a = v1;
        const unsigned lo = a & 0x0F;
        unsigned h = f & flag::H;
        unsigned t = a;
        if (!(f & flag::N)) {
            if (lo > 9) { h = flag::H; t = a + 6; }
            else if (h) { h = 0; t = a + 6; }
            if (t >= 0xA0 || carry) t += 0x60;
        } else {
            if (lo >= 10 || h) {
                t = (a - 6) & 0xFF;
                if (lo >= 6) h = 0;
            }
            if (carry || a >= 0x9A) t += 0xA0;
        }
        const auto result = static_cast<std::uint8_t>(t);
        const unsigned c_out = ((t >> 8) & 1) | carry;
        return {result, static_cast<std::uint8_t>(szp_flags(result) | h | (f & flag::N) | c_out)};
    }
    case AluOp::Rld:
    case AluOp::Rrd: {
        const auto result = static_cast<std::uint8_t>(
            (v1 & 0xF0) | (op == AluOp::Rld ? (v2 >> 4) : (v2 & 0x0F)));
        unsigned out = (v1 & flag::S) | (result == 0 ? flag::Z : 0) |
                       (parity_even(result) ? flag::PV : 0) | (result & (flag::Y | flag::X)) | carry;
        return {result, static_cast<std::uint8_t>(out)};
    }
    case AluOp::None:
        break;
    }
    return {0, f};
}

// Memory byte written back by RLD (`Rld`) or RRD.
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t nibble_rotate_memory(AluOp op, std::uint8_t a, std::uint8_t m) {
    return op == AluOp::Rld ? static_cast<std::uint8_t>((m << 4) | (a & 0x0F))
                            : static_cast<std::uint8_t>(((a & 0x0F) << 4) | (m >> 4));
}

// ADD rr,rr: `sum` the 17-bit sum; S, Z and P/V stay, H is the carry into
// bit 12, bits 5 and 3 come from the high byte.
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t add16_flags(std::uint16_t a, std::uint16_t b, unsigned sum, std::uint8_t f) {
    return static_cast<std::uint8_t>((f & (flag::S | flag::Z | flag::PV)) | ((sum >> 8) & (flag::Y | flag::X)) |
                                     (((a ^ b ^ sum) >> 8) & flag::H) | (sum >> 16));
}

QUORLAN_ALWAYS_INLINE constexpr std::uint8_t cpl_flags(std::uint8_t new_a, std::uint8_t f) {
    return static_cast<std::uint8_t>((f & 0xC5) | (new_a & 0x28) | flag::H | flag::N);
}

// SCF and CCF; `x` is the source of bits 5 and 3 (A, or A OR F).
QUORLAN_ALWAYS_INLINE constexpr std::uint8_t scf_flags(std::uint8_t x, std::uint8_t f) {
    return static_cast<std::uint8_t>((f & 0xC4) | (x & 0x28) | flag::C);
}
QUORLAN_ALWAYS_INLINE constexpr std::uint8_t ccf_flags(std::uint8_t x, std::uint8_t f) {
    const unsigned base = (f & 0xC4) | (x & 0x28);
    return static_cast<std::uint8_t>((f & flag::C) ? (base | flag::H) : (base | flag::C));
}

// LD A,I and LD A,R.
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t ld_a_ir_flags(std::uint8_t v, std::uint8_t f, bool iff2) {
    return static_cast<std::uint8_t>(sz_flags(v) | (iff2 ? flag::PV : 0) | (f & flag::C));
}

// IN r,(C).
QUORLAN_ALWAYS_INLINE constexpr std::uint8_t in_flags(std::uint8_t v, std::uint8_t f) {
    return static_cast<std::uint8_t>(szp_flags(v) | (f & flag::C));
}

// LDI/LDD/LDIR/LDDR: m the byte copied, bc the count after the decrement.
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t block_transfer_flags(std::uint8_t f, std::uint8_t a, std::uint8_t m,
                                            std::uint16_t bc) {
    const unsigned n = (a + m) & 0xFF;
    return static_cast<std::uint8_t>((f & (flag::S | flag::Z | flag::C)) | (n & flag::X) |
                                     ((n << 4) & flag::Y) | (bc != 0 ? flag::PV : 0));
}

// CPI/CPD/CPIR/CPDR: m the memory byte, bc the count after the decrement.
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t block_compare_flags(std::uint8_t f, std::uint8_t a, std::uint8_t m,
                                           std::uint16_t bc) {
    const AluResult cmp = alu(alu_request(AluOp::Cp, 0, a, m, f));
    const unsigned h = (cmp.f & flag::H) ? 1 : 0;
    const unsigned n = (a - m - h) & 0xFF;
    return static_cast<std::uint8_t>((cmp.f & (flag::S | flag::Z | flag::H | flag::N)) |
                                     (f & flag::C) | (n & flag::X) | ((n << 4) & flag::Y) |
                                     (bc != 0 ? flag::PV : 0));
}

// INI/IND/OUTI/OUTD and repeats: v the byte moved, k as each form defines it,
// b the decremented B.
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t block_io_flags(std::uint8_t v, std::uint8_t k, std::uint8_t b) {
    const unsigned sum = unsigned{v} + k;
    const unsigned hc = sum > 255 ? (flag::H | flag::C) : 0;
    return static_cast<std::uint8_t>(sz_flags(b) | ((v & 0x80) ? flag::N : 0) | hc |
                                     (parity_even(static_cast<std::uint8_t>((sum & 7) ^ b)) ? flag::PV : 0));
}

// A repeating block step (the jump back to the ED byte at `pc`) takes flag
// bits 5 and 3 from the high byte of `pc`.
QUORLAN_ALWAYS_INLINE constexpr std::uint8_t block_repeat_flags(std::uint8_t f, std::uint16_t pc) {
    return static_cast<std::uint8_t>((f & ~(flag::Y | flag::X)) | ((pc >> 8) & (flag::Y | flag::X)));
}

// A repeating block I/O step also reworks H and P/V from the decremented B
// (`f` from `block_io_flags`, v the byte moved).
QUORLAN_ALWAYS_INLINE
constexpr std::uint8_t block_io_repeat_flags(std::uint8_t f, std::uint8_t v, std::uint8_t b,
                                             std::uint16_t pc) {
    unsigned out = block_repeat_flags(f, pc);
    bool even = false;
    if (out & flag::C) {
        out &= ~unsigned{flag::H};
        if (v & 0x80) {
            even = parity_even(static_cast<std::uint8_t>((b - 1) & 7));
            if ((b & 0x0F) == 0x00) out |= flag::H;
        } else {
            even = parity_even(static_cast<std::uint8_t>((b + 1) & 7));
            if ((b & 0x0F) == 0x0F) out |= flag::H;
        }
    } else {
        even = parity_even(static_cast<std::uint8_t>(b & 7));
    }
    return static_cast<std::uint8_t>(out ^ (even ? 0 : flag::PV));  // odd parity flips P/V
}

}  // namespace z80
