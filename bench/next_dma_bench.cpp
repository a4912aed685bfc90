// The zxnDMA: a 65,536-byte memory-to-memory block moved at once inside one
// OUT (ns per block and per byte), and a timed auto-restart stream at a period
// of one T-state (28 MHz, 2-cycle timings) over a whole frame of a CPU
// spinning in a JR loop (ns per frame, bytes per frame).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "machines/spectrum_next/machine.hpp"

namespace {

using machines::spectrum_next::SpectrumNext;

void place(SpectrumNext& m, std::uint16_t address, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        m.memory.write(next::ram_page_address(m.memory.mmu.slots[address >> 13]) + (address & 0x1FFF), b);
        ++address;
    }
}

void program(SpectrumNext& m, std::uint16_t port, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) m.write_port(port, b);
}

void BM_NextDma_AtOnceBlock64K(benchmark::State& state) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    // Through 0x0B: length 0xFFFF + 1; all memory from A 0x0000 onto itself at
    // B 0x0000 (both incrementing), so the program survives its own block.
    program(m, 0x0B, {0x7D, 0x00, 0x00, 0xFF, 0xFF, 0x14, 0x10, 0xAD, 0x00, 0x00});
    place(m, 0x8000, {0xED, 0x79, 0x18, 0xFC});  // out (c), a; jr -4
    m.cpu.registers.pc = 0x8000;
    m.cpu.registers.bc = 0x000B;
    m.cpu.registers.af = 0x8700;  // A = ENABLE
    for (auto _ : state) {
        m.step_instruction();  // the OUT and its block
        m.step_instruction();
    }
    benchmark::DoNotOptimize(m.dma.counter);
    state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(state.iterations()) * 65536.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NextDma_TimedStreamFrame(benchmark::State& state) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    m.nextregs[0x07] = 3;
    place(m, 0x8000, {0x18, 0xFE});  // jr $
    m.cpu.registers.pc = 0x8000;
    m.step_instruction();  // takes up the 28 MHz speed
    // A 0xC000 memory, timing 2; B 0x4000 memory, timing 2, no prescaler;
    // auto-restart over 0x1B00 bytes; then ENABLE.
    program(m, 0x6B, {0x7D, 0x00, 0xC0, 0x00, 0x1B, 0x54, 0x02, 0x50, 0x02, 0xAD, 0x00, 0x40, 0xA2, 0xCF, 0x87});
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::uint32_t frame = m.timing.frame;
        const std::uint32_t left = m.dma_stream.remaining;
        std::uint64_t restarts = 0;
        while (m.timing.frame == frame) {
            const std::uint32_t before = m.dma_stream.remaining;
            m.step_instruction();
            if (m.dma_stream.remaining > before) ++restarts;
        }
        bytes += left + restarts * m.dma_stream.block_bytes - m.dma_stream.remaining;
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["period"] = m.dma_stream.period;
}

BENCHMARK(BM_NextDma_AtOnceBlock64K);
BENCHMARK(BM_NextDma_TimedStreamFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
