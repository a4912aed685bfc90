/*
 * Edits the registers of a Z80 core from outside the emulated program, one at a time by number or
 * as a set from a snapshot. A changed PC also goes through restart_instruction, since an
 * instruction in progress belongs to the old address. The snapshot path leaves PC alone, so its
 * caller must place it.
 */
#include "machines/cpu_control.hpp"

#include <algorithm>

namespace machines {

void restart_instruction(z80::Cpu& cpu) {
    constexpr std::uint32_t kKeptSignals = 0xE0007;  // halt, INT and NMI lines and their acceptance
    // Bits 0 to 2 and 17 to 19 survive; the rest of the signal word is cleared.
    cpu.signals &= kKeptSignals;
    z80::set_boundary(cpu);
}

void set_register(z80::Cpu& cpu, std::uint8_t index, std::uint16_t value) {
    z80::Registers& r = cpu.registers;
    const auto low = static_cast<std::uint8_t>(value);
    switch (index) {
        case 0:
            // Writing back the current PC does nothing, so an instruction in progress is not cut
            // short.
            if (value != r.pc) {
                r.pc = value;
                restart_instruction(cpu);
            }
            return;
        case 1: r.sp = value; return;
        case 2: r.af = value; return;
        case 3: r.bc = value; return;
        case 4: r.de = value; return;
        case 5: r.hl = value; return;
        case 6: r.ix = value; return;
        case 7: r.iy = value; return;
        case 8: r.af_alt = value; return;
        case 9: r.bc_alt = value; return;
        case 10: r.de_alt = value; return;
        case 11: r.hl_alt = value; return;
        case 12: r.i = low; return;
        case 13: r.r = low; return;
        case 14:
            // A mode above 2 is ignored here, whereas load_snapshot_registers clamps it to 2.
            if (value <= 2) r.interrupt_mode = static_cast<z80::InterruptMode>(value);
            return;
        default:
            return;
    }
}

void load_snapshot_registers(z80::Cpu& cpu, const spectrum::SnapshotRegisters& s) {
    z80::Registers& r = cpu.registers;
    r.af = s.af;
    r.bc = s.bc;
    r.de = s.de;
    r.hl = s.hl;
    r.ix = s.ix;
    r.iy = s.iy;
    r.sp = s.sp;
    r.af_alt = s.af_alt;
    r.bc_alt = s.bc_alt;
    r.de_alt = s.de_alt;
    r.hl_alt = s.hl_alt;
    r.i = s.reg_i;
    r.r = s.reg_r;
    r.interrupt_mode = static_cast<z80::InterruptMode>(std::min<std::uint8_t>(s.im, 2));
    r.iff1 = s.iff1;
    r.iff2 = s.iff2;
    z80::set_halted(cpu, false);
}

}  // namespace machines
