#include "spectrum/ay.hpp"

#include <algorithm>
#include <cmath>

namespace spectrum {

namespace {

constexpr std::array<std::uint8_t, 16> kWriteMasks = {
    0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F,  // tone periods, fine and coarse
    0x1F,                                // noise period
    0xFF,                                // mixer
    0x1F, 0x1F, 0x1F,                    // amplitudes
    0xFF, 0xFF,                          // envelope period
    0x0F,                                // envelope shape
    0xFF, 0xFF,                          // I/O ports
};

constexpr std::array<float, 16> kAyVolumes = {0.0f,     0.01374f, 0.02046f, 0.02905f, 0.04234f, 0.06216f,
                                              0.08472f, 0.13691f, 0.16913f, 0.26466f, 0.35271f, 0.44996f,
                                              0.57036f, 0.68729f, 0.84815f, 1.0f};

constexpr std::array<std::uint8_t, 32> kYmLevels = {0,  1,  1,  2,  2,  3,  3,  4,  6,   7,   9,   10,  12,  14,  17,  19,
                                                    23, 27, 32, 37, 44, 53, 62, 71, 84, 102, 119, 136, 161, 192, 224, 255};

constexpr std::array<float, 32> make_ym_volumes() {
    std::array<float, 32> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(kYmLevels[i] / 255.0);
    return table;
}
constexpr std::array<float, 32> kYmVolumes = make_ym_volumes();

enum : std::uint8_t { kHold = 1, kAlternate = 2, kAttack = 4, kContinue = 8 };

// trunc(value) clamped to 0 … 2^32 - 1, without rounding to a double and back.
std::uint32_t whole_ticks(double value) {
    if (!(value > 0.0)) return 0;
    return value < 4294967295.0 ? static_cast<std::uint32_t>(value) : 4294967295u;
}

// A sample's span in generator ticks: the whole ticks that `fraction` (of a
// tick, below 1) and the span's ticks make, and the fraction left over.
class SampleTicks {
public:
    explicit SampleTicks(double per_sample)
        : per_sample_(per_sample), base_(whole_ticks(per_sample)), base_value_(base_) {}

    std::uint32_t next(double& fraction) const {
        const double t = fraction + per_sample_;
        // With at least two whole ticks a sample, t lies below 2 × base: both
        // subtractions are exact, so this is trunc(t) and t - trunc(t) without
        // the conversions.
        if (base_ >= 2) {
            const double past_base = t - base_value_;
            const bool carry = past_base >= 1.0;
            fraction = carry ? past_base - 1.0 : past_base;
            return base_ + carry;
        }
        const std::uint32_t ticks = whole_ticks(t);
        fraction = t - ticks;
        return ticks;
    }

private:
    double per_sample_;
    std::uint32_t base_;
    double base_value_;
};

// The envelope generator's state for the span of one sample.
struct Envelope {
    std::uint32_t counter;
    std::uint32_t period;
    std::uint8_t shape;
    std::uint8_t step;
    std::uint8_t volume;
    bool first_cycle;
    bool inverted;

    // Runs `clocks` clocks: the counter counts up to the period, then the
    // shape takes a step and the counter starts again from 0.
    void clock(std::uint32_t clocks) {
        const std::uint32_t to_step = counter < period ? period - counter : 1;
        if (clocks < to_step) {
            counter += clocks;
            return;
        }
        clocks -= to_step;
        counter = clocks % period;
        step_shape_times(1 + clocks / period);
    }

    // Once the first cycle is over and the step counter has wrapped twice
    // more, every shape repeats itself each 64 steps.
    void step_shape_times(std::uint32_t steps) {
        // Past its first cycle a shape that does not continue, or holds,
        // only counts its steps (the first clearing the volume on each wrap).
        const bool continues = shape & kContinue;
        if (!first_cycle && (!continues || (shape & kHold))) {
            const std::uint64_t to = std::uint64_t{step} + steps;
            if (!continues && to >= 32) volume = 0;
            step = static_cast<std::uint8_t>(to % 32);
            return;
        }
        for (unsigned wraps = 0; steps > 0 && wraps < 3; --steps) {
            step_shape();
            if (step == 0) ++wraps;
        }
        for (steps %= 64; steps > 0; --steps) step_shape();
    }

