#pragma once
// The one-bit beeper: the ULA's EAR and MIC outputs and the tape signal as a
// level, its changes synthesised band-limited at the output rate.

#include <cstdint>
#include <span>
#include <vector>

#include "spectrum/band_limited_buffer.hpp"

namespace spectrum {

class Beeper {
public:
    static constexpr std::int32_t kEarLevel = 20000;
    static constexpr std::int32_t kMicLevel = 5000;

    Beeper(std::uint32_t clock_hz, std::uint32_t sample_rate);

    // New rates; buffered sound is dropped, the inputs are kept.
    void set_sample_rate(std::uint32_t clock_hz, std::uint32_t sample_rate);

    // The ULA's EAR and MIC bits after a step that began at frame T-state t.
    void set_ula_outputs(bool ear, bool mic, std::uint32_t t) {
        ear_ = ear;
        mic_ = mic;
        apply_level(t);
    }

    // The tape signal's level from an edge at frame T-state t.
    void set_tape_input(bool level, std::uint32_t t) {
        tape_level_ = level;
        apply_level(t);
    }

    // Closes the frame; the samples stay valid until the next call.
    std::span<const float> end_frame(std::uint32_t frame_tstates);

    std::int32_t level() const { return level_; }

    static std::int32_t level_of(bool ear, bool mic, bool tape_level) {
        return (ear ? kEarLevel : 0) + (mic != tape_level ? kMicLevel : 0);
    }

private:
    void apply_level(std::uint32_t t) {
        const std::int32_t level = level_of(ear_, mic_, tape_level_);
        if (level == level_) return;
        buffer_.add_delta(t, level - level_);
        level_ = level;
    }

    BandLimitedBuffer buffer_;
    std::vector<float> samples_;
    std::vector<std::int16_t> scratch_;
    std::int32_t level_ = 0;
    bool ear_ = false;
    bool mic_ = false;
    bool tape_level_ = false;
};

}  // namespace spectrum
