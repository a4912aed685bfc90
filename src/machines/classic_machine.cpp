#include "machines/classic_machine.hpp"

namespace machines {

void restart_instruction(z80::Cpu& cpu) {
    constexpr std::uint32_t kKeptSignals = 0xE0007;  // halt, INT and NMI lines and their acceptance
    cpu.signals &= kKeptSignals;
    z80::set_boundary(cpu);
}

}  // namespace machines
