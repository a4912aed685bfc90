#pragma once
// What the four classic buses share: the ULA port and beam, the tape queue,
// the host joystick, the frame clock, the interrupt line, the breakpoint
// store with the pending hit, the PC history, the beeper fed from the ULA's
// outputs, and the contention dispatch by cycle kind. Each bus adds
// its memory and port decode and satisfies z80::Z80Bus.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/inline.hpp"
#include "debugger/breakpoints.hpp"
#include "machines/pc_history.hpp"
#include "machines/ula_counters.hpp"
#include "machines/ula_port.hpp"
#include "spectrum/beeper.hpp"
#include "spectrum/contention.hpp"
#include "spectrum/tape_player.hpp"
#include "z80/bus.hpp"
#include "z80/cpu.hpp"

namespace machines {

struct ClassicBusBase {
    UlaPort ula;
    UlaCounters counters;
    spectrum::TapeQueue tape_queue;
    JoystickButtons joystick{};
    bool kempston_enabled = false;
    JoystickInterface joystick_interface = JoystickInterface::None;
    std::uint32_t frame_tstate = 0;  // frame T-state at which the current instruction began

    // Not saved.
    std::uint32_t clock = 0;        // frame clock: T-states since the last end of frame
    std::uint32_t last_waits = 0;   // wait states of the last step
    bool int_line = false;          // the INT line at the end of the last step
    std::uint32_t int_start = 0;    // frame T-state at which the INT line rises
    std::uint32_t int_length = 0;   // T-states it stays up
    debugger::Breakpoints breakpoints;
    std::optional<debugger::BreakHit> pending_hit;
    PcHistory pc_history;
    const z80::Registers* registers = nullptr;  // the CPU's, for the PC history and the poll count
    std::uint32_t polls_without_interrupts = 0;  // ULA port reads with interrupts disabled, this frame
    spectrum::Beeper* beeper = nullptr;         // null until the audio path exists

    // z80::Z80Bus operations every classic bus answers alike.
    std::uint32_t frame_clock() const { return clock; }
    void store_clock(std::uint32_t new_clock, std::uint32_t waits) {
        clock = new_clock;
        last_waits = waits;
    }
    std::uint8_t acknowledge_data(z80::BusHandle&) const { return 0xFF; }
    bool stackless_nmi(z80::BusHandle&, z80::StacklessPurpose) const { return false; }
    void z80n_command(z80::BusHandle&, z80::Z80nCommand, std::uint16_t) {}
    bool interrupt_line() const { return int_line; }
    // The INT line at frame T-state `tstate`; the core samples it at the end
    // of each instruction, as the Z80 does in its last T-state.
    QUORLAN_ALWAYS_INLINE bool interrupt_line_at(std::uint32_t tstate) const {
        return tstate - int_start < int_length;
    }
    QUORLAN_ALWAYS_INLINE void begin_step() {
        frame_tstate = clock;
        if (pc_history.recording()) pc_history.push(registers->pc, registers->sp);
    }
    QUORLAN_ALWAYS_INLINE void end_step(std::uint32_t tstates) {
        counters.advance(tstates);
        int_line = interrupt_line_at(clock);
        if (beeper != nullptr) beeper->set_ula_outputs(ula.ear, ula.mic, frame_tstate);
    }
    void on_reti(z80::BusHandle&) {}

    // Stores the first matching watch of `kind` as the pending hit; one test
    // while no watch of that kind is armed.
    QUORLAN_ALWAYS_INLINE void check_watch(debugger::BreakKind kind, std::uint16_t address) {
        if (breakpoints.is_armed(kind)) [[unlikely]] find_watch(kind, address);
    }
    [[gnu::noinline]] void find_watch(debugger::BreakKind kind, std::uint16_t address) {
        if (!pending_hit) pending_hit = breakpoints.find_watch(kind, address);
    }

    // The ULA port read with the joystick interface's keys applied.
    std::uint8_t read_ula_port(std::uint16_t port) {
        if (registers != nullptr && !registers->iff1) ++polls_without_interrupts;
        return ula.read_keyboard(port) & joystick_key_mask(joystick_interface, joystick, port);
    }
    std::uint8_t read_kempston() const { return kempston_value(joystick); }

