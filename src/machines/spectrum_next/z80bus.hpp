#pragma once
// The Next's side of the Z80 bus contract: per-cycle contention at 3.5 MHz,
// the 28 MHz memory waits, DivMMC automap and multiface paging on opcode
// fetches, watchpoints, memory-write events and the stackless NMI. One bus is
// built around the machine for each instruction.

#include <cstdint>

#include "common/inline.hpp"
#include "machines/spectrum_next/machine.hpp"
#include "z80/bus.hpp"
#include "z80/core.hpp"

namespace machines::spectrum_next {

namespace contention {

inline constexpr std::uint8_t kUlaDelays[8] = {6, 5, 4, 3, 2, 1, 0, 0};
inline constexpr std::uint8_t kPlus3Delays[8] = {1, 0, 7, 6, 5, 4, 3, 2};

// Whether RAM page `page` lies in the contended banks of the timing: bit
// `page` of the timing's mask (48K bank 5, 128K odd banks, +3 banks 4-7).
inline constexpr std::uint16_t kContendedPages[4] = {0x0C00, 0xCCCC, 0xFF00, 0x0000};
QUORLAN_ALWAYS_INLINE inline bool page_contended(TimingVariant variant, std::uint8_t page) {
    return page < 16 && ((kContendedPages[static_cast<unsigned>(variant)] >> page) & 1) != 0;
}

// Ports the ULA contends: even ports, 0x4000-0x7FFF with A1 clear, and the ULA+ port.
inline bool port_contended(std::uint16_t port) {
    return (port & 1) == 0 || (port & 0xC002) == 0x4000 || (port | 0x4000) == 0xFF3B;
}

}  // namespace contention

class NextZ80Bus {
public:
    // An instruction's extra T-states are internal cycles here: contended at
    // 3.5 MHz and waited at 28 MHz like any other.
    static constexpr bool kTimedExtensions = true;

    explicit NextZ80Bus(SpectrumNext& machine) : m_(machine), sram_waits_on_(machine.sram_waits_on()) {
        latch_step_state();
    }

    std::uint32_t frame_clock() const { return m_.frame_ts; }
    void store_clock(std::uint32_t clock, std::uint32_t waits) {
        m_.bus_clock = clock;
        m_.last_wait_tstates = waits;
    }

    QUORLAN_ALWAYS_INLINE std::uint32_t cycle(z80::BusHandle& h, z80::BusCycle c, std::uint32_t n) {
        using Kind = z80::BusCycleKind;
        if (im2_clocking_) [[unlikely]] clock_im2_cycle(h.clock, c.kind);
        switch (c.kind) {
        case Kind::OpcodeFetch:
            opcode_fetch_paging(c.address);
            return memory_cycle(h.clock, c.address, n);
        case Kind::MemoryRead:
        case Kind::MemoryWrite:
            return memory_cycle(h.clock, c.address, n);
        case Kind::PortRead:
        case Kind::PortWrite:
            return port_cycle(h.clock, c.address);
        case Kind::Internal:
            return internal_cycle(h.clock, c.address, n);
        case Kind::Refresh:
        case Kind::InterruptAcknowledge:
            return 0;
        }
        return 0;
    }

    QUORLAN_ALWAYS_INLINE std::uint8_t fetch_opcode(z80::BusHandle&, std::uint16_t address) {
        return m_.fetch_opcode(address);
    }

    QUORLAN_ALWAYS_INLINE std::uint8_t read_memory(z80::BusHandle& h, std::uint16_t address) {
        if (h.substitution_enabled && h.redirect_mode == z80::redirect::substitute_low) {
            return static_cast<std::uint8_t>(h.latched_word);
        }
        if (h.substitution_enabled && h.redirect_mode == z80::redirect::substitute_high) {
            return static_cast<std::uint8_t>(h.latched_word >> 8);
        }
        m_.check_watch(debugger::BreakKind::MemoryRead, address);
        return m_.cpu_read_byte(address);
    }

