// The per-instruction side of the Next's links to the host: the UARTs, the
// AY chips' sample clock (gathered, run by `catch_up_ay`) and the tape's EAR
// input.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

void SpectrumNext::tick_uarts(std::uint32_t t35, std::uint8_t nr0b) {
    uarts.joystick_pins = joysticks;
    uarts.tick(8 * t35, nr0b);
}

void SpectrumNext::advance_tape(std::uint32_t frame_t) {
    const std::uint64_t left = tape_player.edges_left();
    const std::uint64_t clock = frame_start_tstate + frame_t - tape_start;
    const bool level = tape_player.advance(clock);
    if (tape_player.stop_reached) [[unlikely]] {
        // The deck stops at a stop block; Play goes on after it.
        tape_player.pass_stop();
        set_tape_playing(false);
    } else if (tape_player.end_reached) [[unlikely]] {
        // And at the tape's end, until it is rewound.
        set_tape_playing(false);
    }
    if (tape_player.edges_left() != left) {
        ula.ear_in = level;
        if (beeper) beeper->set_tape_input(level, frame_t);
    }
}

}  // namespace machines::spectrum_next
