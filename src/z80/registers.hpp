/*
 * Keeps the processor state as plain 16-bit pairs, a few single bytes, an interrupt mode and two
 * booleans. The 8-bit halves are not stored: getters cut them out of a pair, and setters merge a
 * byte back into it, so a pair and its halves cannot disagree. The masks in the flag namespace are
 * meant for the byte that f() returns. Nothing here validates or locks.
 */
#pragma once
// The Z80 register file and the enumerations shared by the processor state.

#include <cstdint>

#include "common/inline.hpp"

namespace z80 {

// The one-byte underlying type and explicit values make a cast to an integer give the mode number
// itself.
enum class InterruptMode : std::uint8_t { Mode0 = 0, Mode1 = 1, Mode2 = 2 };

// Flag bits of F.
namespace flag {
// The eight masks are single bits that do not overlap and together cover 0xFF. An f() of 0x41, for
// example, has Z and C set.
inline constexpr std::uint8_t C = 0x01;
inline constexpr std::uint8_t N = 0x02;
inline constexpr std::uint8_t PV = 0x04;
inline constexpr std::uint8_t X = 0x08;  // undocumented bit 3
inline constexpr std::uint8_t H = 0x10;
inline constexpr std::uint8_t Y = 0x20;  // undocumented bit 5
inline constexpr std::uint8_t Z = 0x40;
inline constexpr std::uint8_t S = 0x80;
}  // namespace flag

// Field order is the savestate and JSON order.
struct Registers {
    std::uint16_t pc = 0;
    // A default object is not all zeros: with af at 0xFFFF as well, a() starts as 0xFF and every
    // flag as set.
    std::uint16_t sp = 0xFFFF;
    std::uint16_t af = 0xFFFF;
    std::uint16_t bc = 0;
    std::uint16_t de = 0;
    std::uint16_t hl = 0;
    std::uint16_t af_alt = 0xFFFF;
    std::uint16_t bc_alt = 0;
    std::uint16_t de_alt = 0;
    std::uint16_t hl_alt = 0;
    std::uint16_t ix = 0;
    std::uint16_t iy = 0;
    std::uint16_t wz = 0;
    std::uint8_t i = 0;
    std::uint8_t r = 0;
    InterruptMode interrupt_mode = InterruptMode::Mode0;
    bool iff1 = false;
    bool iff2 = false;

    // The shift keeps the high byte and the cast in f() drops it: af = 0x12F5 gives a() = 0x12 and
    // f() = 0xF5.
    QUORLAN_ALWAYS_INLINE std::uint8_t a() const { return static_cast<std::uint8_t>(af >> 8); }
    QUORLAN_ALWAYS_INLINE std::uint8_t f() const { return static_cast<std::uint8_t>(af); }
    QUORLAN_ALWAYS_INLINE std::uint8_t b() const { return static_cast<std::uint8_t>(bc >> 8); }
    QUORLAN_ALWAYS_INLINE std::uint8_t c() const { return static_cast<std::uint8_t>(bc); }
    QUORLAN_ALWAYS_INLINE std::uint8_t d() const { return static_cast<std::uint8_t>(de >> 8); }
    QUORLAN_ALWAYS_INLINE std::uint8_t e() const { return static_cast<std::uint8_t>(de); }
    QUORLAN_ALWAYS_INLINE std::uint8_t h() const { return static_cast<std::uint8_t>(hl >> 8); }
    QUORLAN_ALWAYS_INLINE std::uint8_t l() const { return static_cast<std::uint8_t>(hl); }
    // The mask preserves the other half: with af = 0x12F5, set_a(0x34) leaves 0x34F5. The byte is
    // promoted to int before the shift, so no bits are lost.
    QUORLAN_ALWAYS_INLINE void set_a(std::uint8_t v) {
        af = static_cast<std::uint16_t>((af & 0x00FF) | (v << 8));
    }
    QUORLAN_ALWAYS_INLINE void set_f(std::uint8_t v) {
        af = static_cast<std::uint16_t>((af & 0xFF00) | v);
    }
    QUORLAN_ALWAYS_INLINE void set_b(std::uint8_t v) {
        bc = static_cast<std::uint16_t>((bc & 0x00FF) | (v << 8));
    }
    QUORLAN_ALWAYS_INLINE void set_c(std::uint8_t v) {
        bc = static_cast<std::uint16_t>((bc & 0xFF00) | v);
    }
    QUORLAN_ALWAYS_INLINE void set_d(std::uint8_t v) {
        de = static_cast<std::uint16_t>((de & 0x00FF) | (v << 8));
    }
    QUORLAN_ALWAYS_INLINE void set_e(std::uint8_t v) {
        de = static_cast<std::uint16_t>((de & 0xFF00) | v);
    }
    QUORLAN_ALWAYS_INLINE void set_h(std::uint8_t v) {
        hl = static_cast<std::uint16_t>((hl & 0x00FF) | (v << 8));
    }
    QUORLAN_ALWAYS_INLINE void set_l(std::uint8_t v) {
        hl = static_cast<std::uint16_t>((hl & 0xFF00) | v);
    }

    // Compares member by member, alternate pairs included, so a field added later takes part by
    // itself.
    bool operator==(const Registers&) const = default;
};

}  // namespace z80