    // Out of line: writes are rarer than reads, and the step's code stays smaller.
    [[gnu::noinline]] void write_memory(z80::BusHandle& h, std::uint16_t address, std::uint8_t value, std::uint32_t) {
        if (h.redirect_mode <= z80::redirect::capture_high) [[unlikely]] {
            capture_write(h, value);
            return;
        }
        m_.check_watch(debugger::BreakKind::MemoryWrite, address);
        if (sram_wait_applies(address) && m_.sram_waits > 0) --m_.sram_waits;  // writes carry no wait
        if (m_.events.wants_write_to(address)) [[unlikely]] {
            m_.events.record(MemoryWriteEvent{value, address, m_.step_pc, m_.image_line()});
        }
        m_.write_mapped_byte(address, value);
    }

    // The stackless NMI's push, into the handle and NextREG 0xC2/0xC3.
    void capture_write(z80::BusHandle& h, std::uint8_t value) {
        if (h.redirect_mode == z80::redirect::capture_high) {
            h.captured_high = value;
            return;
        }
        h.captured_low = value;
        m_.nextregs[0xC2] = value;
        m_.nextregs[0xC3] = h.captured_high;
        m_.stackless_retn_pending = true;
    }

    std::uint8_t read_port(z80::BusHandle&, std::uint16_t port) { return m_.cpu_read_port(port); }
    void write_port(z80::BusHandle&, std::uint16_t port, std::uint8_t value) {
        m_.im2.lines_stale = true;
        m_.cpu_write_port(port, value);
        latch_step_state();
    }
    std::uint8_t acknowledge_data(z80::BusHandle&) { return m_.acknowledge_interrupt(); }

    // NMI pushes go to NextREG 0xC2/0xC3 while NextREG 0xC0 bit 3 is set; the
    // following RETN pops the captured address from there.
    bool stackless_nmi(z80::BusHandle& h, z80::StacklessPurpose purpose) {
        const bool enabled = m_.nextregs.bit(0xC0, 3);
        if (purpose == z80::StacklessPurpose::NmiPush) return enabled;
        if (!enabled || !m_.stackless_retn_pending) return false;
        m_.stackless_retn_pending = false;
        h.latched_word = static_cast<std::uint16_t>(m_.nextregs[0xC2] | (m_.nextregs[0xC3] << 8));
        h.substitution_enabled = 1;
        return true;
    }

    void z80n_command(z80::BusHandle&, z80::Z80nCommand command, std::uint16_t operand) {
        if (command == z80::Z80nCommand::NextRegWrite) {
            m_.im2.lines_stale = true;
            m_.write_nextreg(static_cast<std::uint8_t>(operand >> 8), static_cast<std::uint8_t>(operand));
            latch_step_state();
        }
    }
    bool interrupt_line() const { return m_.int_level; }
    void begin_step() {}
    void end_step(std::uint32_t t_states) {
        if (im2_cycle_open_) settle_im2_cycle(m_.frame_ts + t_states);
    }
    void on_reti(z80::BusHandle&) {
        m_.note_reti();
        if (m_.events.wants(event_bit::interrupt)) m_.events.record(RetiEvent{m_.step_pc, m_.image_line()});
    }

    // Whether a memory cycle at `address` can be contended now.
    bool contends(std::uint16_t address) const { return contended_ && address_contended(address); }

private:
    // What every cycle of the step reads: the beam stands still during a
    // step, so only a port or NextREG write changes it, or the overlay
    // update of an opcode fetch, which refreshes the plain reads itself.
    void latch_step_state() {
        m_.refresh_plain_reads();
        if (m_.timing.hc >= 256) m_.contention_off_latch = m_.nextregs.bit(0x08, 6);
        im2_clocking_ = m_.im2_clocking();
        contended_ = contention_applies();
        if (contended_ && m_.contended_line.geometry != m_.timing.geometry()) [[unlikely]] {
            m_.contended_line = {m_.timing.geometry(), 0, 0, false};
        }
    }

