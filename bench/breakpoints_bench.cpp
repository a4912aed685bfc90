// The per-instruction breakpoint checks of a run loop.
#include <benchmark/benchmark.h>

#include "debugger/breakpoints.hpp"

namespace {

debugger::Breakpoints armed_store() {
    debugger::Breakpoints store;
    store.set_active(true);
    store.add({debugger::BreakKind::Execute, 0, 0x0038, 0});
    store.add({debugger::BreakKind::ExecutePaged, 5, 0x1118, 0});
    return store;
}

// Execution check before each instruction at a PC with no breakpoint.
void BM_MayBreakAtMiss(benchmark::State& state) {
    const debugger::Breakpoints store = armed_store();
    std::uint16_t pc = 0x8000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.may_break_at(pc));
        pc = static_cast<std::uint16_t>(pc + 3);
        if (pc == 0x0038 || (pc & 0x1FFF) == 0x1118) ++pc;
    }
}
BENCHMARK(BM_MayBreakAtMiss);

// The same loop without the check, for comparison.
void BM_LoopAlone(benchmark::State& state) {
    std::uint16_t pc = 0x8000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pc);
        pc = static_cast<std::uint16_t>(pc + 3);
        if (pc == 0x0038 || (pc & 0x1FFF) == 0x1118) ++pc;
    }
}
BENCHMARK(BM_LoopAlone);

// Memory-read watch check with no watch set, as a bus read would make it.
void BM_FindWatchNoneSet(benchmark::State& state) {
    const debugger::Breakpoints store = armed_store();
    std::uint16_t address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.find_watch(debugger::BreakKind::MemoryRead, address++).has_value());
    }
}
BENCHMARK(BM_FindWatchNoneSet);

// Register-compare check after each instruction with no compare set.
void BM_RegisterComparesNoneSet(benchmark::State& state) {
    debugger::Breakpoints store = armed_store();
    debugger::RegisterSnapshot registers;
    for (auto _ : state) {
        ++registers.pc;
        benchmark::DoNotOptimize(store.check_register_compares(registers).has_value());
    }
}
BENCHMARK(BM_RegisterComparesNoneSet);

// Register-compare check with one compare set.
void BM_RegisterComparesOneSet(benchmark::State& state) {
    debugger::Breakpoints store = armed_store();
    store.add({debugger::BreakKind::RegisterCompare, static_cast<std::uint8_t>(debugger::RegisterId::SP),
               static_cast<std::uint16_t>(debugger::ComparisonOp::Less), 0x7F00});
    debugger::RegisterSnapshot registers;
    for (auto _ : state) {
        ++registers.sp;
        benchmark::DoNotOptimize(store.check_register_compares(registers).has_value());
    }
}
BENCHMARK(BM_RegisterComparesOneSet);

}  // namespace
