// Whole classic frames, picture rendered every frame: the 48K ROM idle loop
// (HALT, IM 1, EI), contention on; and busy frames of the 48K and the 128K
// (classic_busy_frame.s: screen and attribute writes in contended memory and
// computing in uncontended memory, with IM 1 interrupts on).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "idle_rom.hpp"
#include "machines/spectrum128k.hpp"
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

// classic_busy_frame.s, assembled at 0x8000.
const std::vector<std::uint8_t> kBusyFrame = {
    0x31, 0x00, 0xf0, 0xfb, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0x40,
    0x00, 0x77, 0xed, 0xb0, 0x21, 0x00, 0x58, 0x77, 0x23, 0x70, 0x06, 0x20,
    0x80, 0x07, 0xee, 0x5a, 0xc5, 0xc1, 0x10, 0xf8, 0x18, 0xe2,
};

// The idle ROM boots (IM 1) in the first frame; then the program runs.
template <class Machine>
void busy_frames(benchmark::State& state, Machine& machine) {
    machine.run_frame();
    machine.write_memory(0x8000, kBusyFrame);
    machine.cpu().registers.pc = 0x8000;
    z80::set_halted(machine.cpu(), false);
    machine.run_frame();
    for (auto _ : state) {
        machine.run_frame();
        benchmark::DoNotOptimize(machine.framebuffer().data());
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}

void BusyFrame_48K(benchmark::State& state) {
    machines::Spectrum48K machine(bench::idle_rom());
    busy_frames(state, machine);
}
void BusyFrame_128K(benchmark::State& state) {
    machines::Spectrum128K machine(bench::idle_rom(), bench::idle_rom());
    busy_frames(state, machine);
}
BENCHMARK(BusyFrame_48K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BusyFrame_128K)->Unit(benchmark::kMicrosecond);

}  // namespace
