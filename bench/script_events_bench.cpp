// Script hooks around 48K frames: an empty on_frame with its settle step,
// and whole frames without a script and with one that defines no hook.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "debugger/script/script.hpp"
#include "frontend/zqp/events/events.hpp"
#include "idle_rom.hpp"
#include "machines/spectrum48k.hpp"

namespace {

using frontend::zqp::CommandContext;
namespace events = frontend::zqp::events;

struct Bench {
    explicit Bench(const char* text) {
        if (text != nullptr && !debugger::script::load_script(*script, text)) std::abort();
    }
    machines::Spectrum48K machine{bench::idle_rom()};
    frontend::session::DebugSession session;
    std::optional<machines::MachineKind> requested;
    std::unique_ptr<debugger::script::Script> script = debugger::script::build_script_engine();
    CommandContext context{machine, session, script.get(), requested};
    events::IdleState idle;
    const events::PauseReport report;

    // What one pass of the frame loop does around a frame with a script.
    void scripted_frame() {
        machine.run_frame();
        script_work();
    }
    void script_work() {
        events::arm_event_hooks(*script, machine);
        events::call_frame_hook(context, report);
        events::dispatch_events(context, report);
        events::check_idle(idle, context, report);
    }
};

void EmptyOnFrameWithSettle(benchmark::State& state) {
    Bench bench("function on_frame(f) end");
    for (auto _ : state) events::call_frame_hook(bench.context, bench.report);
}
BENCHMARK(EmptyOnFrameWithSettle)->Unit(benchmark::kMicrosecond);

void FrameWithoutScript(benchmark::State& state) {
    Bench bench(nullptr);
    for (auto _ : state) {
        bench.machine.run_frame();
        benchmark::DoNotOptimize(bench.machine.framebuffer().data());
    }
}
BENCHMARK(FrameWithoutScript)->Unit(benchmark::kMicrosecond);

void FrameWithScriptWithoutHooks(benchmark::State& state) {
    Bench bench("x = 1");
    for (auto _ : state) {
        bench.scripted_frame();
        benchmark::DoNotOptimize(bench.machine.framebuffer().data());
    }
}
BENCHMARK(FrameWithScriptWithoutHooks)->Unit(benchmark::kMicrosecond);

// The script's share of such a frame alone.
void ScriptWorkWithoutHooks(benchmark::State& state) {
    Bench bench("x = 1");
    for (auto _ : state) bench.script_work();
}
BENCHMARK(ScriptWorkWithoutHooks)->Unit(benchmark::kMicrosecond);

}  // namespace
