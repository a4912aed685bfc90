#pragma once
// A Next bus test double: a flat 64 KB bus with the Next's side of the core's
// contract: a NextREG file written by NEXTREG, the stackless NMI that keeps
// the return address in NextREG 0xC2/0xC3 (enabled by NextREG 0xC0 bit 3),
// and the RETN substitution. `ack_data` plays the interrupt controller's
// vector.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "z80/flat_bus.hpp"

namespace z80::testing {

struct NextBus : FlatBus {
    std::array<std::uint8_t, 256> nextreg{};
    bool return_captured = false;
    std::vector<std::pair<Z80nCommand, std::uint16_t>> commands;

    std::uint8_t read_memory(BusHandle& h, std::uint16_t a) {
        if (h.substitution_enabled && h.redirect_mode == redirect::substitute_low) {
            return static_cast<std::uint8_t>(h.latched_word);
        }
        if (h.substitution_enabled && h.redirect_mode == redirect::substitute_high) {
            return static_cast<std::uint8_t>(h.latched_word >> 8);
        }
        return FlatBus::read_memory(h, a);
    }
    void write_memory(BusHandle& h, std::uint16_t a, std::uint8_t v, std::uint32_t offset) {
        if (h.redirect_mode == redirect::capture_high) {
            h.captured_high = v;
        } else if (h.redirect_mode == redirect::capture_low) {
            h.captured_low = v;
            nextreg[0xC2] = h.captured_low;
            nextreg[0xC3] = h.captured_high;
            return_captured = true;
        } else {
            FlatBus::write_memory(h, a, v, offset);
        }
    }
    bool stackless_nmi(BusHandle& h, StacklessPurpose purpose) {
        const bool enabled = (nextreg[0xC0] & 0x08) != 0;
        if (purpose == StacklessPurpose::NmiPush) return enabled;
        if (!enabled || !return_captured) return false;
        return_captured = false;
        h.latched_word = static_cast<std::uint16_t>(nextreg[0xC2] | (nextreg[0xC3] << 8));
        h.substitution_enabled = 1;
        return true;
    }
    void z80n_command(BusHandle&, Z80nCommand command, std::uint16_t operand) {
        commands.emplace_back(command, operand);
        if (command == Z80nCommand::NextRegWrite) {
            nextreg[operand >> 8] = static_cast<std::uint8_t>(operand);
        }
    }
};

static_assert(Z80Bus<NextBus>);

extern template std::uint32_t run_step(Cpu&, NextBus&);

}  // namespace z80::testing
