// A Next start from a cached boot state: from `frame_loop::start` to the end
// of the first emulated frame, with --load taken from the cache (target at most
// 50 ms). Process start is not measured; the machine is built, the cached
// state read and restored, the program loaded and one frame run.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "debugger/remote/channels.hpp"
#include "frontend/boot_state/boot_state.hpp"
#include "frontend/frame_loop/start.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using frontend::frame_loop::FrameLoop;

void write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BM_CachedNextStart(benchmark::State& state) {
    common::log::set_level(spdlog::level::warn);
    const fs::path dir = fs::temp_directory_path() / ("quorlan-cached-start-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("HOME", dir.c_str(), 1);
    write(dir / "tbblue_loader.rom", Bytes(8192, 0xFF));
    write(dir / "card.img", Bytes(64 * 512, 0xE5));
    Bytes sna(27 + 49152, 0);
    sna[23] = 0x00;  // SP 0x8000, where the PC is taken from
    sna[24] = 0x80;
    write(dir / "game.sna", sna);

    frontend::run::Args args;
    args.machine = machines::MachineKind::SpectrumNext;
    args.roms_dir = dir;
    args.sd0 = dir / "card.img";
    args.load = dir / "game.sna";

    // The cache entry a settled boot would have left (the machine, and with it
    // the card, released before the runs).
    const auto key = frontend::boot_state::cache_key(args.machine, args.roms_dir, {args.sd0, args.sd1},
                                                            frontend::run::boot_settings(args));
    {
        auto built = frontend::run::build_machine(args.machine, std::nullopt, false, std::nullopt, dir, args.sd0,
                                                  std::nullopt, 0);
        if (!built) {
            state.SkipWithError(built.error().to_string().c_str());
            return;
        }
        built->machine->run_frame();
        auto saved = built->machine->save_state(false);
        if (!saved || !key) {
            state.SkipWithError("no state to cache");
            return;
        }
        frontend::boot_state::store(*key, *saved);
    }

    frontend::frame_loop::StartServices services = frontend::frame_loop::StartServices::host();
    bool loaded = false;
    services.run = [&](FrameLoop& loop) {
        loaded = !loop.pending_load;
        loop.machine->run_frame();
    };
    for (auto _ : state) {
        state.PauseTiming();
        auto channels = debugger::remote::make_debug_channels();
        auto shared = std::make_shared<frontend::session::SharedState>();
        state.ResumeTiming();
        frontend::frame_loop::start(shared, args, std::move(channels->dzrp_receiver), channels->stop_events,
                                    std::move(channels->zqp_receiver), channels->zqp_events, channels->script_log,
                                    services);
        if (!loaded) state.SkipWithError("the cached state was not used");
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_CachedNextStart)->Unit(benchmark::kMillisecond);

}  // namespace
