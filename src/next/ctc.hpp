#pragma once
// The counter/timer block: four chained down-counters in timer or counter
// mode, each able to raise an interrupt when it reaches zero. Channel k's
// zero count is channel k+1's input; channel 3's feeds channel 0 at the next
// counting step. Counting is in 28 MHz cycles.

#include <array>
#include <cstdint>

namespace next {

enum class CtcState : std::uint8_t { Reset = 0, ResetTc = 1, Trigger = 2, Run = 3, RunTc = 4 };

namespace ctc_control {
inline constexpr std::uint8_t interrupt_enable = 0x80;
inline constexpr std::uint8_t counter_mode = 0x40;
inline constexpr std::uint8_t prescale_256 = 0x20;
inline constexpr std::uint8_t edge_select = 0x10;
inline constexpr std::uint8_t trigger_wait = 0x08;
inline constexpr std::uint8_t constant_follows = 0x04;
inline constexpr std::uint8_t software_reset = 0x02;
inline constexpr std::uint8_t control_word = 0x01;
}  // namespace ctc_control

struct Ctc {
    struct Channel {
        std::uint8_t control = 0;
        std::uint16_t tc = 256;
        std::uint16_t down = 0;
        std::uint32_t presc_acc = 0;
        CtcState state = CtcState::Reset;
        bool int_pending = false;
        bool int_in_service = false;

        bool running() const { return state == CtcState::Run || state == CtcState::RunTc; }
        // Timer mode: the cycles of a count are 2^shift.
        unsigned prescaler_shift() const { return (control & ctc_control::prescale_256) ? 8 : 4; }
        bool waits_for_trigger() const {
            return (control & (ctc_control::counter_mode | ctc_control::trigger_wait)) == ctc_control::trigger_wait;
        }
        // Counts `n` pulses; returns how often the counter reached zero.
        std::uint32_t count(std::uint32_t n);
        bool operator==(const Channel&) const = default;
    };

    std::array<Channel, 4> channels{};
    std::uint32_t carry_wrap = 0;
    std::uint8_t vector_base = 0;

    void write_channel(unsigned k, std::uint8_t value);
    // The down-counter, 256 reading as 0.
    std::uint8_t read_channel(unsigned k) const { return static_cast<std::uint8_t>(channels[k].down); }
    // Bit k becomes channel k's interrupt enable.
    void set_interrupt_enables(std::uint8_t value);
    std::uint8_t interrupt_enables() const;
    std::uint8_t pending_mask() const;
    // Whether counting moves nothing: no channel runs and no carry waits.
    bool idle() const {
        return carry_wrap == 0 && !channels[0].running() && !channels[1].running() && !channels[2].running() &&
               !channels[3].running();
    }
    // One counting step of `cycles` 28 MHz cycles.
    void advance(std::uint32_t cycles) {
        if (!idle()) [[unlikely]] count_cycles(cycles);
    }
    // The most cycles that counting steps of any sizes can add up to while
    // no channel reaches zero (and nothing but the counters changes).
    std::uint32_t cycles_before_zero() const;
    // The channel whose interrupt requests service: the first pending and
    // enabled one, unless a channel before it is in service. -1 for none.
    int requesting_channel() const {
        for (unsigned k = 0; k < 4; ++k) {
            const Channel& c = channels[k];
            if (c.int_in_service) return -1;
            if (c.int_pending && (c.control & ctc_control::interrupt_enable)) return static_cast<int>(k);
        }
        return -1;
    }
    bool operator==(const Ctc&) const = default;

private:
    void count_cycles(std::uint32_t cycles);
};

}  // namespace next
