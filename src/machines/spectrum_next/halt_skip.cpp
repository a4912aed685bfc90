// HALT skip-ahead: while the CPU idles in HALT inside a quiet stretch, the
// halt cycles up to the stretch's end, the streaming DMA's next byte or the
// UART's next change are counted in one go and the beam, the clocks, the CTC,
// the UART and the sound chips moved by their sum, exactly as the steps one by
// one would have left them.

#include "machines/spectrum_next/machine.hpp"
#include "machines/spectrum_next/z80bus.hpp"

namespace machines::spectrum_next {

namespace {

// Addresses whose opcode fetch can change the DivMMC mapping while the
// automap traps are on.
bool automap_trap(std::uint16_t a) {
    return a < 0x0040 || (a & 0xFF00) == 0x3D00 || a == 0x04C6 || a == 0x04D7 || a == 0x0562 || a == 0x056A ||
           a == 0x0066 || (a & 0xFFF8) == 0x1FF8;
}

}  // namespace

bool SpectrumNext::halt_skip_possible() const {
    if (!halt_skip || !z80::idle_in_halt(cpu)) return false;
    if (quiet_until == 0 || timing.frame_complete || timing.position() >= quiet_until) return false;
    if (irq.hold != 0 || nmi_pending != 0 || im2_clocking()) return false;
    if (breakpoints.is_active() || pc_history.recording() || trace.running() || esxdos.enabled) return false;
    // A streaming DMA moves its next byte after the skip; a start the nesting
    // limit held back, or a byte's cycles still to take, stop it.
    if (events.mask() != 0 || dma.pending || dma_stall_cycles != 0) return false;
    if (tape_playing && tape_player.edges_left() != 0) return false;
    if (contention_off_latch != nextregs.bit(0x08, 6)) return false;
    const std::uint16_t pc = cpu.registers.pc;
    if (nextregs.bit(0x83, 0) && nextregs.bit(0x0A, 4) && automap_trap(pc)) return false;
    // ED and 45 feed the RETN tracking, which counts fetches.
    const std::uint8_t byte = peek_mapped_byte(pc);
    return byte != 0xED && byte != 0x45;
}

void SpectrumNext::skip_halt_cycles(std::uint32_t& frame_t) {
    const std::uint32_t end_of_frame = timing.tstates_per_frame() * 2;
    std::uint32_t limit = std::min(quiet_until, end_of_frame);
    std::uint32_t position = timing.position();
    // T35 the skip stays short of: the stream's next byte, the UART's next change.
    std::uint64_t events_due = end_of_frame;
    if (dma_stream.active) {
        if (dma_stream.next_due <= frame_t) return;
        events_due = dma_stream.next_due - frame_t;
    }
    const std::uint8_t nr0b = nextregs[0x0B];
    const bool uart_ticks = !quiet_uarts && uarts.busy(nr0b);
    if (uart_ticks) {
        const std::uint64_t quiet = uarts.quiet_cycles();
        events_due = std::min(events_due, quiet / 8 + (quiet % 8 != 0));
    }
    limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, position + 2 * events_due));
    const std::uint32_t speed = speed_index();
    const std::uint16_t pc = cpu.registers.pc;
    NextZ80Bus bus(*this);
    z80::BusHandle h;
    const z80::BusCycle fetch{z80::BusCycleKind::OpcodeFetch, 0, pc};
    // One halt cycle at frame T-state `start`: its CPU cycles and its bus waits.
    const auto halt_cycle = [&](std::uint32_t start, std::uint32_t& waits) {
        h.clock = start;
        waits = bus.cycle(h, fetch, 4);
        const std::uint32_t total = 4 + waits + sram_waits;
        sram_waits = 0;
        return total;
    };
    std::uint32_t fraction = speed_fraction;
    std::uint32_t t = frame_t;
    std::uint64_t cycles = 0;
    std::uint32_t count = 0;
    std::uint32_t last_start = t;
    std::uint32_t last_total = 0;
    std::uint32_t last_waits = 0;
    std::uint32_t last_t35 = 0;
    std::uint32_t waits = 0;
    const std::uint32_t first = halt_cycle(t, waits);
    const bool uniform = waits == 0 && !(speed_multiplier == 1 && bus.contends(pc));
    if (uniform) {
        // Every cycle costs `first`: the count that keeps the beam before the limit.
        const std::uint64_t room = ((limit - position + 1) / 2) << speed;
        if (room <= fraction) return;
        count = static_cast<std::uint32_t>((room - fraction - 1) / first);
        if (count == 0) return;
        cycles = std::uint64_t{first} * count;
        const std::uint64_t before_last = fraction + cycles - first;
        last_t35 = static_cast<std::uint32_t>(((fraction + cycles) >> speed) - (before_last >> speed));
        last_start = t + static_cast<std::uint32_t>(before_last >> speed);
        last_total = first;
        t += static_cast<std::uint32_t>((fraction + cycles) >> speed);
        fraction = static_cast<std::uint32_t>((fraction + cycles) & ((1u << speed) - 1));
    } else {
        std::uint32_t total = first;
        for (;;) {
            const std::uint32_t elapsed = fraction + total;
            const std::uint32_t t35 = elapsed >> speed;
            if (position + 2 * t35 >= limit) break;
            last_start = t;
            last_total = total;
            last_waits = waits;
            last_t35 = t35;
            fraction = elapsed & ((1u << speed) - 1);
            t += t35;
            position += 2 * t35;
            cycles += total;
            ++count;
            total = halt_cycle(t, waits);
        }
        if (count == 0) return;
    }
    z80::count_halt_cycles(cpu, count);
    sample_quiet_interrupts();
    total_tstates += cycles;
    speed_fraction = fraction;
    frame_ts = last_start;
    step_sp = cpu.registers.sp;
    step_pc = cpu.registers.pc;
    bus_clock = last_start + 4 + last_waits;
    last_wait_tstates = last_total - 4;
    const std::uint32_t t35 = t - frame_t;
    // The beam's last move is the last cycle's, as the steps leave it.
    timing.advance(2 * (t35 - last_t35));
    timing.advance(2 * last_t35);
    ctc.advance(t35 * 8);
    mouse.advance(t35, nextregs[0x0A] & 3);
    if (uart_ticks) tick_uarts(t35, nr0b);
    if (audio_ring) ay_pending_t35 += t35;
    frame_t = t;
}

}  // namespace machines::spectrum_next
