// Idle frames as real software spends them: an IM 1 handler of about 3,000
// T-states, then HALT until the next interrupt. The Next (next_idle_os.s)
// with the ULA screen at 3.5 and 28 MHz and with the tilemap on, picture
// composed, at 28 MHz with a CTC timer running free (no interrupt), as
// software that times itself has it, and at 28 MHz with the emulated Wi-Fi
// module on the UART, as `--esp` runs have it, sending a line now and then;
// the 48K with a stand-in for the BASIC prompt's idle (classic_idle_basic.s).
// Each workload also runs with the halt skip off, stepping every halt cycle,
// for comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "frontend/esp/esp_at.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_next/machine.hpp"

namespace {

using machines::spectrum_next::SpectrumNext;

// next_idle_os.s, assembled from origin 0, run at 0x8000.
constexpr std::uint8_t kIdleOs[] = {
    0xf3, 0x31, 0x00, 0xf0, 0xed, 0x91, 0x50, 0x14, 0x21, 0x19, 0x80, 0x11, 0x38, 0x00, 0x01,
    0x23, 0x00, 0xed, 0xb0, 0xed, 0x56, 0xfb, 0x76, 0x18, 0xfd, 0xf5, 0xc5, 0xd5, 0xe5, 0x2a,
    0x78, 0x5c, 0x23, 0x22, 0x78, 0x5c, 0x21, 0x00, 0x5c, 0x01, 0xfe, 0xfe, 0xed, 0x78, 0x77,
    0x23, 0xcb, 0x00, 0x38, 0xf8, 0x06, 0xc3, 0x10, 0xfe, 0xe1, 0xd1, 0xc1, 0xf1, 0xfb, 0xc9,
};

// classic_idle_basic.s: the boot at 0 and the handler at 0x38.
constexpr std::uint8_t kBasicBoot[] = {0xf3, 0x31, 0x58, 0xff, 0xed, 0x56, 0xfb, 0x76, 0x18, 0xfd};
constexpr std::uint8_t kBasicHandler[] = {
    0xf5, 0xc5, 0xd5, 0xe5, 0x2a, 0x78, 0x5c, 0x23, 0x22, 0x78, 0x5c, 0x21, 0x00, 0x5c, 0x01, 0xfe,
    0xfe, 0xed, 0x78, 0x77, 0x23, 0xcb, 0x00, 0x38, 0xf8, 0x06, 0xc3, 0x10, 0xfe, 0xe1, 0xd1, 0xc1,
    0xf1, 0xfb, 0xc9,
};

enum class Extra { none, ctc_timer, esp };

void next_idle(benchmark::State& state, std::uint8_t speed, bool tilemap, bool skip, Extra extra = Extra::none) {
    SpectrumNext m(std::vector<std::uint8_t>(8192, 0xFF), false);
    m.halt_skip = skip;
    m.nextregs[0x07] = speed;
    if (tilemap) m.write_nextreg(0x6B, 0x81);
    for (std::size_t i = 0; i < sizeof kIdleOs; ++i) {
        m.memory.write(next::ram_page_address(m.memory.mmu.slots[4]) + static_cast<std::uint32_t>(i), kIdleOs[i]);
    }
    if (extra == Extra::ctc_timer) {
        m.ctc.write_channel(0, 0x25);  // timer, prescaler 256, constant follows
        m.ctc.write_channel(0, 0);     // 256
    }
    if (extra == Extra::esp) m.attach_uart(std::make_unique<frontend::esp::EspAtEndpoint>());
    m.cpu.registers.pc = 0x8000;
    m.run_frame();
    m.run_frame();
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // Every tenth frame the guest sends "AT" and the module answers "OK".
        if (extra == Extra::esp && ++frame % 10 == 0) {
            next::Uart& uart = m.uarts.channels[0];
            for (const char c : std::string_view("AT\r\n")) uart.write_data(static_cast<std::uint8_t>(c));
            while (!uart.receive_fifo_empty()) uart.take_data();
        }
        m.run_frame();
    }
    benchmark::DoNotOptimize(m.picture.image.data());
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void NextIdle_3_5MHz(benchmark::State& state) { next_idle(state, 0, false, true); }
void NextIdle_28MHz(benchmark::State& state) { next_idle(state, 3, false, true); }
void NextIdleTilemap_28MHz(benchmark::State& state) { next_idle(state, 3, true, true); }
void NextIdleStepped_3_5MHz(benchmark::State& state) { next_idle(state, 0, false, false); }
void NextIdleStepped_28MHz(benchmark::State& state) { next_idle(state, 3, false, false); }
void NextIdleTilemapStepped_28MHz(benchmark::State& state) { next_idle(state, 3, true, false); }
BENCHMARK(NextIdle_3_5MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdleStepped_3_5MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdle_28MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdleStepped_28MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdleTilemap_28MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdleTilemapStepped_28MHz)->Unit(benchmark::kMicrosecond);
void NextIdleCtcTimer_28MHz(benchmark::State& state) { next_idle(state, 3, false, true, Extra::ctc_timer); }
void NextIdleCtcTimerStepped_28MHz(benchmark::State& state) { next_idle(state, 3, false, false, Extra::ctc_timer); }
BENCHMARK(NextIdleCtcTimer_28MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdleCtcTimerStepped_28MHz)->Unit(benchmark::kMicrosecond);
void NextIdleEsp_28MHz(benchmark::State& state) { next_idle(state, 3, false, true, Extra::esp); }
void NextIdleEspStepped_28MHz(benchmark::State& state) { next_idle(state, 3, false, false, Extra::esp); }
BENCHMARK(NextIdleEsp_28MHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(NextIdleEspStepped_28MHz)->Unit(benchmark::kMicrosecond);

void basic_prompt_idle(benchmark::State& state, bool skip) {
    std::vector<std::uint8_t> rom(0x4000, 0);
    std::copy(std::begin(kBasicBoot), std::end(kBasicBoot), rom.begin());
    std::copy(std::begin(kBasicHandler), std::end(kBasicHandler), rom.begin() + 0x38);
    machines::Spectrum48K machine{rom};
    machine.set_halt_skip(skip);
    machine.run_frame();
    for (auto _ : state) machine.run_frame();
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BasicPromptIdle_48K(benchmark::State& state) { basic_prompt_idle(state, true); }
void BasicPromptIdleStepped_48K(benchmark::State& state) { basic_prompt_idle(state, false); }
BENCHMARK(BasicPromptIdle_48K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BasicPromptIdleStepped_48K)->Unit(benchmark::kMicrosecond);

}  // namespace
