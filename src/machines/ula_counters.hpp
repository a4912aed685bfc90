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

// 16K and 48K.
inline constexpr UlaTiming kUlaTiming48K{447, 311, 116, 0, 60, 128};
inline constexpr UlaTiming kUlaTiming128K{455, 310, 128, 1, 64, 136};
inline constexpr UlaTiming kUlaTimingPlus2A{455, 310, 126, 1, 64, 136};

struct UlaCounters {
    std::uint16_t hc = 0;
    std::uint16_t vc = 0;
    std::uint32_t frame = 0;
    UlaTiming timing{};
    bool frame_complete = false;
    std::uint32_t last_advance_from = 0;

    // Power-on: beam at 0, frame 0, the model's timing.
    void reset(const UlaTiming& model_timing) { *this = UlaCounters{.timing = model_timing}; }

    // Moves the beam on by `tstates`, wrapping lines and frames; returns the
    // INT line for the next instruction.
    QUORLAN_ALWAYS_INLINE bool advance(std::uint32_t tstates) {
        const std::uint32_t width = timing.hc_max + 1u;
        const std::uint32_t from_hc = hc;
        last_advance_from = vc * width + from_hc;
        frame_complete = false;
        std::uint32_t h = from_hc + 2 * tstates;
        if (h <= timing.hc_max) [[likely]] {
            // Within the line: INT only on the interrupt line, from its position on.
            hc = static_cast<std::uint16_t>(h);
            return vc == timing.int_vc && h >= timing.int_hc && (h < timing.int_hc + 32u || from_hc < timing.int_hc);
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
        return interrupt_line();
    }

    // INT is up while the beam is within 32 counts after the interrupt
    // position, or when the last advance crossed that position: the distance
    // back from the beam to that position, around the frame, is below 32 or
    // below the distance of the last advance.
    bool interrupt_line() const {
        const std::uint32_t width = timing.hc_max + 1u;
        const std::uint32_t frame_counts = width * (timing.vc_max + 1u);
        const std::uint32_t now = vc * width + hc;
        const std::uint32_t point = timing.int_vc * width + timing.int_hc;
        const std::uint32_t since_point = now >= point ? now - point : now + frame_counts - point;
        const std::uint32_t travelled =
            now >= last_advance_from ? now - last_advance_from : now + frame_counts - last_advance_from;
        return since_point < 32 || since_point < travelled;
    }
};

// Savestate record (27 bytes): hc, vc, frame, the six timing values,
// frame_complete, last_advance_from. Decoding refuses a timing other than
// `model_timing` and a beam position outside the frame.
void encode_counter_record(const UlaCounters& counters, common::StateWriter& out);
common::Result<UlaCounters> decode_counter_record(common::StateReader& in, const UlaTiming& model_timing);

}  // namespace machines