    // Power-on state of the ULA side; joystick settings survive.
    void reset_ula(const UlaTiming& timing, std::uint32_t interrupt_length) {
        ula.reset();
        counters.reset(timing);
        int_start = counters.interrupt_tstate();
        int_length = interrupt_length;
        frame_tstate = 0;
        clock = 0;
        int_line = false;
    }
};

// Buses with an AY, which runs for every step's T-states.
template <class Bus>
concept HasAy = requires(Bus& bus) { bus.ay; };

// Waits of a cycle under the 48K or 128K timing model, starting at the
// handle's clock. `contended` tells whether the cycle's address (for a port
// cycle the port) lies in contended memory. The core adds the waits to the
// handle's total.
template <const spectrum::ContentionTiming& T>
QUORLAN_ALWAYS_INLINE inline std::uint32_t ula_cycle_waits(const z80::BusHandle& handle, const z80::BusCycle& cycle,
                                     std::uint32_t length, bool contended) {
    using Kind = z80::BusCycleKind;
    const std::uint32_t t = handle.clock;
    switch (cycle.kind) {
        case Kind::OpcodeFetch:
            return contended ? spectrum::contention_delay<T>(t) : 0;
        case Kind::MemoryRead:
        case Kind::MemoryWrite:
            return contended ? spectrum::memory_cycle_delay<T>(t, length) : 0;
        case Kind::Internal:
            return contended ? spectrum::internal_cycle_delay<T>(t, length) : 0;
        case Kind::PortRead:
        case Kind::PortWrite:
            return spectrum::port_cycle_delay<T>(t, (cycle.address & 1) == 0, contended);
        case Kind::Refresh:
        case Kind::InterruptAcknowledge:
            return 0;
    }
    return 0;
}

// Frame T-state at which a read of an odd port under the 48K or 128K model
// takes the data bus: the last T-state of its cycle, after the waits.
// `contended`: the port lies in contended memory.
template <const spectrum::ContentionTiming& T>
std::uint32_t odd_port_read_tstate(const z80::BusHandle& handle, bool contended) {
    const std::uint32_t start = handle.access_start;
    return start + spectrum::port_cycle_delay<T>(start, false, contended) + 3;
}

// Waits of a cycle under the +2A/+3 model: memory cycles only, one check.
QUORLAN_ALWAYS_INLINE inline std::uint32_t gate_array_cycle_waits(const z80::BusHandle& handle, const z80::BusCycle& cycle,
                                            bool contended) {
    using Kind = z80::BusCycleKind;
    const bool memory = cycle.kind == Kind::OpcodeFetch || cycle.kind == Kind::MemoryRead ||
                        cycle.kind == Kind::MemoryWrite;
    return memory && contended ? spectrum::contention_delay<spectrum::kContentionPlus2A>(handle.clock) : 0;
}

// Untimed tool access through a memory map: wraps at 0xFFFF, no waits,
// watches, logs or latches; writes to ROM are dropped by the map.
template <class Memory>
std::vector<std::uint8_t> read_block(const Memory& memory, std::uint16_t address, std::uint16_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint16_t i = 0; i < length; ++i) bytes[i] = memory.read(static_cast<std::uint16_t>(address + i));
    return bytes;
}

template <class Memory>
void write_block(Memory& memory, std::uint16_t address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        memory.write(static_cast<std::uint16_t>(address + i), bytes[i]);
    }
}

// Attribute area offset of a CPU address (0x5800 area, and 0xD800 when
// `upper_area`), or none.
QUORLAN_ALWAYS_INLINE inline std::optional<std::uint16_t> attribute_offset(std::uint16_t address, bool upper_area) {
    const std::uint16_t low = static_cast<std::uint16_t>(address - 0x5800);
    if (low < 768) return low;
    const std::uint16_t high = static_cast<std::uint16_t>(address - 0xD800);
    if (upper_area && high < 768) return high;
    return std::nullopt;
}

}  // namespace machines
