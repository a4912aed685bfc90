#pragma once
// Debugger writes to the CPU that every machine shares.

#include <cstdint>

#include "spectrum/snapshot.hpp"
#include "z80/cpu.hpp"

namespace machines {

// Drops the instruction in progress, so the next step fetches at PC.
void restart_instruction(z80::Cpu& cpu);

// Sets a register by the debug protocol's numbering: 0 PC, 1 SP, 2 AF, 3 BC,
// 4 DE, 5 HL, 6 IX, 7 IY, 8-11 the alternates, 12 I, 13 R, 14 IM. A new PC
// restarts the instruction; other ids leave it alone.
void set_register(z80::Cpu& cpu, std::uint8_t index, std::uint16_t value);

// Loads a snapshot's registers but PC, which each machine moves its own way.
// An interrupt mode above 2 counts as 2; the CPU leaves HALT.
void load_snapshot_registers(z80::Cpu& cpu, const spectrum::SnapshotRegisters& s);

}  // namespace machines
