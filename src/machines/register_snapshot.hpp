/*
 * Flattens the live CPU state into a record returned by value, with the interrupt flip-flops and
 * the halted state as 0 or 1; being a copy, it must be taken again once the CPU has moved on.
 */
#pragma once
// The registers a register-compare breakpoint is checked against.

#include "debugger/breakpoints.hpp"
#include "z80/cpu.hpp"

namespace machines {

inline debugger::RegisterSnapshot register_snapshot(const z80::Cpu& cpu) {
    const z80::Registers& r = cpu.registers;
    debugger::RegisterSnapshot s;
    s.pc = r.pc;
    s.sp = r.sp;
    s.af = r.af;
    s.bc = r.bc;
    s.de = r.de;
    s.hl = r.hl;
    s.af2 = r.af_alt;
    s.bc2 = r.bc_alt;
    s.de2 = r.de_alt;
    s.hl2 = r.hl_alt;
    s.ix = r.ix;
    s.iy = r.iy;
    s.i = r.i;
    s.r = r.r;
    s.im = static_cast<std::uint8_t>(r.interrupt_mode);
    s.iff1 = r.iff1 ? 1 : 0;
    s.iff2 = r.iff2 ? 1 : 0;
    s.halted = z80::halted(cpu) ? 1 : 0;
    return s;
}

}  // namespace machines
