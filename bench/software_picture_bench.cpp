// The software path's picture of one frame at ×2, with and without scanline
// gaps: the classic 352 × 296 frame on 704 × 592 and the Next's 640 × 256 on
// 640 × 512 (budget 4 ms a picture). The static of a 1280 × 1024 canvas too.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "desktop/presentation/software_picture.hpp"

namespace {

using namespace desktop::presentation;

void ScaledPicture(benchmark::State& state, std::uint64_t frame_w, std::uint64_t frame_h, std::uint64_t canvas_w,
                   std::uint64_t canvas_h, machines::MachineKind kind) {
    std::vector<std::uint8_t> frame(frame_w * frame_h * 3);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
    ScaleCache cache;
    const auto scanlines = static_cast<std::uint8_t>(state.range(0));
    prepare_cache(cache, scale_key(canvas_w, canvas_h, frame_w, frame_h, scanlines, true, kind));
    for (auto _ : state) {
        draw_scaled(cache, frame.data());
        benchmark::DoNotOptimize(cache.canvas_pixels.data());
    }
}

void ClassicX2(benchmark::State& state) { ScaledPicture(state, 352, 296, 704, 592, machines::MachineKind::Spectrum48K); }
void NextX2(benchmark::State& state) { ScaledPicture(state, 640, 256, 640, 512, machines::MachineKind::SpectrumNext); }
BENCHMARK(ClassicX2)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextX2)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void Static1280x1024(benchmark::State& state) {
    std::vector<std::uint8_t> rgba;
    std::uint32_t paint = 0;
    for (auto _ : state) {
        draw_static(paint++, 1280, 1024, rgba);
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(Static1280x1024)->Unit(benchmark::kMicrosecond);

}  // namespace
