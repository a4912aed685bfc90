/*
 * Compiles run_step for each of the four test buses, giving the other test sources instances to
 * link against.
 */
#include "z80/flat_bus.hpp"
#include "z80/next_bus.hpp"
#include "z80/variant_buses.hpp"

namespace z80::testing {

template std::uint32_t run_step(Cpu&, FlatBus&);
template std::uint32_t run_step(Cpu&, NoWaitBus&);
template std::uint32_t run_step(Cpu&, WaitingBus&);
template std::uint32_t run_step(Cpu&, NextBus&);

}  // namespace z80::testing
