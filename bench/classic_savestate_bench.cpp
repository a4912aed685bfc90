// Whole classic savestates: load (decode and install) and save of a 48K and
// of a +3 with a 180 KB disk in the drive, raw and compressed.
#include <array>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// di; loop: jr loop
constexpr std::array<std::uint8_t, 3> kRom{0xF3, 0x18, 0xFE};

std::unique_ptr<machines::Machine> make_48k() {
    auto m = std::make_unique<machines::Spectrum48K>(kRom);
    m->run_frame();
    return m;
}

// Forty tracks of nine 512-byte sectors.
std::unique_ptr<machines::Machine> make_plus3() {
    // The same three-byte program serves as all four ROM images.
    const std::array<machines::RomImage, 4> roms{kRom, kRom, kRom, kRom};
    auto m = std::make_unique<machines::SpectrumPlus2A>(roms, true);
    std::vector<spectrum::Track> tracks(40);
    for (std::uint8_t c = 0; c < tracks.size(); ++c) {
        // Each sector carries its track number and an ID from 1 to 9. Size code 2 means 128 << 2 =
        // 512 bytes, which matches the data, filled with the sector's own number. In all 40 * 9 *
        // 512 = 184,320 bytes, or 180 KB.
        for (std::uint8_t r = 1; r <= 9; ++r) tracks[c].sectors.push_back({c, 0, r, 2, 0, 0, Bytes(512, r)});
    }
    m->bus().fdc.insert_disk(spectrum::DiskImage(std::move(tracks), 1, true));
    m->run_frame();
    return m;
}

using Factory = std::unique_ptr<machines::Machine> (*)();

// The save happens once, before timing starts, and the same machine then loads its own file again
// and again without running in between, so every iteration does the same work.
void BM_LoadState(benchmark::State& state, Factory make, bool compress) {
    auto m = make();
    const auto file = m->save_state(compress);
    if (!file) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        if (!m->load_state(*file)) state.SkipWithError("load failed");
    }
    // The size is that of the file as saved, so a compressed case reports compressed bytes per
    // second, not comparable with a raw case.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->size()));
}

// The file is freed at the end of each iteration, so the timing includes releasing its memory.
void BM_SaveState(benchmark::State& state, Factory make, bool compress) {
    auto m = make();
    for (auto _ : state) {
        auto file = m->save_state(compress);
        benchmark::DoNotOptimize(file);
    }
}

BENCHMARK_CAPTURE(BM_LoadState, raw_48k, make_48k, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadState, raw_plus3_disk, make_plus3, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadState, zstd_plus3_disk, make_plus3, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SaveState, raw_plus3_disk, make_plus3, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SaveState, zstd_plus3_disk, make_plus3, true)->Unit(benchmark::kMicrosecond);

}  // namespace
