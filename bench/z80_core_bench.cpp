// The core on a flat 64 KB bus running a mixed workload: a loop of loads,
// ALU work, 16-bit arithmetic, stack traffic, calls, CB and indexed
// instructions and a short block copy. Reports emulated T-states per second.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "plain_bus.hpp"
#include "z80/core.hpp"

namespace {

// Assembled by hand (org 0x8000); the same bytes drive the comparison runs.
constexpr std::uint8_t workload[] = {
    0x31, 0x00, 0xF0,        // ld sp,0xF000
    0xDD, 0x21, 0x00, 0xC0,  // ld ix,0xC000
    0x21, 0x00, 0x90,        // loop: ld hl,0x9000
    0x11, 0x00, 0xA0,        // ld de,0xA000
    0x06, 0x10,              // ld b,16
    0x7E,                    // inner: ld a,(hl)
    0xC6, 0x11,              // add a,0x11
    0xAE,                    // xor (hl)
    0x12,                    // ld (de),a
    0x23,                    // inc hl
    0x13,                    // inc de
    0xCB, 0x17,              // rl a
    0xDD, 0x77, 0x05,        // ld (ix+5),a
    0xDD, 0x86, 0x05,        // add a,(ix+5)
    0xE5,                    // push hl
    0xCD, 0x40, 0x80,        // call sub
    0xE1,                    // pop hl
    0x10, 0xEA,              // djnz inner
    0x01, 0x20, 0x00,        // ld bc,32
    0x21, 0x00, 0x90,        // ld hl,0x9000
    0x11, 0x00, 0xB0,        // ld de,0xB000
    0xED, 0xB0,              // ldir
    0xC3, 0x07, 0x80,        // jp loop
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x09,                    // sub (0x8040): add hl,bc
    0xEB,                    // ex de,hl
    0xFE, 0x80,              // cp 0x80
    0x38, 0x01,              // jr c,skip
    0x3C,                    // inc a
    0xEB,                    // skip: ex de,hl
    0xC9,                    // ret
};
static_assert(sizeof(workload) == 0x40 + 9);

void BM_MixedWorkload(benchmark::State& state) {
    bench::PlainBus bus;
    for (std::size_t i = 0; i < sizeof(workload); ++i) bus.memory[0x8000 + i] = workload[i];
    z80::Cpu cpu;
    cpu.registers.pc = 0x8000;
    std::uint64_t t_states = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) t_states += z80::step(cpu, bus);
        bus.clock = 0;
    }
    benchmark::DoNotOptimize(cpu.registers.af);
    state.counters["tstates_per_second"] =
        benchmark::Counter(static_cast<double>(t_states), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixedWorkload);

}  // namespace
