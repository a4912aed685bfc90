// The Next's instruction step on a mixed workload (next_step_workload.s)
// with every device idle, at 3.5 MHz (contended +3 timing) and at 28 MHz
// with the memory read-wait. Reports nanoseconds per instruction.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machines/spectrum_next/machine.hpp"

namespace {

using machines::spectrum_next::SpectrumNext;

// next_step_workload.s, assembled and linked at 0x8000.
constexpr std::uint8_t kWorkload[] = {
    0x31, 0x00, 0xf0, 0xdd, 0x21, 0x00, 0xc0, 0x21, 0x00, 0x90, 0x11, 0x00, 0xa0, 0x06, 0x10, 0x7e,
    0xc6, 0x11, 0xae, 0x12, 0x23, 0x13, 0xcb, 0x17, 0xdd, 0x77, 0x05, 0xdd, 0x86, 0x05, 0xe5, 0xcd,
    0x3b, 0x80, 0xe1, 0x10, 0xea, 0x01, 0x20, 0x00, 0x21, 0x00, 0x90, 0x11, 0x00, 0x48, 0xed, 0xb0,
    0x16, 0x07, 0x1e, 0x09, 0xed, 0x30, 0xed, 0x31, 0xc3, 0x07, 0x80, 0x4f, 0xcb, 0x39, 0xc9,
};

void run_workload(benchmark::State& state, std::uint8_t speed) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    m.nextregs[0x07] = speed;
    for (std::size_t i = 0; i < sizeof kWorkload; ++i) {
        m.memory.write(next::ram_page_address(m.memory.mmu.slots[4]) + i, kWorkload[i]);
    }
    m.cpu.registers.pc = 0x8000;
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) m.step_instruction();
    }
    benchmark::DoNotOptimize(m.cpu.registers.af);
    state.counters["ns_per_instruction"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NextStep_3_5MHz(benchmark::State& state) { run_workload(state, 0); }
void BM_NextStep_28MHz(benchmark::State& state) { run_workload(state, 3); }

BENCHMARK(BM_NextStep_3_5MHz);
BENCHMARK(BM_NextStep_28MHz);

}  // namespace
