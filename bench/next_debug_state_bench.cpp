// The Next's debug state on a running machine: building the document, and
// building and printing it as --state-json does. The largest allocation
// shows that the long buffers (4 MB memory, DivMMC, palettes, sprites) are
// never built as arrays; only their lengths are written.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting_allocator.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using machines::spectrum_next::SpectrumNext;

// A Next that has run frames over patterned memory, with a card whose
// overlay holds two written sectors.
std::unique_ptr<SpectrumNext> running_next() {
    auto m = std::make_unique<SpectrumNext>(Bytes(8192, 0xFF), false);
    for (std::size_t i = 0; i < m->memory.ram.size(); ++i) m->memory.ram[i] = static_cast<std::uint8_t>(i * 7);
    if (!m->attach_sd_image(0, Bytes(64 * 512, 0xE5))) return nullptr;
    m->spi.sd0->write_overlay[9] = Bytes(512, 9);
    m->spi.sd0->write_overlay[10] = Bytes(512, 10);
    for (int frame = 0; frame < 3; ++frame) m->run_frame();
    return m;
}

void BM_DebugState(benchmark::State& state) {
    auto m = running_next();
    std::uint64_t allocations = 0;
    std::size_t largest = 0;
    for (auto _ : state) {
        const std::uint64_t before = bench_support::allocations.load();
        bench_support::largest_allocation = 0;
        auto document = m->debug_state();
        allocations = bench_support::allocations.load() - before;
        largest = bench_support::largest_allocation.load();
        benchmark::DoNotOptimize(document);
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["largest_allocation"] = static_cast<double>(largest);
}

void BM_DebugStatePrinted(benchmark::State& state) {
    auto m = running_next();
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string text = m->debug_state().dump(2);
        length = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(length);
}

BENCHMARK(BM_DebugState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DebugStatePrinted)->Unit(benchmark::kMicrosecond);

}  // namespace
