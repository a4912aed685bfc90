// The cost of the Next's hardware IM2 mode on an idle frame: a HALT loop in
// IM 2 served by the ULA interrupt, run a frame at a time, once in legacy
// mode and once with the daisy chain clocked on every bus cycle (quiet
// clocks are skipped and only counted). Reports microseconds per frame and the chain's
// clocks run and skipped per frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machines/spectrum_next/machine.hpp"

namespace {

using machines::spectrum_next::SpectrumNext;

// At 0x8000: ld a,0x90 / ld i,a / im 2 / ei / loop: halt / jr loop. Every
// vector of the table at 0x9000 leads to 0xA0A0: ei / reti.
constexpr std::uint8_t kMain[] = {0x3E, 0x90, 0xED, 0x47, 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFD};
constexpr std::uint8_t kHandler[] = {0xFB, 0xED, 0x4D};

void idle_frames(benchmark::State& state, bool hardware_im2) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    m.write_nextreg(0xC0, hardware_im2 ? 0x01 : 0x00);
    const auto place = [&](std::uint16_t address, const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto a = static_cast<std::uint16_t>(address + i);
            m.memory.write(next::ram_page_address(m.memory.mmu.slots[a >> 13]) + (a & 0x1FFF), bytes[i]);
        }
    };
    place(0x8000, kMain, sizeof kMain);
    place(0xA0A0, kHandler, sizeof kHandler);
    const std::vector<std::uint8_t> table(0x102, 0xA0);
    place(0x9000, table.data(), table.size());
    m.cpu.registers.pc = 0x8000;
    m.cpu.registers.sp = 0xFF00;
    for (auto _ : state) m.run_frame();
    const double frames = static_cast<double>(state.iterations());
    state.counters["us_per_frame"] =
        benchmark::Counter(frames * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["clocks_run_per_frame"] = static_cast<double>(m.im2.clocks_run) / frames;
    state.counters["clocks_skipped_per_frame"] = static_cast<double>(m.im2.clocks_skipped) / frames;
}

void BM_NextIdleFrame_Legacy(benchmark::State& state) { idle_frames(state, false); }
void BM_NextIdleFrame_HardwareIm2(benchmark::State& state) { idle_frames(state, true); }

BENCHMARK(BM_NextIdleFrame_Legacy);
BENCHMARK(BM_NextIdleFrame_HardwareIm2);

}  // namespace
