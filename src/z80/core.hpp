#pragma once
// The instruction step: the only entry into the core from a machine. One call
// performs an NMI response, an INT response, one HALT cycle or one complete
// instruction, and returns its T-states (wait states included).

#include <cstdint>

#include "z80/bus.hpp"
#include "z80/cpu.hpp"

namespace z80 {

template <Z80Bus B>
std::uint32_t step(Cpu& cpu, B& bus);

}  // namespace z80
