// Opening a 1 GiB FAT32 card packed with zstd: a few hundred MB of files
// (incompressible data and text) on an otherwise empty volume. The card is
// unpacked into a sparse temporary file; the counters give the unpacking
// rate and the process's peak resident memory (target: at most 64 MiB).
// Needs mkfs.vfat, mcopy and zstd; skipped without them.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "sdcard/compressed.hpp"
#include "sdcard/lib.hpp"

namespace {

namespace fs = std::filesystem;

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The packed card, made once: 160 MB of random files and 160 MB of text.
bool make_card(const fs::path& dir) {
    const std::string cd = "cd '" + dir.string() + "' && ";
    return shell(cd + "truncate -s 1G card.img && mkfs.vfat -F 32 -n BENCH card.img >/dev/null && mkdir files && "
                      "for i in $(seq 10); do head -c 16M /dev/urandom > files/data$i.bin; "
                      "seq -f 'line %g of a text file, as a program or a document would hold it' 1 300000 "
                      "| head -c 16M > files/text$i.txt; done && "
                      "mcopy -s -i card.img files ::/ && zstd -q card.img -o card.img.zst && rm -r card.img files");
}

void BM_OpenPackedCard(benchmark::State& state) {
    if (!shell("(command -v mkfs.vfat && command -v mcopy && command -v zstd) >/dev/null")) {
        state.SkipWithError("mkfs.vfat, mcopy or zstd is missing");
        return;
    }
    common::log::set_level(spdlog::level::warn);
    const fs::path dir = fs::temp_directory_path() / ("quorlan-sd-unpack-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!make_card(dir)) {
        state.SkipWithError("could not make the packed card");
        fs::remove_all(dir);
        return;
    }
    sdcard::set_unpack_options({.folder = dir});
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto card = sdcard::open_sd_image(dir / "card.img.zst", true);
        if (!card) {
            state.SkipWithError(card.error().to_string().c_str());
            break;
        }
        bytes += (*card)->store->sector_count() * sdcard::sector_size;
    }
    sdcard::set_unpack_options({});
    fs::remove_all(dir);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

BENCHMARK(BM_OpenPackedCard)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
