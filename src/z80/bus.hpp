#pragma once
// The bus contract the core is built against, and the per-step handle passed
// to every bus operation.
//
// For each cycle the core first absorbs the previous cycle into
// `BusHandle::clock`, sets `access_start`, and calls `cycle`, which returns the
// wait states of a cycle of that kind, address and length beginning at
// `clock`. Then it calls the data operation of the cycle (`fetch_opcode`,
// `read_memory`, `write_memory`, `read_port`, `write_port`); internal cycles
// and the interrupt acknowledge have none. The extensions of an opcode fetch
// lengthen the previous cycle without any bus call, unless the bus declares
// `kTimedExtensions`: then each is an internal cycle at the address field.
// A bus that declares `kNoWaits` gets no `cycle` calls at all: the core only
// counts the step's T-states, and the handle's clock stays at the step start.

#include <concepts>
#include <cstdint>

#include "z80/cpu.hpp"

namespace z80 {

struct BusHandle {
    std::uint32_t clock = 0;         // T-state within the frame at which the next cycle begins
    std::uint32_t access_start = 0;  // clock at the start of the current cycle
    std::uint32_t waits = 0;         // wait states added during the instruction
    std::uint16_t latched_word = 0;
    std::uint8_t substitution_enabled = 0;
    std::uint8_t captured_low = 0;
    std::uint8_t captured_high = 0;
    std::uint8_t acknowledge_flag = 0;
    std::uint8_t stackless_state = 2;  // 2 not yet asked, 0 off, 1 on
    std::uint8_t redirect_mode = 0xFF;
};

// Redirect modes of `BusHandle::redirect_mode`.
namespace redirect {
inline constexpr std::uint8_t none = 0xFF;
inline constexpr std::uint8_t capture_low = 0;
inline constexpr std::uint8_t capture_high = 1;
inline constexpr std::uint8_t substitute_low = 2;
inline constexpr std::uint8_t substitute_high = 3;
}  // namespace redirect

enum class StacklessPurpose : std::uint8_t { NmiPush = 0, Retn = 1 };

// Whether bus `B` times the extensions of an opcode fetch as internal cycles.
template <class B>
inline constexpr bool timed_extensions = requires { requires B::kTimedExtensions; };

// Whether bus `B` times its INT line to the T-state: the step then samples
// it at the end of each instruction instead of taking the level from the
// step's start.
template <class B>
inline constexpr bool timed_interrupt_line = requires(const B& bus, std::uint32_t tstate) {
    { bus.interrupt_line_at(tstate) } -> std::convertible_to<bool>;
};

// Whether bus `B` never inserts wait states and reads neither the handle's
// clock nor its access start during a step: then the core makes no `cycle`
// calls and only counts the step's T-states.
template <class B>
inline constexpr bool no_waits = requires { requires B::kNoWaits; };

template <class B>
concept Z80Bus = requires(B& bus, BusHandle& handle, BusCycle cycle, std::uint32_t count,
                          std::uint16_t address, std::uint8_t value, StacklessPurpose purpose,
                          Z80nCommand command) {
    // The frame clock at step start; the clock and the step's waits at its end.
    { bus.frame_clock() } -> std::convertible_to<std::uint32_t>;
    bus.store_clock(count, count);
    // Wait states of a cycle of `count` T-states beginning at `handle.clock`.
    { bus.cycle(handle, cycle, count) } -> std::convertible_to<std::uint32_t>;
    // Data of an M1 cycle, a HALT cycle or an NMI acknowledge.
    { bus.fetch_opcode(handle, address) } -> std::convertible_to<std::uint8_t>;
    // Data of a memory read; honours the handle's substitution redirect.
    { bus.read_memory(handle, address) } -> std::convertible_to<std::uint8_t>;
    // Store of a memory write, `count` T-states into its cycle; honours the
    // handle's capture redirect.
    bus.write_memory(handle, address, value, count);
    { bus.read_port(handle, address) } -> std::convertible_to<std::uint8_t>;
    bus.write_port(handle, address, value);
    { bus.acknowledge_data(handle) } -> std::convertible_to<std::uint8_t>;
    { bus.stackless_nmi(handle, purpose) } -> std::convertible_to<bool>;
    bus.z80n_command(handle, command, address);
    { bus.interrupt_line() } -> std::convertible_to<bool>;
    bus.begin_step();
    bus.end_step(count);
    bus.on_reti(handle);
};

}  // namespace z80
