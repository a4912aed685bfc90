#pragma once
// The processor element of every machine's savestate: the `Cpu` record's 28
// fields in declaration order, then `int_active` (bool) and `frame_ts` (u32).
// Working data outside `Cpu` is not saved; a restored processor starts with
// it empty.

#include <cstdint>

#include "common/state_encoding.hpp"
#include "z80/cpu.hpp"

namespace z80 {

struct CpuElement {
    Cpu cpu;
    bool int_active = false;    // the interrupt is active
    std::uint32_t frame_ts = 0;  // the processor's T-state in the frame

    bool operator==(const CpuElement&) const = default;
};

}  // namespace z80