    // The IM2 chain is clocked once at the start of each bus cycle with the
    // cycle's signals; the cycle's other T-states when the next cycle starts
    // or the step ends, with M1 high from the second of them.
    void clock_im2_cycle(std::uint32_t start, z80::BusCycleKind kind) {
        using Kind = z80::BusCycleKind;
        if (kind == Kind::Refresh) return;
        if (im2_cycle_open_) settle_im2_cycle(start);
        next::Im2Signals signals;
        switch (kind) {
        case Kind::OpcodeFetch:
            acknowledged_ = false;
            signals.m1 = false;
            break;
        case Kind::PortRead:
        case Kind::PortWrite: signals.mreq = false; break;
        case Kind::Internal:
            if (acknowledged_) {
                acknowledged_ = false;
                return;
            }
            break;
        case Kind::InterruptAcknowledge:
            acknowledged_ = true;
            signals.m1 = false;
            signals.mreq = false;
            break;
        default: break;
        }
        m_.im2.cycle_signals = signals;
        m_.clock_im2(signals, 1, 0);
        im2_cycle_open_ = true;
        im2_cycle_start_ = start;
    }
    void settle_im2_cycle(std::uint32_t end) {
        im2_cycle_open_ = false;
        const std::uint32_t length = end - im2_cycle_start_;
        if (length > 1) m_.clock_im2(m_.im2.cycle_signals, 1, length - 2);
    }

    QUORLAN_ALWAYS_INLINE bool contention_applies() const {
        return m_.speed_multiplier == 1 && !m_.contention_off_latch &&
               m_.timing.variant != TimingVariant::Pentagon;
    }
    QUORLAN_ALWAYS_INLINE bool sram_wait_applies(std::uint16_t address) const {
        return sram_waits_on_ && m_.sram_wait_covers(address);
    }
    QUORLAN_ALWAYS_INLINE bool address_contended(std::uint16_t address) const {
        return contention::page_contended(m_.timing.variant, m_.memory.mmu.slots[address >> 13]);
    }

    // Opcode fetch, memory read or write: one contention point at the start
    // and, outside the +3 timing, the 4th to 6th T-states.
    QUORLAN_ALWAYS_INLINE std::uint32_t memory_cycle(std::uint32_t start, std::uint16_t address, std::uint32_t n) {
        const bool plus3 = m_.timing.variant == TimingVariant::Plus3;
        if (sram_wait_applies(address)) m_.sram_waits += 1 + (n <= 3 || plus3 ? 0 : n - 3);
        if (!contended_ || !address_contended(address)) [[likely]] return 0;
        const auto& table = plus3 ? contention::kPlus3Delays : contention::kUlaDelays;
        std::uint32_t delay = delay_at(table, start);
        if (plus3) return delay;
        for (std::uint32_t k = 3; k < n && k <= 5; ++k) delay += delay_at(table, start + delay + k);
        return delay;
    }

    // Internal T-states, each contended on its own; none under the +3 timing.
    QUORLAN_ALWAYS_INLINE std::uint32_t internal_cycle(std::uint32_t start, std::uint16_t address, std::uint32_t n) {
        if (m_.timing.variant == TimingVariant::Plus3) return 0;
        if (sram_waits_on_) m_.sram_waits += n;
        if (!contended_ || !address_contended(address)) [[likely]] return 0;
        std::uint32_t delay = 0;
        for (std::uint32_t k = 0; k < n; ++k) delay += delay_at(contention::kUlaDelays, start + delay + k);
        return delay;
    }

    std::uint32_t port_cycle(std::uint32_t start, std::uint16_t port) {
        const TimingVariant v = m_.timing.variant;
        if (!contended_ || (v != TimingVariant::T48K && v != TimingVariant::T128K)) return 0;
        return contention::port_contended(port) ? delay_at(contention::kUlaDelays, start) : 0;
    }

