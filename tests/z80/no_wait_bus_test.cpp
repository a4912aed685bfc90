// A bus that declares it has no wait states gets the core's counting-only
// cycles: random code runs exactly as on the flat bus, registers, memory and
// T-states alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "z80/variant_buses.hpp"

namespace z80::testing {
namespace {

static_assert(no_waits<NoWaitBus> && !no_waits<FlatBus>);

TEST(NoWaitBus, RandomCodeRunsAsOnTheFlatBus) {
    for (const CpuVariant variant : {CpuVariant::Z80, CpuVariant::Z80n}) {
        std::mt19937 random(variant == CpuVariant::Z80 ? 1u : 2u);
        FlatBus flat;
        flat.logging = false;
        for (std::uint8_t& byte : flat.memory) byte = static_cast<std::uint8_t>(random());
        NoWaitBus plain;
        plain.logging = false;
        plain.memory = flat.memory;
        Cpu on_flat(variant);
        Cpu on_plain(variant);
        std::uint64_t flat_t_states = 0;
        std::uint64_t plain_t_states = 0;
        for (int i = 0; i < 200000; ++i) {
            // Out of a HALT now and then, so the run goes on through the memory.
            if (i % 1000 == 0) {
                set_halted(on_flat, false);
                set_halted(on_plain, false);
            }
            flat_t_states += run_step(on_flat, flat);
            plain_t_states += run_step(on_plain, plain);
            ASSERT_EQ(on_plain, on_flat) << "step " << i;
        }
        EXPECT_EQ(plain_t_states, flat_t_states);
        EXPECT_EQ(plain.clock, flat.clock);
        EXPECT_EQ(plain.memory, flat.memory);
    }
}

}  // namespace
}  // namespace z80::testing
