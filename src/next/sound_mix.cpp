/*
 * Turns one frame of separate sample lists into output samples. The stereo path first flattens its
 * sources into a table of lists with a left and a right weight, then accumulates that table into
 * the interleaved buffer, and clamps and scales last. The two plain sums are independent of it and
 * add unweighted lists to a fixed length. Nothing is kept between calls; each result overwrites
 * the caller's vector.
 */
#include "next/sound_mix.hpp"

#include <algorithm>

namespace next {

namespace {

struct Input {
    std::span<const float> samples;
    float left;
    float right;
};

void add(std::vector<float>& out, std::size_t frame, float value, const Input& input) {
    out[2 * frame] += value * input.left;
    out[2 * frame + 1] += value * input.right;
}

}  // namespace

void mix_stereo(const MixSources& sources, const MixLevels& levels, const AyPanning& panning, std::vector<float>& out) {
    // Twelve is the most that can be filled: 1 beeper, 9 AY and 2 DAC lists. With the AY silenced
    // only 3 are, so read no further than `count`.
    std::array<Input, 12> inputs;
    std::size_t count = 0;
    const float beeper = levels.beeper * kBeeperGain;
    inputs[count++] = {sources.beeper, beeper, beeper};
    if (!panning.silenced) {
        const float g = levels.ay * kAyGain;
        for (unsigned chip = 0; chip < 3; ++chip) {
            // A disabled side gets weight 0 but its list stays in the table, so it still counts
            // towards the frame length.
            const float gl = panning.enables[chip][0] ? g : 0.0f;
            const float gr = panning.enables[chip][1] ? g : 0.0f;
            const auto* lists = &sources.ay[chip * 3];
            // Mono is tested first and so overrides ACB for that chip.
            if ((panning.mono >> chip) & 1) {
                for (unsigned c = 0; c < 3; ++c) inputs[count++] = {lists[c], gl, gr};
            } else if (panning.acb) {
                inputs[count++] = {lists[0], gl, 0.0f};
                inputs[count++] = {lists[1], 0.0f, gr};
                inputs[count++] = {lists[2], gl, gr};
            } else {
                inputs[count++] = {lists[0], gl, 0.0f};
                inputs[count++] = {lists[1], gl, gr};
                inputs[count++] = {lists[2], 0.0f, gr};
            }
        }
    }
    const float dac = levels.dac * kDacGain;
    inputs[count++] = {sources.dac_left, dac, 0.0f};
    inputs[count++] = {sources.dac_right, 0.0f, dac};

    std::size_t frames = 0;
    for (std::size_t i = 0; i < count; ++i) frames = std::max(frames, inputs[i].samples.size());
    // Each frame's sums add the inputs in their order, one input at a time;
    // a list shorter than the frame holds its last sample.
    out.assign(frames * 2, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const Input& input = inputs[i];
        if (input.samples.empty()) continue;
        const std::size_t length = input.samples.size();
        for (std::size_t j = 0; j < length; ++j) add(out, j, input.samples[j], input);
        for (std::size_t j = length; j < frames; ++j) add(out, j, input.samples.back(), input);
    }
    // Clamping comes before scaling: at master 1 a sum of 1.5 becomes 0.7, not 1.05.
    const float scale = levels.master * kHeadroom;
    for (float& sample : out) sample = std::clamp(sample, -1.0f, 1.0f) * scale;
}

void sum_ay(const std::array<std::span<const float>, 9>& ay, std::size_t n, std::vector<float>& out) {
    out.assign(n, 0.0f);
    for (const std::span<const float> list : ay) {
        const std::size_t m = std::min(n, list.size());
        for (std::size_t i = 0; i < m; ++i) out[i] += list[i];
    }
}

void sum_dac(std::span<const float> left, std::span<const float> right, std::size_t n, std::vector<float>& out) {
    // No clearing is needed here, because the loop assigns every element instead of adding to it.
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = (i < left.size() ? left[i] : 0.0f) + (i < right.size() ? right[i] : 0.0f);
    }
}

}  // namespace next
