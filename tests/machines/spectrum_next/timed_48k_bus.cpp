/*
 * Instantiates the core's step for Timed48KBus, behind a plain function.
 */
#include "machines/spectrum_next/timed_48k_bus.hpp"

#include "z80/core.hpp"

namespace spectrum_next_test {

std::uint32_t step_timed_48k(z80::Cpu& cpu, Timed48KBus& bus) { return z80::step(cpu, bus); }

}  // namespace spectrum_next_test
