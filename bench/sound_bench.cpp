// One 128K frame of sound: the AY advanced per instruction while it plays a
// tone, noise and an envelope, the beeper toggled, and the end-of-frame mix
// into the ring, which a consumer drains. Steady frames must not allocate.

#include <benchmark/benchmark.h>

#include "counting_allocator.hpp"
#include "spectrum/classic_audio.hpp"

namespace {

using namespace spectrum;

void write(Ay& ay, std::uint8_t reg, std::uint8_t value) {
    ay.select_register(reg);
    ay.write_register(value);
}

void run_frame(ClassicAudio& audio, Ay& ay, std::uint32_t frame) {
    Beeper& beeper = *audio.beeper();
    bool ear = false;
    std::uint32_t t = 0;
    // Instructions of 4 to 19 T-states, an OUT to the beeper every 64th.
    for (std::uint32_t n = 0; t < kAudio128K.frame_tstates; ++n) {
        const std::uint32_t length = 4 + (n * 7) % 16;
        if (n % 64 == 0) ear = !ear;
        beeper.set_ula_outputs(ear, false, t);
        ay.advance(length);
        t += length;
    }
    audio.end_frame(&ay, frame);
}

void SoundFrame128K(benchmark::State& state) {
    ClassicAudio audio(kAudio128K);
    Ay ay;
    auto consumer = audio.configure(44'100, &ay);
    write(ay, 0, 0xFC), write(ay, 1, 0x00);  // tone A
    write(ay, 2, 0x7E), write(ay, 3, 0x01);  // tone B
    write(ay, 6, 0x0A);                      // noise
    write(ay, 7, 0x30);                      // tones A-C, noise on C
    write(ay, 8, 0x0F), write(ay, 9, 0x0C), write(ay, 10, 0x10);
    write(ay, 11, 0x00), write(ay, 12, 0x08), write(ay, 13, 0x0E);

    std::uint32_t frame = 0;
    for (int warm = 0; warm < 5; ++warm) {
        run_frame(audio, ay, ++frame);
        while (consumer.pop()) {
        }
    }
    const std::uint64_t before = bench_support::allocations.load();
    for (auto _ : state) {
        run_frame(audio, ay, ++frame);
        state.PauseTiming();
        while (consumer.pop()) {
        }
        state.ResumeTiming();
    }
    const std::uint64_t per_frame_allocations = bench_support::allocations.load() - before;
    state.counters["allocations"] = static_cast<double>(per_frame_allocations);
    if (per_frame_allocations != 0) state.SkipWithError("a steady sound frame allocated");
}
BENCHMARK(SoundFrame128K)->Unit(benchmark::kMicrosecond);

}  // namespace
