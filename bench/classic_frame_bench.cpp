// Whole 48K frames: the ROM idle loop (HALT, IM 1, EI), contention on,
// picture rendered every frame.

#include <benchmark/benchmark.h>

#include <vector>

#include "idle_rom.hpp"
#include "machines/spectrum48k.hpp"

namespace {

void Spectrum48KFrames(benchmark::State& state) {
    const auto rom = bench::idle_rom();
    machines::Spectrum48K machine(rom);
    for (auto _ : state) {
        machine.run_frame();
        benchmark::DoNotOptimize(machine.framebuffer().data());
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(Spectrum48KFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