    void step_shape() {
        const bool continues = shape & kContinue;
        const bool hold = shape & kHold;
        if (!first_cycle && !continues) {
            if (++step == 32) step = 0, volume = 0;
            return;
        }
        if (!first_cycle && hold) {
            if (++step == 32) step = 0;
            return;
        }
        const bool rising = static_cast<bool>(shape & kAttack) != inverted;
        if (rising) {
            volume = std::min<std::uint8_t>(volume + 1, 31);
        } else if (volume > 0) {
            --volume;
        }
        if (++step < 32) return;
        step = 0;
        if (!continues) {
            volume = 0;
        } else if (hold) {
            if (shape & kAlternate) volume = volume == 0 ? 31 : 0;
        } else if (shape & kAlternate) {
            inverted = !inverted;
        } else {
            volume = (shape & kAttack) ? 0 : 31;
        }
        first_cycle = false;
    }
};

// Runs `ticks` ticks of a counter that reloads `period` once it is at 1 (or
// 0); returns how often it reloaded.
std::uint32_t count_down(std::uint16_t& counter, std::uint16_t period, std::uint32_t ticks) {
    const std::uint32_t first = counter > 1 ? counter : 1;
    if (ticks < first) {
        counter = static_cast<std::uint16_t>(counter - ticks);
        return 0;
    }
    const std::uint32_t after = ticks - first;
    counter = static_cast<std::uint16_t>(period - after % period);
    return 1 + after / period;
}

void step_noise(std::uint32_t& lfsr, bool& noise) {
    if (((lfsr ^ (lfsr >> 1)) & 1) != 0) noise = !noise;
    lfsr = (lfsr >> 1) ^ ((lfsr & 1) ? 0x12000u : 0u);
}

// A step of the noise register is linear over GF(2): a map is the images of
// the 32 one-bit states, and kNoiseJumps[i] steps 2^i times.
using NoiseMap = std::array<std::uint32_t, 32>;

constexpr std::uint32_t map_noise(const NoiseMap& map, std::uint32_t lfsr) {
    std::uint32_t image = 0;
    for (unsigned bit = 0; lfsr != 0; ++bit, lfsr >>= 1) {
        if (lfsr & 1) image ^= map[bit];
    }
    return image;
}

constexpr std::array<NoiseMap, 32> make_noise_jumps() {
    std::array<NoiseMap, 32> jumps{};
    for (unsigned bit = 0; bit < 32; ++bit) {
        const std::uint32_t one = 1u << bit;
        jumps[0][bit] = (one >> 1) ^ ((one & 1) ? 0x12000u : 0u);
    }
    for (unsigned i = 1; i < 32; ++i) {
        for (unsigned bit = 0; bit < 32; ++bit) jumps[i][bit] = map_noise(jumps[i - 1], jumps[i - 1][bit]);
    }
    return jumps;
}
constexpr std::array<NoiseMap, 32> kNoiseJumps = make_noise_jumps();

// Below this many steps, stepping one by one is cheaper than the jump maps.
constexpr std::uint32_t kNoiseStepsWorthJumping = 64;

// `steps` calls of step_noise at once. Bit 0 of the next register is bit 1
// of the last, so the output's toggles telescope to bit 0 before and after.
void jump_noise(std::uint32_t& lfsr, bool& noise, std::uint32_t steps) {
    if (steps < kNoiseStepsWorthJumping) {
        for (; steps > 0; --steps) step_noise(lfsr, noise);
        return;
    }
    const std::uint32_t before = lfsr;
    for (unsigned i = 0; steps != 0; ++i, steps >>= 1) {
        if (steps & 1) lfsr = map_noise(kNoiseJumps[i], lfsr);
    }
    if (((before ^ lfsr) & 1) != 0) noise = !noise;
}

}  // namespace

float Ay::volume(bool ay_mode, unsigned level_index) {
    level_index &= 31;
    return ay_mode ? kAyVolumes[level_index >> 1] : kYmVolumes[level_index];
}

Ay::Ay() {
    set_sample_rate(tstates_per_sample);
}

void Ay::reset() {
    const bool mode = ay_mode;
    const double per_sample = tstates_per_sample;
    auto samples = std::move(channel_samples);
    auto mix = std::move(mixed);
    *this = Ay{Unbuffered{}};
    ay_mode = mode;
    tstates_per_sample = per_sample;
    channel_samples = std::move(samples);
    mixed = std::move(mix);
}

void Ay::write_register(std::uint8_t value) {
    const unsigned index = selected & 0x0F;
    register_values[index] = value & kWriteMasks[index];
    if (index != 13) return;
    envelope_counter = 0;
    envelope_step = 0;
    envelope_first_cycle = true;
    envelope_inverted = false;
    envelope_volume = (value & kAttack) ? 0 : 31;
}

void Ay::set_sample_rate(double tstates) {
    tstates_per_sample = tstates;
    tstate_accumulator = 0.0;
    // Room for a frame and more, so that steady frames never grow the lists.
    const auto per_frame = static_cast<std::size_t>(std::ceil(80000.0 / std::max(tstates, 1.0))) + 1;
    for (auto& samples : channel_samples) samples.reserve(per_frame);
    mixed.reserve(per_frame);
}

void Ay::produce_samples() {
    const auto& r = register_values;
    const SampleTicks sample_ticks(tstates_per_sample / kTstatesPerTick);
    std::array<std::uint16_t, 3> tone_periods{};
    for (unsigned c = 0; c < 3; ++c) {
        tone_periods[c] = static_cast<std::uint16_t>(std::max(((r[2 * c + 1] & 0x0F) << 8) | r[2 * c], 1));
    }
    const std::uint16_t noise_period = static_cast<std::uint16_t>(std::max(r[6] & 0x1F, 1));
    const std::uint8_t mixer = r[7];
    const bool table_16 = ay_mode;

    auto tone_counter = tone_counters;
    auto tone_output = tone_outputs;
    std::uint16_t noise_count = noise_counter;
    std::uint32_t lfsr = noise_lfsr;
    bool noise = noise_output;
    Envelope envelope{envelope_counter,
                      std::max<std::uint32_t>(r[11] | (r[12] << 8), 1),
                      static_cast<std::uint8_t>(r[13] & 0x0F),
                      static_cast<std::uint8_t>(envelope_step & 31),
                      static_cast<std::uint8_t>(envelope_volume & 31),
                      envelope_first_cycle,
                      envelope_inverted};

    // With every amplitude 0 each sample is 0 whatever the generators do:
    // they run the span's ticks and clocks in a few steps.
    const bool silent = ((r[8] | r[9] | r[10]) & 0x1F) == 0;
    std::uint32_t silent_ticks = 0;
    std::uint32_t silent_envelope_clocks = 0;

    // The two fractions only differ in a restored state; while they agree,
    // the envelope's clocks are the ticks.
    const bool envelope_in_step = tick_fraction == envelope_tick_fraction;
    while (tstate_accumulator >= tstates_per_sample) {
        const std::uint32_t ticks = sample_ticks.next(tick_fraction);
        tstate_accumulator -= tstates_per_sample;
        std::uint32_t envelope_clocks = ticks;
        if (envelope_in_step) {
            envelope_tick_fraction = tick_fraction;
        } else {
            envelope_clocks = sample_ticks.next(envelope_tick_fraction);
        }

        const std::uint32_t n = std::max<std::uint32_t>(ticks, 1);
        if (silent) {
            silent_ticks += n;
            silent_envelope_clocks += envelope_clocks;
            for (auto& samples : channel_samples) samples.push_back(0.0f);
            continue;
        }
        const std::uint32_t clocks_per_tick = envelope_clocks / n;
        std::uint32_t extra_clocks = envelope_clocks % n;
        std::array<float, 3> sums{};
        for (std::uint32_t tick = 0; tick < n; ++tick) {
            for (unsigned c = 0; c < 3; ++c) {
                if (tone_counter[c] > 1) {
                    --tone_counter[c];
                } else {
                    tone_output[c] = !tone_output[c];
                    tone_counter[c] = tone_periods[c];
                }
            }
            if (noise_count > 1) {
                --noise_count;
            } else {
                noise_count = noise_period;
                step_noise(lfsr, noise);
            }
            if (extra_clocks > 0) {
                envelope.clock(clocks_per_tick + 1);
                --extra_clocks;
            } else {
                envelope.clock(clocks_per_tick);
            }
            for (unsigned c = 0; c < 3; ++c) {
                const bool tone_gate = tone_output[c] || (mixer & (1u << c));
                const bool noise_gate = noise || (mixer & (8u << c));
                if (!(tone_gate && noise_gate)) continue;
                const unsigned amplitude = r[8 + c] & 0x1F;
                const unsigned index = amplitude == 0          ? 0
                                       : (amplitude & 0x10) != 0 ? envelope.volume
                                                                 : 2 * (amplitude & 0x0F) + 1;
                sums[c] += table_16 ? kAyVolumes[index >> 1] : kYmVolumes[index];
            }
        }
        const float scale = 1.0f / static_cast<float>(n);
        for (unsigned c = 0; c < 3; ++c) channel_samples[c].push_back(sums[c] * scale);
    }

    // Each silent sample counts at least one tick.
    if (silent_ticks > 0) {
        for (unsigned c = 0; c < 3; ++c) {
            if (count_down(tone_counter[c], tone_periods[c], silent_ticks) % 2 != 0) tone_output[c] = !tone_output[c];
        }
        jump_noise(lfsr, noise, count_down(noise_count, noise_period, silent_ticks));
        envelope.clock(silent_envelope_clocks);
    }

    tone_counters = tone_counter;
    tone_outputs = tone_output;
    noise_counter = noise_count;
    noise_lfsr = lfsr;
    noise_output = noise;
    envelope_counter = envelope.counter;
    envelope_step = envelope.step;
    envelope_volume = envelope.volume;
    envelope_first_cycle = envelope.first_cycle;
    envelope_inverted = envelope.inverted;
}

std::span<const float> Ay::mix_frame() {
    const std::size_t n = std::max({channel_samples[0].size(), channel_samples[1].size(), channel_samples[2].size()});
    mixed.clear();
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const auto& samples : channel_samples) sum += i < samples.size() ? samples[i] : 0.0f;
        mixed.push_back(sum / 3.0f * 0.5f);
    }
    discard_frame();
    return mixed;
}

void Ay::discard_frame() {
    for (auto& samples : channel_samples) samples.clear();
}

}  // namespace spectrum
