#pragma once
// The video beam and the timing table that sizes it: `hc` counts pixel
// clocks (two per 3.5 MHz T-state), `vc` lines.

#include <array>
#include <cstdint>

namespace machines::spectrum_next {

// Timing rows by the applied machine timing's bits: bit 2 Pentagon, else
// bit 1 128K (bit 0 +3), else 48K.
enum class TimingVariant : std::uint8_t { T48K, T128K, Plus3, Pentagon };

inline constexpr TimingVariant timing_variant(std::uint8_t machine_timing) {
    if (machine_timing & 4) return TimingVariant::Pentagon;
    if (machine_timing & 2) return (machine_timing & 1) ? TimingVariant::Plus3 : TimingVariant::T128K;
    return TimingVariant::T48K;
}

// The frame line that holds a contended cycle, kept from one lookup to the
// next: an instruction's cycles, and the instructions after it, mostly fall
// in the same line. It holds for the line and frame lengths it was found
// with (`geometry`).
struct ContendedLine {
    std::uint32_t geometry = 0;
    std::uint32_t start = 0;   // frame T-state where the line begins
    std::uint32_t length = 0;  // 0 while no line is kept
    bool contended = false;
};

struct VideoTiming {
    std::uint16_t hc_max = 455;
    std::uint16_t vc_max = 310;
    std::uint16_t int_hc = 128;
    std::uint16_t int_vc = 1;
    std::uint32_t active_start_in_line = 64;
    std::uint16_t min_hactive = 136;
    std::uint16_t hc = 0;
    std::uint16_t vc = 0;
    std::uint32_t last_advance_from = 0;
    std::uint32_t frame = 0;
    bool frame_complete = false;
    std::uint8_t applied_timing = 3;
    bool hz60 = false;
    TimingVariant variant = TimingVariant::Plus3;

    std::uint32_t tstates_per_line() const { return hc_max - hc_max / 2; }
    std::uint32_t tstates_per_frame() const { return tstates_per_line() * (vc_max + 1u); }

    // Loads the table row of a machine timing at 50 or 60 Hz; the beam stays.
    void apply_row(std::uint8_t machine_timing, bool at_60hz);
    // Takes a machine timing and 50/60 Hz setting as applied, keeping the
    // values in force: those of power-on or of a restored savestate. The end
    // of a frame loads the row of a setting that differs.
    void take_applied(std::uint8_t machine_timing, bool at_60hz);
    // Whether the six values are a table row's, at 50 or 60 Hz.
    bool holds_a_row() const;

    // What the line and frame lengths and the contended lines follow.
    std::uint32_t geometry() const { return hc_max | (std::uint32_t{vc_max} << 16) | (hz60 ? 1u << 31 : 0); }

    // The beam as pixel clocks since the frame's start.
    std::uint32_t position() const { return vc * (hc_max + 1u) + hc; }

    // Moves the beam by `pixel_clocks`; sets `frame_complete` and counts the
    // frame when `vc` wraps.
    void advance(std::uint32_t pixel_clocks) {
        last_advance_from = position();
        frame_complete = false;
        std::uint32_t h = hc + pixel_clocks;
        while (h > hc_max) {
            if (++vc > vc_max) {
                ++frame;
                frame_complete = true;
                vc = 0;
            }
            h -= hc_max + 1u;
        }
        hc = static_cast<std::uint16_t>(h);
    }

    // The image line (0-256) of the beam at frame T-state `t`.
    std::uint16_t image_line(std::uint32_t t) const {
        const std::uint32_t per_line = tstates_per_line();
        const std::int64_t top = variant == TimingVariant::Pentagon ? 48 : hz60 ? 8 : 32;
        const std::int64_t line = static_cast<std::int64_t>(t / (per_line == 0 ? 1 : per_line)) - top;
        return static_cast<std::uint16_t>(line < 0 ? 0 : line > 256 ? 256 : line);
    }
    // Whether `image_line(t)` lies beyond image line `line` (below 256):
    // the same answer without the division.
    bool image_line_beyond(std::uint32_t t, std::uint32_t line) const {
        const std::uint32_t per_line = tstates_per_line();
        const std::uint32_t top = variant == TimingVariant::Pentagon ? 48 : hz60 ? 8 : 32;
        return t >= (line + 1 + top) * (per_line == 0 ? 1 : per_line);
    }
};

}  // namespace machines::spectrum_next
