#pragma once
// The ULA beam: position in pixel clocks (two per T-state) and lines, frame
// counter, and the video timing constants of each model.

#include <cstdint>

#include "common/inline.hpp"
#include "common/result.hpp"
#include "common/state_encoding.hpp"

namespace machines {

struct UlaTiming {
    std::uint16_t hc_max = 0;
    std::uint16_t vc_max = 0;
    std::uint16_t int_hc = 0;
    std::uint16_t int_vc = 0;
    std::uint32_t active_start_in_line = 0;  // T-state of the line's first display fetch
    std::uint16_t min_hactive = 0;

    constexpr std::uint32_t tstates_per_line() const { return (hc_max + 1u) / 2; }
    constexpr std::uint32_t tstates_per_frame() const {
        return (hc_max - hc_max / 2u) * (vc_max + 1u);
    }
    bool operator==(const UlaTiming&) const = default;
};

// 16K and 48K. The INT point (`int_vc`, `int_hc`) is where programs see the
// interrupt begin on the real machines: 14335 T-states before the first
// contended one on the 48K, 14361 on the 128K, 14365 on the +2A/+3.
inline constexpr UlaTiming kUlaTiming48K{447, 311, 122, 0, 60, 128};
inline constexpr UlaTiming kUlaTiming128K{455, 310, 134, 1, 64, 136};
inline constexpr UlaTiming kUlaTimingPlus2A{455, 310, 126, 1, 64, 136};

// T-states the INT line stays up.
inline constexpr std::uint32_t kInterruptLength48K = 32;
inline constexpr std::uint32_t kInterruptLength128K = 36;
inline constexpr std::uint32_t kInterruptLengthPlus2A = 32;

struct UlaCounters {
    std::uint16_t hc = 0;
    std::uint16_t vc = 0;
    std::uint32_t frame = 0;
    UlaTiming timing{};
    bool frame_complete = false;
    std::uint32_t last_advance_from = 0;

    // Power-on: beam at 0, frame 0, the model's timing.
    void reset(const UlaTiming& model_timing) { *this = UlaCounters{.timing = model_timing}; }

    // Moves the beam on by `tstates`, wrapping lines and frames.
    QUORLAN_ALWAYS_INLINE void advance(std::uint32_t tstates) {
        const std::uint32_t width = timing.hc_max + 1u;
        const std::uint32_t from_hc = hc;
        last_advance_from = vc * width + from_hc;
        frame_complete = false;
        std::uint32_t h = from_hc + 2 * tstates;
        if (h <= timing.hc_max) [[likely]] {
            hc = static_cast<std::uint16_t>(h);
            return;
        }
        std::uint32_t v = vc;
        do {
            h -= width;
            if (++v > timing.vc_max) {
                v = 0;
                ++frame;
                frame_complete = true;
            }
        } while (h > timing.hc_max);
        hc = static_cast<std::uint16_t>(h);
        vc = static_cast<std::uint16_t>(v);
    }

    // The beam's position as a T-state of the frame.
    std::uint32_t frame_tstate() const { return vc * timing.tstates_per_line() + hc / 2u; }
    // The T-state of the frame at which the INT line rises.
    std::uint32_t interrupt_tstate() const {
        return timing.int_vc * timing.tstates_per_line() + timing.int_hc / 2u;
    }
};

// Savestate record (27 bytes): hc, vc, frame, the six timing values,
// frame_complete, last_advance_from. Decoding refuses a timing other than
// `model_timing` and a beam position outside the frame; the timing an earlier
// version saved for the model loads as `model_timing`.
void encode_counter_record(const UlaCounters& counters, common::StateWriter& out);
common::Result<UlaCounters> decode_counter_record(common::StateReader& in, const UlaTiming& model_timing);

}  // namespace machines