    // The delay table entry at CPU T-state `t` of the frame, or 0 outside the
    // contended lines and positions. The line of the last lookup is kept
    // (`ContendedLine`), so a new line costs one division.
    QUORLAN_ALWAYS_INLINE std::uint32_t delay_at(const std::uint8_t (&table)[8], std::uint32_t t) {
        const ContendedLine& kept = m_.contended_line;
        if (t - kept.start >= kept.length) locate_line(t);
        if (!kept.contended) return 0;
        const std::uint32_t pos = t - kept.start - m_.timing.active_start_in_line;  // wraps when before
        return pos > 127 ? 0 : table[pos & 7];
    }
    [[gnu::noinline]] void locate_line(std::uint32_t t) {
        const VideoTiming& timing = m_.timing;
        ContendedLine& kept = m_.contended_line;
        kept.length = timing.tstates_per_line();
        const std::uint32_t frame_length = kept.length * (timing.vc_max + 1u);
        const std::uint32_t in_frame = t < frame_length ? t : t % frame_length;
        const std::uint32_t line = in_frame / kept.length;
        kept.start = t - (in_frame - line * kept.length);
        kept.contended = line - (timing.hz60 ? 40u : 64u) < 192;
    }

    // What an M1 cycle switches before its byte is read.
    QUORLAN_ALWAYS_INLINE void opcode_fetch_paging(std::uint16_t address) {
        m_.last_fetch = address;
        if (m_.nextregs.bit(0x83, 0) && m_.nextregs.bit(0x0A, 4)) [[unlikely]] {
            m_.divmmc_automap(address);
            m_.overlay_stale = true;
        } else {
            m_.divmmc.end_automap();
        }
        m_.multiface.port_io_dly = false;
        if (address == 0x0066 && m_.multiface.nmi_active) {
            m_.multiface.mf_enable = true;
            m_.overlay_stale = true;
        }
        if (m_.events.wants(event_bit::divmmc)) [[unlikely]] {
            const next::DivMmc& d = m_.divmmc;
            if (m_.events.divmmc_changed({d.ram_bank, d.automap, d.conmem, d.mapram})) {
                m_.events.record(DivmmcEvent{d.ram_bank, d.automap, d.conmem, d.mapram, address, m_.image_line()});
            }
        }
        if (m_.overlay_stale) {
            m_.overlay_stale = false;
            m_.recompute_overlay();
        }
    }

    SpectrumNext& m_;
    const bool sram_waits_on_;  // 28 MHz with memory waits, fixed for the step
    bool im2_clocking_ = false;
    bool contended_ = false;  // `contention_applies()`, fixed until a port or NextREG write
    std::uint32_t im2_cycle_start_ = 0;
    bool im2_cycle_open_ = false;
    bool acknowledged_ = false;  // the last cycle was an interrupt acknowledge
};

static_assert(z80::Z80Bus<NextZ80Bus>);

QUORLAN_ALWAYS_INLINE inline std::uint8_t SpectrumNext::fetch_opcode(std::uint16_t address) {
    check_watch(debugger::BreakKind::MemoryRead, address);
    const std::uint8_t byte = cpu_read_byte(address);
    // RETN tracking: ED 45 ends the DivMMC and multiface mappings at the 45;
    // ED ED 45 is no RETN.
    // The overlay was brought up to date by the cycle's paging; only a RETN changes it here.
    if (byte == 0x45) {
        if (divmmc.ed_seen) divmmc.end_automap();
        if (multiface.ed_seen) {
            multiface.nmi_active = false;
            multiface.mf_enable = false;
        }
        recompute_overlay();
    }
    const bool ed = byte == 0xED;
    divmmc.ed_seen = ed && !divmmc.ed_seen;
    multiface.ed_seen = ed && !multiface.ed_seen;
    if ((byte & 0xC7) == 0xC7 && events.wants(event_bit::rst)) [[unlikely]] {
        const std::uint8_t mapped = divmmc.conmem ? 1 : divmmc.automap ? 1 : 0;
        events.record(RstEvent{static_cast<std::uint8_t>(byte & 0x38), mapped, address,
                               static_cast<std::uint16_t>(address + 1), image_line()});
    }
    return byte;
}

}  // namespace machines::spectrum_next
