#pragma once
// The Next's end-of-frame stereo mix of the beeper, the three AY chips
// (TurboSound) and the four-channel DAC, with the mixer gains and the
// stereo, mono and ACB settings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace next {

// Gains, each 1.0 at power-on.
struct MixLevels {
    float master = 1.0f;
    float dac = 1.0f;
    float ay = 1.0f;
    float beeper = 1.0f;
};

// How the AY chips reach the two sides.
struct AyPanning {
    std::array<std::array<bool, 2>, 3> enables{};  // per chip: left, right
    bool silenced = false;                          // NextREG 0x06 bit 1
    std::uint8_t mono = 0;                          // bit i: chip i mono (NextREG 0x09 bits 5-7)
    bool acb = false;                               // NextREG 0x08 bit 5

    static AyPanning from_nextregs(const std::array<std::array<bool, 2>, 3>& enables, std::uint8_t nr06,
                                   std::uint8_t nr08, std::uint8_t nr09) {
        return {enables, (nr06 & 0x02) != 0, static_cast<std::uint8_t>((nr09 >> 5) & 7), (nr08 & 0x20) != 0};
    }
};

// One frame of every source, as sample lists at the output rate.
struct MixSources {
    std::span<const float> beeper;
    std::array<std::span<const float>, 9> ay;  // chip 0 A, B, C, chip 1 A, B, C, chip 2 A, B, C
    std::span<const float> dac_left;
    std::span<const float> dac_right;
};

inline constexpr float kBeeperGain = 0.18f;
inline constexpr float kAyGain = 0.13333334f;
inline constexpr float kDacGain = 1.6f;
inline constexpr float kHeadroom = 0.7f;

// Interleaved left/right values into `out` (resized; no allocation once its
// capacity suffices), one pair per sample frame of the longest list; a
// shorter list repeats its last value, an empty one gives 0.
void mix_stereo(const MixSources& sources, const MixLevels& levels, const AyPanning& panning, std::vector<float>& out);

// The first `n` values of the nine AY channel lists summed (a short list adds nothing past its end).
void sum_ay(const std::array<std::span<const float>, 9>& ay, std::size_t n, std::vector<float>& out);
// The first `n` values of left + right (missing values count 0).
void sum_dac(std::span<const float> left, std::span<const float> right, std::size_t n, std::vector<float>& out);

}  // namespace next
