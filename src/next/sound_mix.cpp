#include "next/sound_mix.hpp"

#include <algorithm>

namespace next {

namespace {

struct Input {
    std::span<const float> samples;
    float left;
    float right;
};

float value_at(std::span<const float> samples, std::size_t j) {
    if (samples.empty()) return 0.0f;
    return j < samples.size() ? samples[j] : samples.back();
}

}  // namespace

void mix_stereo(const MixSources& sources, const MixLevels& levels, const AyPanning& panning, std::vector<float>& out) {
    std::array<Input, 12> inputs;
    std::size_t count = 0;
    const float beeper = levels.beeper * kBeeperGain;
    inputs[count++] = {sources.beeper, beeper, beeper};
    if (!panning.silenced) {
        const float g = levels.ay * kAyGain;
        for (unsigned chip = 0; chip < 3; ++chip) {
            const float gl = panning.enables[chip][0] ? g : 0.0f;
            const float gr = panning.enables[chip][1] ? g : 0.0f;
            const auto* lists = &sources.ay[chip * 3];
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
    out.resize(frames * 2);
    const float scale = levels.master * kHeadroom;
    for (std::size_t j = 0; j < frames; ++j) {
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t i = 0; i < count; ++i) {
            const float v = value_at(inputs[i].samples, j);
            left += v * inputs[i].left;
            right += v * inputs[i].right;
        }
        out[2 * j] = std::clamp(left, -1.0f, 1.0f) * scale;
        out[2 * j + 1] = std::clamp(right, -1.0f, 1.0f) * scale;
    }
}

void sum_ay(const std::array<std::span<const float>, 9>& ay, std::size_t n, std::vector<float>& out) {
    out.assign(n, 0.0f);
    for (const std::span<const float> list : ay) {
        const std::size_t m = std::min(n, list.size());
        for (std::size_t i = 0; i < m; ++i) out[i] += list[i];
    }
}

void sum_dac(std::span<const float> left, std::span<const float> right, std::size_t n, std::vector<float>& out) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = (i < left.size() ? left[i] : 0.0f) + (i < right.size() ? right[i] : 0.0f);
    }
}

}  // namespace next
