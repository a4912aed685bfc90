// Whole 48K frames: the ROM idle loop (HALT, IM 1, EI), contention on,
// picture rendered every frame.

#include <benchmark/benchmark.h>

#include <vector>

#include "machines/spectrum48k.hpp"

namespace {

// di; ld sp,0x8000; im 1; ei; loop: ld (0x4000),a; halt; jr loop
// 0x38: ei; reti-free return through RET.
std::vector<std::uint8_t> idle_rom() {
    std::vector<std::uint8_t> rom(0x4000, 0);
    const std::uint8_t boot[] = {0xF3, 0x31, 0x00, 0x80, 0xED, 0x56, 0xFB,
                                 0x32, 0x00, 0x40, 0x76, 0x18, 0xFA};
    std::copy(std::begin(boot), std::end(boot), rom.begin());
    rom[0x38] = 0xFB;
    rom[0x39] = 0xC9;
    return rom;
}

void Spectrum48KFrames(benchmark::State& state) {
    const auto rom = idle_rom();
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
