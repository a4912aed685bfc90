#pragma once
// Four 8-bit sample channels mixed into a left (A + B) and a right (C + D)
// level, each side synthesised band-limited at the output rate.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "spectrum/band_limited_buffer.hpp"

namespace spectrum {

class Dac {
public:
    using Channels = std::array<std::uint8_t, 4>;
    static constexpr Channels kSilent = {0x80, 0x80, 0x80, 0x80};

    // Buffers at the given rates; the levels follow `channels` without any
    // step, so a rebuilt DAC starts quiet whatever its channel values.
    Dac(std::uint32_t clock_hz, std::uint32_t sample_rate, const Channels& channels = kSilent);

    // Stores channel c (0-3) and steps each side whose level changed, at frame T-state t.
    void write_channel(std::uint32_t t, unsigned channel, std::uint8_t value);

    // Closes both sides' frames into left_samples() and right_samples().
    void end_frame(std::uint32_t frame_tstates);

    std::span<const float> left_samples() const { return left_samples_; }
    std::span<const float> right_samples() const { return right_samples_; }
    const Channels& channels() const { return channels_; }
    std::int32_t left_level() const { return left_level_; }
    std::int32_t right_level() const { return right_level_; }
    std::uint32_t clock_hz() const { return clock_hz_; }
    std::uint32_t sample_rate() const { return sample_rate_; }

    static std::int32_t side_level(std::uint8_t first, std::uint8_t second) {
        return (std::int32_t{first} + std::int32_t{second}) * 60 - 15360;
    }

private:
    BandLimitedBuffer left_buffer_;
    BandLimitedBuffer right_buffer_;
    std::vector<float> left_samples_;
    std::vector<float> right_samples_;
    std::vector<std::int16_t> scratch_;
    std::uint32_t clock_hz_;
    std::uint32_t sample_rate_;
    Channels channels_;
    std::int32_t left_level_;
    std::int32_t right_level_;
};

}  // namespace spectrum
