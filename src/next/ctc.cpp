/*
 * Runs four counter/timer channels chained in a ring, where the zero counts of one are the input
 * of the next. Control writes move a channel between its states, and counting then advances the
 * channels in order. What leaves the last channel waits in `carry_wrap` and enters the first on
 * the next call. `cycles_before_zero` tells a caller how far it can advance before any channel
 * reaches zero.
 */
#include "next/ctc.hpp"

#include <algorithm>

namespace next {

// Takes `n` counts at once and returns how often the counter reached zero, reloading from `tc`
// each time. With tc 10, down 3 and n 25, 22 counts remain after the first zero, so there are 3
// zeros and down ends at 8. `tc` must not be 0 here.
std::uint32_t Ctc::Channel::count(std::uint32_t n) {
    if (n < down || n == 0) {
        down = static_cast<std::uint16_t>(down - n);
        return 0;
    }
    const std::uint32_t past = n - down;
    const std::uint32_t zeros = 1 + past / tc;
    down = static_cast<std::uint16_t>(tc - past % tc);
    if (control & ctc_control::interrupt_enable) int_pending = true;
    return zeros;
}

void Ctc::write_channel(unsigned k, std::uint8_t v) {
    Channel& c = channels[k];
    // Tested before the control bit, because a channel waiting for its constant takes any byte as
    // that constant. A 0 stands for 256.
    if (c.state == CtcState::ResetTc || c.state == CtcState::RunTc) {
        c.tc = v == 0 ? 256 : v;
        c.down = c.tc;
        c.presc_acc = 0;
        c.state = c.state == CtcState::ResetTc && c.waits_for_trigger() ? CtcState::Trigger : CtcState::Run;
        return;
    }
    if ((v & ctc_control::control_word) == 0) {
        if (k == 0) vector_base = v & 0xF8;
        return;
    }
    const std::uint8_t old = c.control;
    c.control = v;
    if (v & ctc_control::software_reset) {
        c.state = (v & ctc_control::constant_follows) ? CtcState::ResetTc : CtcState::Reset;
    } else if (v & ctc_control::constant_follows) {
        // A running channel goes through RunTc, so its new constant returns it straight to Run
        // without waiting for a trigger.
        c.state = c.state == CtcState::Run ? CtcState::RunTc : CtcState::ResetTc;
    }
    if ((old ^ v) & ctc_control::edge_select) {
        if (c.running() && (v & ctc_control::counter_mode)) {
            (void)c.count(1);
        } else if (c.state == CtcState::Trigger) {
            c.state = CtcState::Run;
        }
    }
    if (c.state == CtcState::Trigger && !c.waits_for_trigger()) c.state = CtcState::Run;
}

void Ctc::set_interrupt_enables(std::uint8_t value) {
    for (unsigned k = 0; k < 4; ++k) {
        Channel& c = channels[k];
        c.control = static_cast<std::uint8_t>((c.control & ~ctc_control::interrupt_enable) |
                                              ((value >> k) & 1 ? ctc_control::interrupt_enable : 0));
    }
}

std::uint8_t Ctc::interrupt_enables() const {
    std::uint8_t bits = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (channels[k].control & ctc_control::interrupt_enable) bits |= static_cast<std::uint8_t>(1u << k);
    }
    return bits;
}

std::uint8_t Ctc::pending_mask() const {
    std::uint8_t bits = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (channels[k].int_pending) bits |= static_cast<std::uint8_t>(1u << k);
    }
    return bits;
}

std::uint32_t Ctc::cycles_before_zero() const {
    // Input is already waiting for the first channel, so no quiet stretch can be promised.
    if (carry_wrap != 0) return 0;
    std::uint64_t quiet = UINT32_MAX;
    // Without zeros no channel gets input: only running timers move.
    for (const Channel& c : channels) {
        if (!c.running() || (c.control & ctc_control::counter_mode)) continue;
        const unsigned shift = c.prescaler_shift();
        const std::uint64_t to_zero = std::uint64_t{std::max<std::uint16_t>(c.down, 1)} << shift;
        // With a shift of 4, down 3 and 5 cycles accumulated, zero is 43 cycles away, so 42 are
        // quiet.
        quiet = std::min(quiet, to_zero > c.presc_acc ? to_zero - c.presc_acc - 1 : 0);
    }
    return static_cast<std::uint32_t>(quiet);
}

void Ctc::count_cycles(std::uint32_t cycles) {
    std::uint32_t input = carry_wrap;
    carry_wrap = 0;
    for (Channel& c : channels) {
        // The input that starts a waiting channel is also counted below if it is in counter mode.
        if (c.state == CtcState::Trigger && input > 0) c.state = CtcState::Run;
        std::uint32_t zeros = 0;
        if (c.running()) {
            if (c.control & ctc_control::counter_mode) {
                zeros = c.count(input);
            } else {
                const unsigned shift = c.prescaler_shift();
                c.presc_acc += cycles;
                const std::uint32_t ticks = c.presc_acc >> shift;
                // The remainder stays in the accumulator, so splitting a run into several calls
                // loses no prescaler cycles.
                c.presc_acc -= ticks << shift;
                zeros = c.count(ticks);
            }
        }
        input = zeros;
    }
    carry_wrap = input;
}

}  // namespace next
