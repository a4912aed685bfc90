#pragma once
// A switch over the 256 values of an opcode byte whose case n runs
// Z80_OPCODE_CASE(n) with n a constant, so that each instruction is compiled
// for its own opcode and the compiler makes one jump table. The includer
// defines Z80_OPCODE_CASE before the switch and undefines it after.

#define Z80_OPCODE_CASE4(n) \
    Z80_OPCODE_CASE(n) Z80_OPCODE_CASE((n) + 1) Z80_OPCODE_CASE((n) + 2) Z80_OPCODE_CASE((n) + 3)
#define Z80_OPCODE_CASE16(n) \
    Z80_OPCODE_CASE4(n) Z80_OPCODE_CASE4((n) + 4) Z80_OPCODE_CASE4((n) + 8) Z80_OPCODE_CASE4((n) + 12)
#define Z80_OPCODE_CASE64(n) \
    Z80_OPCODE_CASE16(n) Z80_OPCODE_CASE16((n) + 16) Z80_OPCODE_CASE16((n) + 32) Z80_OPCODE_CASE16((n) + 48)
#define Z80_OPCODE_SWITCH(op)    \
    switch (op) {                \
        Z80_OPCODE_CASE64(0x00)  \
        Z80_OPCODE_CASE64(0x40)  \
        Z80_OPCODE_CASE64(0x80)  \
        Z80_OPCODE_CASE64(0xC0)  \
    }
