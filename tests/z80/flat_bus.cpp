/*
 * Instantiates run_step for FlatBus, which the header declares extern.
 */
#include "z80/flat_bus.hpp"

namespace z80::testing {

template std::uint32_t run_step(Cpu&, FlatBus&);

}  // namespace z80::testing
