// The per-instruction side of the Next's links to the host: the UARTs, the
// AY chips' sample clock (gathered, run by `catch_up_ay`) and the tape's EAR
// input.

#include "machines/spectrum_next/machine.hpp"

namespace machines::spectrum_next {

void SpectrumNext::tick_uarts(std::uint32_t t35, std::uint8_t nr0b) {
    uarts.joystick_pins = joysticks;
    uarts.tick(8 * t35, nr0b);
}

void SpectrumNext::advance_links(std::uint32_t t35, std::uint32_t frame_t, bool uarts_idle) {
    const std::uint8_t nr0b = nextregs[0x0B];
    if (!uarts_idle && uarts.busy(nr0b)) [[unlikely]] tick_uarts(t35, nr0b);
    if (audio_ring) ay_pending_t35 += t35;
    if (tape_playing && tape_player.edges_left() != 0) {
        const std::uint64_t clock = frame_start_tstate + frame_t - tape_start;
        const std::uint64_t left = tape_player.edges_left();
        const bool level = tape_player.advance(clock);
        if (tape_player.edges_left() != left) {
            ula.ear_in = level;
            if (beeper) beeper->set_tape_input(level, frame_t);
        }
    }
}

}  // namespace machines::spectrum_next
