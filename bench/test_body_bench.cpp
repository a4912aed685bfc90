// A test body of 1,000,050 instructions (test_body_loop.s) run by the test
// runner on a Next, against the same instructions stepped bare: with no
// annotations and with 200 annotations at addresses the body never reaches,
// the per-instruction cost beyond the step is one bitmap lookup. Reports
// milliseconds per body and nanoseconds per instruction.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/test_runner/test_body.hpp"

namespace {

using frontend::test_runner::SpectrumNextMachine;
using frontend::test_runner::TestCase;
using machines::spectrum_next::SpectrumNext;

// test_body_loop.s, assembled.
const std::vector<std::uint8_t> kLoop = {0x16, 0x10, 0x01, 0x09, 0x3d, 0x0b, 0x78,
                                         0xb1, 0x20, 0xfb, 0x15, 0x20, 0xf5, 0x76};
constexpr double kInstructions = 1'000'050;

TestCase loop_test(int annotations) {
    TestCase test;
    test.name = "loop";
    test.body = kLoop;
    test.address = 0x8000;
    test.cycle_limit = 100'000'000;
    test.sp = 0xBFF0;
    test.slots = {0xFF, 0xFF, 0x0A, 0x0B, 0x04, 0x05, 0x00, 0x01};
    for (int i = 0; i < annotations; ++i) {
        test.annotations.push_back({"loop.asm", "!assert a == 0", 1, static_cast<std::uint16_t>(0x100 + i)});
    }
    return test;
}

void report(benchmark::State& state) {
    state.counters["ns_per_instruction"] = benchmark::Counter(static_cast<double>(state.iterations()) * kInstructions,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TestBody(benchmark::State& state) {
    SpectrumNextMachine machine(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    const TestCase test = loop_test(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto outcome = frontend::test_runner::run_test_body(machine, test, false, nullptr);
        if (!outcome || !outcome->failures.empty()) state.SkipWithError("the body failed");
        benchmark::DoNotOptimize(outcome);
    }
    report(state);
}

void BM_BareSteps(benchmark::State& state) {
    SpectrumNextMachine machine(SpectrumNext(std::vector<std::uint8_t>(8192, 0xFF), false));
    machine.write_memory(0x8000, kLoop);
    for (auto _ : state) {
        machine.set_halted(false);
        machine.set_register(0, 0x8000);
        while (!machine.halted()) machine.step_instruction();
    }
    report(state);
}

BENCHMARK(BM_TestBody)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSteps)->Unit(benchmark::kMillisecond);

}  // namespace
