// The Next's end-of-frame sound with every source active: beeper edges, the
// three AY chips sounding, both DAC sides stepping, the ring and the three
// per-source files. Reports the time per frame and the heap allocations per
// frame (expected 0).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "counting_allocator.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace {

using machines::spectrum_next::SpectrumNext;

void BM_NextEndOfFrameSound(benchmark::State& state) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    auto reader = m.configure_audio(44100);
    const auto folder = std::filesystem::temp_directory_path() / "quorlan_next_audio_bench";
    std::filesystem::remove_all(folder);
    m.start_wav_sources(folder, 44100);
    m.write_nextreg(0x08, 0x1A);
    for (const std::uint8_t chip : {0xFF, 0xFE, 0xFD}) {
        m.write_port(0xFFFD, chip);
        const std::uint8_t regs[][2] = {{0, 0x40}, {2, 0x50}, {4, 0x60}, {6, 0x10}, {7, 0x00}, {8, 15}, {9, 15}, {10, 15}};
        for (const auto& r : regs) {
            m.write_port(0xFFFD, r[0]);
            m.write_port(0xBFFD, r[1]);
        }
    }
    const std::uint32_t frame = m.tstates_per_frame();
    // One frame of sound, as the instruction step would produce it.
    const auto produce = [&] {
        for (std::uint32_t t = 0; t < frame; t += 64) {
            for (spectrum::Ay& chip : m.ay) chip.advance(64);
            if ((t & 0x3FF) == 0) {
                m.frame_ts = t;
                m.write_port(0x00FE, static_cast<std::uint8_t>((t >> 6) & 0x10));
                m.write_port(0x001F, static_cast<std::uint8_t>(t >> 4));
                m.write_port(0x004F, static_cast<std::uint8_t>(t >> 5));
            }
        }
    };
    produce();
    m.finish_frame_audio(frame);  // the first frame sizes the buffers
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        state.PauseTiming();
        produce();
        while (reader.pop()) {
        }
        const std::uint64_t before = bench_support::allocations.load(std::memory_order_relaxed);
        state.ResumeTiming();
        m.finish_frame_audio(frame);
        allocated += bench_support::allocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocations_per_frame"] =
        benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
    m.start_wav_sources(std::nullopt, 44100);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NextEndOfFrameSound)->Unit(benchmark::kMicrosecond);

}  // namespace
