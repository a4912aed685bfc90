// The Next's picture: composing one 320 × 256 frame with every layer on,
// and whole busy frames (next_busy_frame.s: ULA, Layer 2, tilemap, 64
// sprites and a copper program) at 3.5 and 28 MHz, run as the frame loop
// runs them, picture included, with the heap allocations per frame (none
// expected). Layer 2, sprites and tilemap use the palette the firmware
// leaves (entry i is colour i), so colour 0xE3 is transparent as on the
// machine, and Layer 2 shows a picture with such holes in every line.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "counting_allocator.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace {

using machines::spectrum_next::SpectrumNext;

// next_busy_frame.s, assembled and linked at 0x8000.
constexpr std::uint8_t kBusyFrame[] = {
    0x31, 0x00, 0xf0, 0xed, 0x91, 0x69, 0x80, 0xed, 0x91, 0x6b, 0x81, 0xed, 0x91, 0x15, 0x01, 0x01,
    0x3b, 0x30, 0xaf, 0xed, 0x79, 0x01, 0x5b, 0x00, 0x1e, 0x00, 0x7b, 0xe6, 0x0f, 0xed, 0x79, 0x1d,
    0x20, 0xf8, 0x01, 0x57, 0x00, 0x16, 0x00, 0x1e, 0x40, 0x7a, 0xed, 0x79, 0xed, 0x79, 0xaf, 0xed,
    0x79, 0x3e, 0x80, 0xed, 0x79, 0x7a, 0xc6, 0x03, 0x57, 0x1d, 0x20, 0xed, 0xed, 0x91, 0x61, 0x00,
    0xed, 0x91, 0x62, 0x00, 0xaf, 0xed, 0x91, 0x60, 0x80, 0xed, 0x92, 0x60, 0xed, 0x91, 0x60, 0x4a,
    0xed, 0x92, 0x60, 0xc6, 0x0c, 0xfe, 0xc0, 0x38, 0xec, 0xed, 0x91, 0x60, 0x81, 0xed, 0x91, 0x60,
    0xff, 0xed, 0x91, 0x62, 0xc0, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0x40, 0x00, 0x77, 0xed,
    0xb0, 0x06, 0x20, 0x80, 0x07, 0xee, 0x5a, 0x10, 0xfa, 0x18, 0xea,
};

// Entry i of the Layer 2, sprite and tilemap palettes holds colour i.
void set_firmware_palettes(SpectrumNext& m) {
    for (unsigned palette = 1; palette < 4; ++palette) {
        for (unsigned i = 0; i < next::Palettes::kEntries; ++i) {
            m.palettes.entries[palette * next::Palettes::kEntries + i] = next::nine_bit(static_cast<std::uint8_t>(i));
        }
    }
}

// A byte pattern that holds every value once in each 256 bytes, the
// transparent 0xE3 among them.
void fill_pattern(SpectrumNext& m, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i) m.memory.ram[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
}

// Every layer on: ULA, tilemap, Layer 2 at 320 × 256 and 128 sprites.
void ComposeWideFrame(benchmark::State& state) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    fill_pattern(m, 0, static_cast<std::uint32_t>(m.memory.ram.size()));
    set_firmware_palettes(m);
    m.write_nextreg(0x69, 0x80);
    m.write_nextreg(0x70, 0x10);
    m.write_nextreg(0x6B, 0x80);
    m.write_nextreg(0x15, 0x01);
    for (unsigned n = 0; n < 128; ++n) {
        const std::uint8_t slot[] = {static_cast<std::uint8_t>(n * 2), static_cast<std::uint8_t>(n + 32), 0,
                                     static_cast<std::uint8_t>(0x80 | (n & 0x3F))};
        std::copy(std::begin(slot), std::end(slot), m.sprites.attributes.begin() + n * 8);
    }
    for (auto _ : state) {
        m.rendered_lines = 0;
        m.render_lines_to(256);
        benchmark::DoNotOptimize(m.picture.image.data());
    }
}
BENCHMARK(ComposeWideFrame)->Unit(benchmark::kMicrosecond);

void busy_frames(benchmark::State& state, std::uint8_t speed, bool audio = false) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    m.nextregs[0x07] = speed;
    // The ring as a real run has it, drained after every frame.
    std::optional<spectrum::AudioRing::Consumer> sound;
    if (audio) sound.emplace(m.configure_audio(44100));
    set_firmware_palettes(m);
    // Layer 2's 48 KB from bank NextREG 0x12.
    const std::uint32_t layer2 = next::ram_page_address(static_cast<std::uint8_t>(m.nextregs[0x12] * 2));
    fill_pattern(m, layer2, layer2 + 0xC000);
    for (std::size_t i = 0; i < sizeof kBusyFrame; ++i) {
        m.memory.write(next::ram_page_address(m.memory.mmu.slots[4]) + static_cast<std::uint32_t>(i), kBusyFrame[i]);
    }
    m.cpu.registers.pc = 0x8000;
    m.run_frame();
    m.run_frame();
    // Instructions per frame, counted over frames stepped one at a time.
    constexpr std::uint32_t kCountedFrames = 4;
    std::uint64_t counted = 0;
    for (std::uint32_t frame = m.timing.frame; m.timing.frame < frame + kCountedFrames; ++counted) m.step_instruction();
    std::uint64_t allocations = 0;  // in the frames only, not the benchmark's own
    for (auto _ : state) {
        const std::uint64_t before = bench_support::allocations.load(std::memory_order_relaxed);
        m.run_frame();
        allocations += bench_support::allocations.load(std::memory_order_relaxed) - before;
        if (sound) {
            while (sound->pop()) {
            }
        }
    }
    const double instructions = static_cast<double>(counted) / kCountedFrames * static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(m.picture.image.data());
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["ns_per_instruction"] =
        benchmark::Counter(instructions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BusyFrame_3_5MHz(benchmark::State& state) { busy_frames(state, 0); }
void BusyFrame_28MHz(benchmark::State& state) { busy_frames(state, 3); }
BENCHMARK(BusyFrame_3_5MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BusyFrame_28MHz)->Unit(benchmark::kMicrosecond);
void BusyFrameWithAudio_3_5MHz(benchmark::State& state) { busy_frames(state, 0, true); }
void BusyFrameWithAudio_28MHz(benchmark::State& state) { busy_frames(state, 3, true); }
BENCHMARK(BusyFrameWithAudio_3_5MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BusyFrameWithAudio_28MHz)->Unit(benchmark::kMicrosecond);

}  // namespace
