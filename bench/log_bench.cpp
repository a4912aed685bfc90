// The cost of a log call at a level the filter turns off.
#include <benchmark/benchmark.h>

#include "common/log.hpp"

namespace {

// A trace call under an "info" filter: one comparison with the process maximum.
void BM_DisabledLevelCheck(benchmark::State& state) {
    common::log::install("info", "never", std::nullopt);
    const auto logger = common::log::get("bench::log");
    int value = 0;
    for (auto _ : state) {
        if (common::log::enabled(logger, spdlog::level::trace)) logger->trace("value {}", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_DisabledLevelCheck);

// The same call straight through the logger, which tests its own level.
void BM_DisabledLoggerCall(benchmark::State& state) {
    common::log::install("info", "never", std::nullopt);
    const auto logger = common::log::get("bench::log");
    int value = 0;
    for (auto _ : state) {
        logger->trace("value {}", value);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_DisabledLoggerCall);

// The loop alone, for comparison.
void BM_LoopAlone(benchmark::State& state) {
    int value = 0;
    for (auto _ : state) benchmark::DoNotOptimize(++value);
}
BENCHMARK(BM_LoopAlone);

}  // namespace
