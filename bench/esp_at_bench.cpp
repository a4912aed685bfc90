// The ESP endpoint's per-instruction costs while it has nothing to do.
#include <memory>

#include <benchmark/benchmark.h>

#include "frontend/esp/esp_at.hpp"

namespace {

// advance through the interface, as the UART calls it after every instruction.
void BM_EspAdvanceNothingDue(benchmark::State& state) {
    std::unique_ptr<next::SerialEndpoint> endpoint = std::make_unique<frontend::esp::EspAtEndpoint>();
    next::SerialEndpoint* uart_side = endpoint.get();
    benchmark::DoNotOptimize(uart_side);
    for (auto _ : state) uart_side->advance(32);
}
BENCHMARK(BM_EspAdvanceNothingDue);

// The UART's poll while nothing waits for the guest.
void BM_EspReadByteIdle(benchmark::State& state) {
    std::unique_ptr<next::SerialEndpoint> endpoint = std::make_unique<frontend::esp::EspAtEndpoint>();
    next::SerialEndpoint* uart_side = endpoint.get();
    benchmark::DoNotOptimize(uart_side);
    for (auto _ : state) benchmark::DoNotOptimize(uart_side->read_byte());
}
BENCHMARK(BM_EspReadByteIdle);

}  // namespace
