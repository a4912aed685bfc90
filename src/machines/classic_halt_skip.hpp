#pragma once
// HALT skip-ahead on the classic buses: while the CPU idles in HALT, the halt
// cycles before the frame's end or the interrupt are counted in one go and the
// beam, the frame clock, R and the AY moved by them, exactly as stepping them
// one by one leaves them.

#include <cstdint>

#include "machines/classic_bus.hpp"
#include "z80/bus.hpp"
#include "z80/cpu.hpp"

namespace machines {

// Runs the halt cycles whose beam moves end before the frame's end and before
// the INT line rises. The caller has found the CPU idle in HALT, the INT line
// down and nothing that looks at single steps (watches, PC history, tape,
// ROM trap). The fetches and the ULA outputs repeat the last step's, so the
// memory latches and the beeper have nothing to catch up.
template <class Bus>
void skip_halt_cycles(z80::Cpu& cpu, Bus& bus) {
    UlaCounters& beam = bus.counters;
    const UlaTiming& timing = beam.timing;
    const std::uint32_t width = timing.hc_max + 1u;
    const std::uint32_t position = beam.vc * width + beam.hc;
    const std::uint32_t interrupt_point = timing.int_vc * width + timing.int_hc;
    // Beam counts (two per T-state) that every skipped cycle ends below.
    const std::uint32_t limit = position < interrupt_point ? interrupt_point : width * (timing.vc_max + 1u);
    const std::uint16_t pc = cpu.registers.pc;
    const std::uint32_t start = bus.clock;
    std::uint32_t count = 0;
    std::uint32_t tstates = 0;  // of all the skipped cycles
    std::uint32_t last_total = 4;
    std::uint32_t last_waits = 0;
    if (!bus.contended(pc)) {
        count = (limit - position - 1) / 8;
        tstates = 4 * count;
        if constexpr (HasAy<Bus>) bus.ay.advance_steps(4, count);
    } else {
        // Each fetch waits as the ULA's fetches fall at its own start.
        const z80::BusCycle fetch{z80::BusCycleKind::OpcodeFetch, 0, pc};
        z80::BusHandle handle;
        for (;;) {
            handle.clock = start + tstates;
            const std::uint32_t waits = bus.cycle(handle, fetch, 4);
            const std::uint32_t total = 4 + waits;
            if (position + 2 * (tstates + total) >= limit) break;
            if constexpr (HasAy<Bus>) bus.ay.advance(total);
            tstates += total;
            last_total = total;
            last_waits = waits;
            ++count;
        }
    }
    if (count == 0) return;
    z80::count_halt_cycles(cpu, count);
    const std::uint32_t last_start = start + tstates - last_total;
    bus.frame_tstate = last_start;
    bus.store_clock(start + tstates, last_waits);
    // The last cycle's move on its own, as its step leaves `last_advance_from`.
    beam.advance(tstates - last_total);
    beam.advance(last_total);
    bus.int_line = bus.interrupt_line_at(bus.clock);
}

}  // namespace machines
