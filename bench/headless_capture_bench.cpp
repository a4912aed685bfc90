// Headless capture runs of 600 unpaced 48K frames on a stand-in ROM that
// keeps rewriting the screen (capture_workload.s): the frames alone, and the
// whole run with a PNG screenshot and an APNG video of every frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "frontend/headless/capture_run.hpp"

namespace {

using Path = std::filesystem::path;

constexpr std::uint32_t kFrames = 600;

// capture_workload.s, assembled.
const std::vector<std::uint8_t> kWorkload = {
    0xf3, 0x31, 0x00, 0x7f, 0x3e, 0x01, 0xd3, 0xfe, 0x0e, 0x00, 0x21, 0x00, 0x40, 0x11,
    0x00, 0x1b, 0x79, 0xad, 0x77, 0x23, 0x1b, 0x7a, 0xb3, 0x20, 0xf7, 0x0c, 0x18, 0xee,
};

// The lambda runs on the first call only; later calls return a reference to the same static path,
// without writing the ROM again.
const Path& bench_dir() {
    static const Path dir = [] {
        const Path path = std::filesystem::temp_directory_path() / "quorlan_capture_bench";
        std::filesystem::create_directories(path);
        std::vector<std::uint8_t> rom = kWorkload;
        // Pads the program with zeros to the full 16 KB of a 48K ROM.
        rom.resize(16384, 0);
        // The temporary stream closes at the end of this statement, so the ROM is flushed to disk
        // before the path is handed out.
        std::ofstream(path / "48.rom", std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
        return path;
    }();
    return dir;
}

frontend::run::Args capture_args(bool outputs) {
    frontend::run::Args args;
    args.machine = machines::MachineKind::Spectrum48K;
    args.roms_dir = bench_dir();
    // Set with or without outputs, so both benchmarks share one frame count.
    args.screenshot_frames = kFrames;
    if (outputs) {
        args.screenshot = bench_dir() / "shot.png";
        args.video = bench_dir() / "video.png";
    }
    return args;
}

void run(benchmark::State& state, bool outputs) {
    // Built ahead of the loop, so creating the folder and ROM is not timed.
    const frontend::run::Args args = capture_args(outputs);
    for (auto _ : state) {
        if (!frontend::headless::run_headless(args)) {
            state.SkipWithError("capture run failed");
            return;
        }
    }
    // One iteration is a whole run of kFrames frames: 5 iterations in 2 seconds would give 5 * 600
    // / 2 = 1,500 frames per second.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_CaptureFramesOnly(benchmark::State& state) { run(state, false); }
void BM_CaptureWithPngAndApng(benchmark::State& state) { run(state, true); }

// Wall-clock time also counts waiting on files and work on other threads, which the main thread's
// CPU time would miss.
BENCHMARK(BM_CaptureFramesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureWithPngAndApng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
