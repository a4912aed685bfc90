// The Next's savestate: decoding a raw payload into a new record (target at
// most 10 ms; the memory blocks are copied whole and the input never), a
// whole restore, and the raw and compressed save.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting_allocator.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "machines/spectrum_next/state.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using machines::spectrum_next::SpectrumNext;

// Each benchmark below starts from this machine. The RAM gets the low byte of i * 7, which repeats
// only every 256 bytes, so it isn't one long run of a single value. The result is null when the 32
// KB card image isn't accepted.
std::unique_ptr<SpectrumNext> busy_next() {
    auto m = std::make_unique<SpectrumNext>(Bytes(8192, 0xFF), false);
    for (std::size_t i = 0; i < m->memory.ram.size(); ++i) m->memory.ram[i] = static_cast<std::uint8_t>(i * 7);
    Bytes image(64 * 512, 0xE5);
    if (!m->attach_sd_image(0, std::move(image))) return nullptr;
    m->run_frame();
    return m;
}

void BM_DecodeRawPayload(benchmark::State& state) {
    auto m = busy_next();
    auto file = m->save_state(false);
    if (!file) {
        state.SkipWithError("save failed");
        return;
    }
    // The payload starts after 9 bytes plus as many as byte 6 of the file says: with 10 there, at
    // offset 19. The span only borrows from `file`, which has to outlive the loop. The file was
    // saved uncompressed, so these bytes can go to the decoder as they are.
    const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(*file).subspan(9 + (*file)[6]);
    // Read after the save, so that the machine's set-up and the save don't count.
    const std::uint64_t before = bench_support::allocations.load();
    for (auto _ : state) {
        auto decoded = machines::spectrum_next::decode_next_state(payload);
        if (!decoded) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["allocations"] = benchmark::Counter(
        static_cast<double>(bench_support::allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// The file is made once, outside the timed loop, and restored again and again into the machine
// that it came from.
void BM_LoadState(benchmark::State& state, bool compress) {
    auto m = busy_next();
    auto file = m->save_state(compress);
    if (!file) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        if (!m->load_state(*file)) state.SkipWithError("load failed");
    }
}

void BM_SaveState(benchmark::State& state, bool compress) {
    auto m = busy_next();
    // No frame runs between the saves, so each iteration encodes the same machine state.
    for (auto _ : state) {
        auto file = m->save_state(compress);
        benchmark::DoNotOptimize(file);
    }
}

BENCHMARK(BM_DecodeRawPayload)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadState, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadState, zstd, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveState, raw, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveState, zstd, true)->Unit(benchmark::kMillisecond);

}  // namespace
