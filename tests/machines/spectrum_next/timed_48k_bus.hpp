#pragma once
// The 48K's bus timing the extra T-states of an instruction as it times
// internal cycles, and one optimised copy of the core on it
// (timed_48k_bus.cpp): compiled in a test at -O0 it took minutes.

#include <cstdint>

#include "machines/spectrum48k.hpp"
#include "z80/cpu.hpp"

namespace spectrum_next_test {

struct Timed48KBus : machines::SpectrumBus {
    static constexpr bool kTimedExtensions = true;
};

std::uint32_t step_timed_48k(z80::Cpu& cpu, Timed48KBus& bus);

}  // namespace spectrum_next_test
