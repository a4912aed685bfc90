#pragma once
// ULA contention: the wait states a CPU cycle gets while the ULA (the gate
// array on the +2A/+3) fetches the picture. Three timing models; each check is
// a read of a table of the frame's T-states.

#include <array>
#include <cstdint>

#include "common/inline.hpp"

namespace spectrum {

struct ContentionTiming {
    std::uint32_t tstates_per_line;
    std::uint32_t lines_per_frame;
    std::uint32_t first_contended_in_line;  // p of the line's first contended T-state
    std::array<std::uint8_t, 8> delays;
    std::uint8_t index_xor;                 // table index = (p & 7) ^ index_xor

    static constexpr std::uint32_t kFirstContendedLine = 64;
    static constexpr std::uint32_t kContendedLines = 192;
    static constexpr std::uint32_t kContendedInLine = 128;

    constexpr std::uint32_t tstates_per_frame() const { return tstates_per_line * lines_per_frame; }
};

// 16K and 48K.
inline constexpr ContentionTiming kContention48K{224, 312, 60, {6, 5, 4, 3, 2, 1, 0, 0}, 4};
inline constexpr ContentionTiming kContention128K{228, 311, 64, {6, 5, 4, 3, 2, 1, 0, 0}, 0};
inline constexpr ContentionTiming kContentionPlus2A{228, 311, 64, {1, 0, 7, 6, 5, 4, 3, 2}, 0};

// The delay of a contended access starting at T-state `f` of the frame.
template <const ContentionTiming& T>
constexpr std::uint8_t delay_in_frame(std::uint32_t f) {
    const std::uint32_t line = f / T.tstates_per_line;
    const std::uint32_t p = f - line * T.tstates_per_line;
    if (line - ContentionTiming::kFirstContendedLine >= ContentionTiming::kContendedLines) return 0;
    if (p - T.first_contended_in_line >= ContentionTiming::kContendedInLine) return 0;
    return T.delays[(p & 7) ^ T.index_xor];
}

// delay_in_frame of every T-state of each model's frame (contention.cpp).
extern const std::array<std::uint8_t, kContention48K.tstates_per_frame()> kFrameDelays48K;
extern const std::array<std::uint8_t, kContention128K.tstates_per_frame()> kFrameDelays128K;
extern const std::array<std::uint8_t, kContentionPlus2A.tstates_per_frame()> kFrameDelaysPlus2A;

template <const ContentionTiming& T>
QUORLAN_ALWAYS_INLINE inline const std::uint8_t* frame_delays() {
    if constexpr (&T == &kContention48K) return kFrameDelays48K.data();
    else if constexpr (&T == &kContention128K) return kFrameDelays128K.data();
    else return kFrameDelaysPlus2A.data();
}

// The delay of a contended access starting at frame T-state `tstate`.
template <const ContentionTiming& T>
QUORLAN_ALWAYS_INLINE inline std::uint32_t contention_delay(std::uint32_t tstate) {
    constexpr std::uint32_t frame = T.tstates_per_frame();
    // Only an instruction running past the frame's end reaches the division.
    return frame_delays<T>()[tstate < frame ? tstate : tstate % frame];
}

// A contended memory read or write of `length` T-states (48K and 128K
// models): a check at the start, then one at offsets 3, 4 and 5 for cycles
// of 4, 5 and 6 T-states.
template <const ContentionTiming& T>
QUORLAN_ALWAYS_INLINE inline std::uint32_t memory_cycle_delay(std::uint32_t start, std::uint32_t length) {
    std::uint32_t waits = contention_delay<T>(start);
    for (std::uint32_t offset = 3; offset < length && offset <= 5; ++offset) {
        waits += contention_delay<T>(start + waits + offset);
    }
    return waits;
}

// A contended internal cycle (48K and 128K models): one check per T-state.
template <const ContentionTiming& T>
QUORLAN_ALWAYS_INLINE inline std::uint32_t internal_cycle_delay(std::uint32_t start, std::uint32_t length) {
    std::uint32_t waits = 0;
    for (std::uint32_t offset = 0; offset < length && offset <= 5; ++offset) {
        waits += contention_delay<T>(start + waits + offset);
    }
    return waits;
}

// A port cycle (48K and 128K models). `ula_port`: bit 0 of the port is clear;
// `contended_high`: the port, read as an address, lies in contended memory.
// The ULA port is checked at the cycle's second T-state, and also at its
// first with such a high byte; other ports with such a high byte are checked
// at every T-state; the rest never wait.
template <const ContentionTiming& T>
inline std::uint32_t port_cycle_delay(std::uint32_t start, bool ula_port, bool contended_high) {
    if (!contended_high) return ula_port ? contention_delay<T>(start + 1) : 0;
    std::uint32_t waits = contention_delay<T>(start);
    const std::uint32_t last_check = ula_port ? 1 : 3;
    for (std::uint32_t offset = 1; offset <= last_check; ++offset) {
        waits += contention_delay<T>(start + waits + offset);
    }
    return waits;
}

}  // namespace spectrum
